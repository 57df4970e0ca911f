#pragma once

#include <string>

namespace velmora {

// The UTM and MGRS texts of a WGS 84 position, worked out on the user's selected datum.
// "utmType" (0 hemisphere, 1 latitude band) decides how a UTM zone is written.
class FindCoordinates {
  public:
    // "%d N" / "%d S" (N from the equator northward, as the false northing applies only south
    // of it), or "%d %@" with the band.
    static std::string findUTMZoneWithLat(double latitude, double longitude);
    // "%0.1f" of the easting or northing, metres.
    static std::string findUTMEastingWithLat(double latitude, double longitude);
    static std::string findUTMNorthingWithLat(double latitude, double longitude);
    // "%d%@ %@%@": zone, band, column and row letter ("18T WL").
    static std::string findMGRSZoneWithLat(double latitude, double longitude);
    // "%@ %@%@": band, column, row ("T WL").
    static std::string findMGRSZoneBandsWithLat(double latitude, double longitude);
    // "%@%@%@": band, column, row ("TWL").
    static std::string findMGRSZoneLettersWithLat(double latitude, double longitude);
    static std::string findMGRSZoneForGridWithLat(double latitude, double longitude);
    // The 5-digit easting or northing within the 100 km square, rounded to the metre.
    static std::string findMGRSEastingWithLat(double latitude, double longitude);
    static std::string findMGRSNorthingWithLat(double latitude, double longitude);
};

} // namespace velmora
