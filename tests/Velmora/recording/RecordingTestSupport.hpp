#pragma once

#include "Velmora/formats/NmeaSentence.hpp"
#include "Velmora/recording/LocationFix.hpp"

#include <cstdio>
#include <string>

namespace velmora::testing {

// "$BODY*HH" with the checksum the body needs.
inline std::string sentence(const std::string& body) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", NmeaSentence::checksumOf(body));
    return "$" + body + "*" + digits;
}

// A fix for tests: a position, accuracies and a time stamp in seconds since 1970.
inline LocationFix fixAt(double latitude, double longitude, double seconds, double horizontal = 5.0,
                         double vertical = 5.0, double speed = -1.0, double altitude = 0.0) {
    LocationFix fix;
    fix.coordinate = {latitude, longitude};
    fix.timestamp = Date::fromTimeIntervalSince1970(seconds);
    fix.horizontalAccuracy = horizontal;
    fix.verticalAccuracy = vertical;
    fix.speed = speed;
    fix.altitude = altitude;
    return fix;
}

// Degrees of latitude for `metres` northwards on the sphere of the distance computation.
inline double metresNorth(double metres) { return metres / 6378137.0 * 57.29577951308232; }

} // namespace velmora::testing
