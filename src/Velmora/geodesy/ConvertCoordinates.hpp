#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Display texts of WGS 84 positions in the user's coordinate format ("coordinateUnits": 0
// decimal, 1 degrees and minutes, 2 degrees, minutes and seconds, 3 MGRS, 4 UTM) and datum, and
// the conversions from typed UTM and MGRS back to positions. Latitudes and longitudes are
// degrees. Stateless; every call reads the settings it needs.
class ConvertCoordinates {
  public:
    // The text in the format of "coordinateUnits"; absent outside −90..90 / −180..180.
    static std::optional<std::string> convertLat(double latitude, double longitude);
    // The text for an explicit coordinate index, accepting up to 0.1 degree beyond the range
    // (absent at latitude ≤ −90.1 or ≥ 90.1, longitude ≤ −180.1 or ≥ 180.1) and absent for an
    // unknown index.
    static std::optional<std::string> convertLat(double latitude, double longitude, int coordinateUnits);

    // One axis (`forLatLong` 0 latitude, 1 longitude) as "%0.0f° %0.4f' %@" ("46° 0.0000' N").
    static std::string convertDecimalToDM(double latitude, double longitude, int forLatLong);
    // One axis as "%0.0f° %0.0f' %0.2f'' %@" ("33° 30' 0.00'' S").
    static std::string convertDecimalToDMS(double latitude, double longitude, int forLatLong);
    // "%@ %@mE %@mN" of zone text, easting and northing.
    static std::string convertDecimalToUTM(double latitude, double longitude);
    // "%@ %@ %@" of zone with band and square letters, easting and northing.
    static std::string convertDecimalToMGRS(double latitude, double longitude);

    // Texts of one axis or grid component for the separate rows of a screen: index 0 "%0.8f" of
    // the signed WGS 84 value, 1 the DM axis text, 2 the DMS axis text, otherwise absent.
    static std::optional<std::string> updateLatitudeWithCoordinateIndex(int coordinateIndex, double latitude,
                                                                        double longitude);
    static std::optional<std::string> updateLongitudeWithCoordinateIndex(int coordinateIndex, double latitude,
                                                                         double longitude);
    // Zone, easting and northing texts of UTM (index 4) or MGRS (index 3), otherwise absent.
    static std::optional<std::string> updateZoneWithCoordinateIndex(int coordinateIndex, double latitude,
                                                                    double longitude);
    static std::optional<std::string> updateEastingWithCoordinateIndex(int coordinateIndex, double latitude,
                                                                       double longitude);
    static std::optional<std::string> updateNorthingWithCoordinateIndex(int coordinateIndex, double latitude,
                                                                        double longitude);
    // The same with the index read from "coordinateUnits".
    static std::optional<std::string> updateLatitudeWithDefaultCoordinateIndexLatitude(double latitude,
                                                                                       double longitude);
    static std::optional<std::string> updateLongitudeWithDefaultCoordinateIndexLatitude(double latitude,
                                                                                        double longitude);
    static std::optional<std::string> updateZoneWithDefaultCoordinateIndexLatitude(double latitude,
                                                                                   double longitude);
    static std::optional<std::string> updateEastingWithDefaultCoordinateIndexLatitude(double latitude,
                                                                                      double longitude);
    static std::optional<std::string> updateNorthingWithDefaultCoordinateIndexLatitude(double latitude,
                                                                                       double longitude);

    // A UTM position on the selected datum to WGS 84; `hemisphere` is "north" or "south".
    static GeoCoordinate convertToDecimalWithZone(int zone, std::string_view hemisphere, double easting,
                                                  double northing);
    // A UTM position to latitude and longitude on the selected datum's ellipsoid, without the
    // shift back to WGS 84; `hemisphere` non-zero means south.
    static GeoCoordinate convertUTMtoDecimalWithZone(int zone, double easting, double northing,
                                                     int hemisphere);
    // An MGRS reference (zone number, letters band-column-row, 5-digit easting and northing) to
    // WGS 84. Absent when the letters do not name a square (fewer than three, or a column or
    // row letter outside its list).
    static std::optional<GeoCoordinate> convertMGRStoDecimalWithZone(int zone, std::string_view letters,
                                                                     double easting, double northing);
    // Northing (metres) of the lower edge of the band at latitude `bandLatitude` near the square
    // named by `letters` and the 5-digit easting, on the selected datum's ellipsoid.
    static double findNorthingWithLat(double bandLatitude, int zone, std::string_view letters,
                                      double easting);

    // The point `distance` metres from `location` on the initial bearing `angle` (degrees) on
    // the WGS 84 sphere; the longitude is normalised to [−180, 180).
    static GeoCoordinate findCoordinateFromAngle(double angle, double distance, GeoCoordinate location);

    // Hemisphere letters (localised): "N" for a latitude above 0, otherwise "S"; "E" for a
    // longitude above 0, otherwise "W".
    static std::string latitudeLetter(double latitude);
    static std::string longitudeLetter(double longitude);
};

} // namespace velmora
