/*
 * Turns positions into text in the format the coordinateUnits setting picks, either whole or field
 * by field, and turns UTM and MGRS readings back into positions. Degree formats pass through the
 * selected datum before formatting, grid formats go through detail::gridPosition, and readings are
 * projected back with the selected datum's UTM parameters. Every call without an explicit format
 * reads the setting afresh, so a change shows on the next call.
 */
#include "Velmora/geodesy/ConvertCoordinates.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/geodesy/CoordinateFormatter.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/FindCoordinates.hpp"
#include "Velmora/geodesy/detail/GridText.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmora {

namespace {

// Values of the coordinateUnits setting; any other index yields no latitude, longitude, zone,
// easting or northing text.
constexpr int kDecimal = 0, kDegreesMinutes = 1, kDegreesMinutesSeconds = 2, kMGRS = 3, kUTM = 4;

int defaultCoordinateIndex() {
    // Read on every call; nothing is cached.
    return static_cast<int>(UserDefaults::checkIntDefaults(SettingsKey::coordinateUnits));
}

// The text of a position already known to be in range.
std::optional<std::string> displayText(double latitude, double longitude, int coordinateIndex) {
    return CoordinateFormatter::fromSettings(coordinateIndex).text({latitude, longitude});
}

bool isSouth(std::string_view hemisphere) {
    // Matches "south" in any letter case and only in full: "SOUTH" is south, while "S" or
    // "southern" counts as north.
    static constexpr std::string_view kSouth = "south";
    return std::equal(hemisphere.begin(), hemisphere.end(), kSouth.begin(), kSouth.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace

std::string ConvertCoordinates::latitudeLetter(double latitude) {
    // Zero is not positive, so the equator gives "S" and the prime meridian "W".
    return Localization::localized(latitude > 0 ? "N" : "S");
}

std::string ConvertCoordinates::longitudeLetter(double longitude) {
    return Localization::localized(longitude > 0 ? "E" : "W");
}

std::optional<std::string> ConvertCoordinates::convertLat(double latitude, double longitude) {
    // Written so that a NaN is out of range too.
    if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0))
        return std::nullopt;
    return displayText(latitude, longitude, defaultCoordinateIndex());
}

std::optional<std::string> ConvertCoordinates::convertLat(double latitude, double longitude,
                                                          int coordinateUnits) {
    // This overload accepts up to 0.1 degree past the limits, so -90.05 still formats; the negated
    // comparisons also refuse NaN.
    if (!(latitude > -90.1 && latitude < 90.1 && longitude > -180.1 && longitude < 180.1))
        return std::nullopt;
    return displayText(latitude, longitude, coordinateUnits);
}

std::string ConvertCoordinates::convertDecimalToDM(double latitude, double longitude, int forLatLong) {
    // Both coordinates go to the datum shift even though only one half is formatted; forLatLong 0
    // picks the latitude, any other value the longitude.
    const auto shifted = DatumManager::shared().selectedFromDefault({latitude, longitude});
    if (forLatLong == 0) return CoordinateFormatter::degreesMinutesText(shifted.latitude, true);
    return CoordinateFormatter::degreesMinutesText(shifted.longitude, false);
}

std::string ConvertCoordinates::convertDecimalToDMS(double latitude, double longitude, int forLatLong) {
    const auto shifted = DatumManager::shared().selectedFromDefault({latitude, longitude});
    if (forLatLong == 0) return CoordinateFormatter::degreesMinutesSecondsText(shifted.latitude, true);
    return CoordinateFormatter::degreesMinutesSecondsText(shifted.longitude, false);
}

std::string ConvertCoordinates::convertDecimalToUTM(double latitude, double longitude) {
    return detail::utmText(detail::gridPosition({latitude, longitude}), detail::utmBandMode());
}

std::string ConvertCoordinates::convertDecimalToMGRS(double latitude, double longitude) {
    return detail::mgrsText(detail::gridPosition({latitude, longitude}));
}

std::optional<std::string> ConvertCoordinates::updateLatitudeWithCoordinateIndex(int coordinateIndex,
                                                                                 double latitude,
                                                                                 double longitude) {
    switch (coordinateIndex) {
    case kDecimal:
        // Eight decimal places with no datum shift: 51.5 gives "51.50000000".
        return stringWithFormat("%0.8f", latitude);
    case kDegreesMinutes:
        return convertDecimalToDM(latitude, longitude, 0);
    case kDegreesMinutesSeconds:
        return convertDecimalToDMS(latitude, longitude, 0);
    // The grid formats have no separate latitude or longitude field.
    default:
        return std::nullopt;
    }
}

std::optional<std::string> ConvertCoordinates::updateLongitudeWithCoordinateIndex(int coordinateIndex,
                                                                                  double latitude,
                                                                                  double longitude) {
    switch (coordinateIndex) {
    case kDecimal:
        return stringWithFormat("%0.8f", longitude);
    case kDegreesMinutes:
        return convertDecimalToDM(latitude, longitude, 1);
    case kDegreesMinutesSeconds:
        return convertDecimalToDMS(latitude, longitude, 1);
    default:
        return std::nullopt;
    }
}

std::optional<std::string>
ConvertCoordinates::updateZoneWithCoordinateIndex(int coordinateIndex, double latitude, double longitude) {
    // Zone, easting and northing exist only for the two grid formats.
    if (coordinateIndex == kUTM) return FindCoordinates::findUTMZoneWithLat(latitude, longitude);
    if (coordinateIndex == kMGRS) return FindCoordinates::findMGRSZoneWithLat(latitude, longitude);
    return std::nullopt;
}

std::optional<std::string>
ConvertCoordinates::updateEastingWithCoordinateIndex(int coordinateIndex, double latitude, double longitude) {
    if (coordinateIndex == kUTM) return FindCoordinates::findUTMEastingWithLat(latitude, longitude);
    if (coordinateIndex == kMGRS) return FindCoordinates::findMGRSEastingWithLat(latitude, longitude);
    return std::nullopt;
}

std::optional<std::string> ConvertCoordinates::updateNorthingWithCoordinateIndex(int coordinateIndex,
                                                                                 double latitude,
                                                                                 double longitude) {
    if (coordinateIndex == kUTM) return FindCoordinates::findUTMNorthingWithLat(latitude, longitude);
    if (coordinateIndex == kMGRS) return FindCoordinates::findMGRSNorthingWithLat(latitude, longitude);
    return std::nullopt;
}

std::optional<std::string>
ConvertCoordinates::updateLatitudeWithDefaultCoordinateIndexLatitude(double latitude, double longitude) {
    return updateLatitudeWithCoordinateIndex(defaultCoordinateIndex(), latitude, longitude);
}

std::optional<std::string>
ConvertCoordinates::updateLongitudeWithDefaultCoordinateIndexLatitude(double latitude, double longitude) {
    return updateLongitudeWithCoordinateIndex(defaultCoordinateIndex(), latitude, longitude);
}

std::optional<std::string>
ConvertCoordinates::updateZoneWithDefaultCoordinateIndexLatitude(double latitude, double longitude) {
    return updateZoneWithCoordinateIndex(defaultCoordinateIndex(), latitude, longitude);
}

std::optional<std::string>
ConvertCoordinates::updateEastingWithDefaultCoordinateIndexLatitude(double latitude, double longitude) {
    return updateEastingWithCoordinateIndex(defaultCoordinateIndex(), latitude, longitude);
}

std::optional<std::string>
ConvertCoordinates::updateNorthingWithDefaultCoordinateIndexLatitude(double latitude, double longitude) {
    return updateNorthingWithCoordinateIndex(defaultCoordinateIndex(), latitude, longitude);
}

GeoCoordinate ConvertCoordinates::convertToDecimalWithZone(int zone, std::string_view hemisphere,
                                                           double easting, double northing) {
    const auto datum = DatumManager::shared().selectedDatum();
    // Projects back on the selected datum, then moves the result to WGS84.
    const auto onDatum = UTMProjection::inverse(zone, easting, northing, isSouth(hemisphere), datum.utm);
    return datum.datum.toWGS84(onDatum);
}

GeoCoordinate ConvertCoordinates::convertUTMtoDecimalWithZone(int zone, double easting, double northing,
                                                              int hemisphere) {
    const auto datum = DatumManager::shared().selectedDatum();
    // Unlike convertToDecimalWithZone, returns the position on the selected datum with no toWGS84
    // step; any non-zero hemisphere means south.
    return UTMProjection::inverse(zone, easting, northing, hemisphere != 0, datum.utm);
}

std::optional<GeoCoordinate> ConvertCoordinates::convertMGRStoDecimalWithZone(int zone,
                                                                              std::string_view letters,
                                                                              double easting,
                                                                              double northing) {
    const auto datum = DatumManager::shared().selectedDatum();
    // nullopt when the letters cannot be resolved to a UTM easting and northing; otherwise the
    // hemisphere comes from that result.
    const auto utm = MGRSReference::toUTM(zone, letters, easting, northing, datum.utm);
    if (!utm) return std::nullopt;
    const auto onDatum = UTMProjection::inverse(zone, utm->easting, utm->northing, utm->south, datum.utm);
    return datum.datum.toWGS84(onDatum);
}

double ConvertCoordinates::findNorthingWithLat(double bandLatitude, int zone, std::string_view letters,
                                               double easting) {
    const auto datum = DatumManager::shared().selectedDatum();
    return MGRSReference::bandNorthing(bandLatitude, zone, letters, easting, datum.utm);
}

GeoCoordinate ConvertCoordinates::findCoordinateFromAngle(double angle, double distance,
                                                          GeoCoordinate location) {
    // Passes angle and distance unchanged, in the order CoordinateDistance::destination takes them
    // after the location.
    return CoordinateDistance::destination(location, angle, distance);
}

} // namespace velmora
