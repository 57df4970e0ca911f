/*
 * Supplies the five ConvertCoordinates functions that WaypointShareText::smallText hands to a
 * waypoint to build its sharing text.
 */
#include "Velmora/interchange/WaypointShareText.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"

namespace velmora {

CoordinateTextProvider WaypointShareText::coordinateTexts() {
    // The braces bind the functions by position: latitude, longitude, zone, easting, then
    // northing.
    return {&ConvertCoordinates::updateLatitudeWithDefaultCoordinateIndexLatitude,
            &ConvertCoordinates::updateLongitudeWithDefaultCoordinateIndexLatitude,
            &ConvertCoordinates::updateZoneWithDefaultCoordinateIndexLatitude,
            &ConvertCoordinates::updateEastingWithDefaultCoordinateIndexLatitude,
            &ConvertCoordinates::updateNorthingWithDefaultCoordinateIndexLatitude};
}

} // namespace velmora
