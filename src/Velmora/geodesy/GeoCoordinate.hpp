#pragma once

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

} // namespace velmora
