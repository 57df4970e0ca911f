#pragma once

#include "Velmora/geodesy/detail/GridPosition.hpp"

#include <string>

namespace velmora::detail {

// The texts of a grid position. A missing band (latitude 90 or more) is written as nothing.
std::string utmZoneText(const GridPosition& grid, bool bandMode);
std::string utmMetresText(double metres); // "%0.1f"
std::string bandText(const GridPosition& grid);
std::string mgrsColumnRow(const GridPosition& grid);          // column and row letters, "WL"
std::string mgrsZoneText(const GridPosition& grid);           // "18T WL"
std::string utmText(const GridPosition& grid, bool bandMode); // "18 N 583960.4mE 4507523.0mN"
std::string mgrsText(const GridPosition& grid);               // "18T WL 83960 07523"
// "utmType" 1 selects the latitude-band form of the UTM zone.
bool utmBandMode();

} // namespace velmora::detail
