#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Zone, band and projection of a WGS 84 position, each worked out on the user's selected datum
// (the position is shifted first, and the datum's ellipsoid is used).
class CoordinateLookup {
  public:
    // UTM zone number of the datum-shifted longitude (1..61; no Norway or Svalbard zones).
    static int findLongZones(double longitude, double latitude);
    // Latitude band letter of the datum-shifted latitude; absent from 90 degrees on.
    static std::optional<std::string> findLatZones(double latitude, double longitude);
    // Easting and northing (metres) of the datum-shifted position in `zone`.
    static EastingNorthing findEastingandNorthingWithLat(double latitude, double longitude, int zone);
    // Lower latitude (degrees) of the band named by the first letter of `band` (any case);
    // 0 for any other letter or an empty text.
    static double findLatDegrees(std::string_view band);
};

} // namespace velmora
