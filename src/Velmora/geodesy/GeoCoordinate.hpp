#pragma once

#include <cmath>

namespace velmora {

// A position as latitude and longitude in degrees. Which datum it is on is the caller's
// business; stored and recorded positions are WGS 84.
struct GeoCoordinate {
    double latitude = 0.0;  // degrees, -90..90
    double longitude = 0.0; // degrees, -180..180
    friend bool operator==(const GeoCoordinate&, const GeoCoordinate&) = default;
};

// A projected position: metres east and north in a UTM zone (false easting 500 000 m, false
// northing 10 000 000 m in the southern hemisphere).
struct EastingNorthing {
    double easting = 0.0;
    double northing = 0.0;
};

// A longitude (degrees) brought into [-180, 180); not-a-number stays so.
inline double normalizedLongitude(double longitude) {
    if (longitude >= -180.0 && longitude < 180.0) return longitude;
    double wrapped = std::fmod(longitude + 180.0, 360.0);
    if (wrapped < 0) wrapped += 360.0;
    wrapped -= 180.0;
    // fmod is exact, but the shifts by 180 may round a value just below -180 onto 180.
    return wrapped >= 180.0 ? -180.0 : wrapped;
}

// A latitude and longitude on the globe: a latitude beyond a pole (a shift that carried a
// position over it) is folded back over the pole onto the opposite meridian, and the longitude
// is brought into [-180, 180).
inline GeoCoordinate normalizedPosition(GeoCoordinate position) {
    double latitude = position.latitude, longitude = position.longitude;
    if (latitude > 90.0 && latitude <= 270.0) {
        latitude = 180.0 - latitude;
        longitude += 180.0;
    } else if (latitude < -90.0 && latitude >= -270.0) {
        latitude = -180.0 - latitude;
        longitude += 180.0;
    }
    // A latitude further off than a fold can mend is no position; keep it on the pole.
    if (latitude > 90.0) latitude = 90.0;
    if (latitude < -90.0) latitude = -90.0;
    return {latitude, normalizedLongitude(longitude)};
}

} // namespace velmora
