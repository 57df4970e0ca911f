#pragma once

#include "Platform/Date.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"

namespace velmora {

// One position sample as a location source delivers it. Negative accuracies, speed and course
// mean "invalid": a negative horizontal accuracy marks a position without a fix, a negative
// vertical accuracy an altitude that cannot be trusted.
struct LocationFix {
    GeoCoordinate coordinate;        // WGS 84 degrees
    double altitude = 0.0;           // metres above mean sea level
    double horizontalAccuracy = 0.0; // metres, radius of about 68 % confidence; negative: invalid
    double verticalAccuracy = -1.0;  // metres, one sigma; negative: invalid
    double speed = -1.0;             // metres per second over ground; negative: invalid
    double course = -1.0;            // degrees clockwise from true north, 0..<360; negative: invalid
    Date timestamp;                  // when the receiver measured the position

    // Metres to another fix over the sphere of radius 6 378 137 m. The haversine form keeps
    // centimetres between fixes a metre apart, where the law of cosines loses them to rounding;
    // the speed estimate works on steps of a few metres.
    double distanceFromLocation(const LocationFix& other) const;
};

} // namespace velmora
