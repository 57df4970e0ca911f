#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The averaging screen without its views: collects the fixes received while it is open, keeps
// them as a path and shows their running mean position in the user's coordinate format.
class AverageCoordinates {
  public:
    // A fix whose horizontal accuracy is worse than this is not averaged in: one poor fix
    // would pull the mean further than many good ones can pull it back.
    static constexpr double kWorstAccuracyMetres = 100.0;

    // Adds a fix unless its accuracy is invalid (negative) or worse than kWorstAccuracyMetres.
    // Returns whether it was used.
    bool addFix(GeoCoordinate coordinate, double horizontalAccuracyMetres);

    const std::vector<GeoCoordinate>& path() const { return path_; }
    std::optional<GeoCoordinate> average() const;
    // The mean in the format of "coordinateUnits"; absent before the first fix.
    std::optional<std::string> averageText() const;
    // The position handed back on saving: the mean.
    std::optional<GeoCoordinate> save() const { return average(); }

  private:
    std::vector<GeoCoordinate> path_;
};

} // namespace velmora
