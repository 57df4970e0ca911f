#pragma once

#include "VelmoraKit/records/WaypointObject.hpp"

#include <string>

namespace velmora {

// The sharing text of a waypoint with the coordinate texts of the user's coordinate format and
// datum ("coordinateUnits", "selectedDatum").
struct WaypointShareText {
    static CoordinateTextProvider coordinateTexts();
    static std::string smallText(const WaypointObject& waypoint) {
        return waypoint.smallText(coordinateTexts());
    }
};

} // namespace velmora
