#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The single components of a WGS 84 position that the coordinate entry screen shows and edits,
// each on the user's selected datum (the position is shifted first), and the checks of typed
// grid zones. The operations on degrees, minutes and seconds work on the value they are given.
// Every position operation comes in two forms: one taking a coordinate, one taking latitude and
// longitude (degrees).
class CoordinateValues {
  public:
    // "N"/"S" and "E"/"W" (localised; the equator reads "S", the prime meridian "W").
    static std::string coordinateLatitudeHemisphereStingFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateLatitudeHemisphereStingFromLatitude(double latitude, double longitude);
    static std::string coordinateLongitudeHemisphereStingFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateLongitudeHemisphereStingFromLatitude(double latitude, double longitude);

    // Absolute decimal latitude and longitude on the selected datum.
    static double coordinateLatitudeDecimalFromCoordinate(GeoCoordinate coordinate);
    static double coordinateLatitudeDecimalFromLatitude(double latitude, double longitude);
    static double coordinateLongitudeDecimalFromCoordinate(GeoCoordinate coordinate);
    static double coordinateLongitudeDecimalFromLatitude(double latitude, double longitude);
    // Signed decimal latitude and longitude on the selected datum.
    static double coordinateLatitudeValueFromCoordinate(GeoCoordinate coordinate);
    static double coordinateLatitudeValueFromLatitude(double latitude, double longitude);
    static double coordinateLongitudeValueFromCoordinate(GeoCoordinate coordinate);
    static double coordinateLongitudeValueFromLatitude(double latitude, double longitude);

    // Of an axis value in degrees (its sign is ignored), through the "%f" steps of the display
    // texts: whole degrees ("%d"), whole minutes ("%d"), decimal minutes and decimal seconds.
    static std::string coordinateDegreesStringFromValue(double value);
    static std::string coordinateMinutesStringFromValue(double value);
    static double coordinateDecimalMinutesFromValue(double value);
    static double coordinateDecimalSecondsFromValue(double value);

    // MGRS components: zone ("18T WL"), easting and northing ("83960"), zone number (18) and
    // zone bands ("TWL").
    static std::string coordinateMGRSZoneFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateMGRSZoneFromLatitude(double latitude, double longitude);
    static std::string coordinateMGRSEastingFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateMGRSEastingFromLatitude(double latitude, double longitude);
    static std::string coordinateMGRSNorthingFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateMGRSNorthingFromLatitude(double latitude, double longitude);
    static int coordinateMGRSZoneNumberFromCoordinate(GeoCoordinate coordinate);
    static int coordinateMGRSZoneNumberFromLatitude(double latitude, double longitude);
    static std::string coordinateMGRSZoneBandsFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateMGRSZoneBandsFromLatitude(double latitude, double longitude);

    // UTM components: zone for a zone type (0 "18 N", 1 "18 T"), easting and northing ("%0.1f").
    static std::string coordinateUTMZoneFromCoordinate(GeoCoordinate coordinate, int zoneType);
    static std::string coordinateUTMZoneFromLatitude(double latitude, double longitude, int zoneType);
    static std::string coordinateUTMEastingFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateUTMEastingFromLatitude(double latitude, double longitude);
    static std::string coordinateUTMNorthingFromCoordinate(GeoCoordinate coordinate);
    static std::string coordinateUTMNorthingFromLatitude(double latitude, double longitude);

    // A typed zone: every character that is not a letter or digit removed, then letters
    // trimmed from both ends; the zone number is its integer value ("18T" gives 18; 0 when no
    // digits are left).
    static int coordinateFindZoneNumberFromText(std::string_view text);
    static std::string coordinateFindZoneNumberStringFromText(std::string_view text);
    // The same with digits trimmed instead: the letters ("18TWL" gives "TWL").
    static std::string coordinateFindZoneLettersFromText(std::string_view text);

    // True when the typed zone number equals the zone recomputed from the converted WGS 84
    // position and the typed letters (upper-cased) equal its band-and-square letters.
    static bool correctMGRSConversionForZoneNumber(int zoneNumber, std::string_view zoneLetter,
                                                   double latitude, double longitude);
    // True when the zone recomputed from the converted WGS 84 position equals the typed one and
    // the hemisphere word fits the latitude: "south" only below 0, "north" only at 0 or above.
    static bool correctUTMConversionForZoneNumber(int zoneNumber, std::string_view hemisphere,
                                                  double latitude, double longitude);
};

} // namespace velmora
