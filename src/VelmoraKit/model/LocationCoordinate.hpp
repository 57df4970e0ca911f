#pragma once

namespace velmora {

// A position in WGS 84 decimal degrees.
struct LocationCoordinate {
    double latitude = 0.0;  // degrees, -90..90
    double longitude = 0.0; // degrees, -180..180
    friend bool operator==(const LocationCoordinate&, const LocationCoordinate&) = default;
};

} // namespace velmora
