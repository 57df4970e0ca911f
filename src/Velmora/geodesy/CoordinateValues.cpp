/*
 * Splits a WGS 84 position into the single values the coordinate entry screen shows, and checks
 * typed grid zones against a position. Each latitude/longitude form only builds a coordinate and
 * calls its coordinate form. Hemisphere, decimal and zone-number values are shifted onto the
 * selected datum through DatumManager::selectedFromDefault. The remaining grid values come from
 * detail::gridPosition called with the coordinate alone. Typed zone text is cleaned by
 * zoneTextPart, and the two correct* checks recompute the grid position from the given WGS 84
 * latitude and longitude.
 */
#include "Velmora/geodesy/CoordinateValues.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/detail/GridText.hpp"
#include "Velmora/geodesy/detail/Sexagesimal.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace velmora {

namespace {

// Each call reads the selected-datum setting again through DatumManager.
GeoCoordinate shifted(GeoCoordinate wgs84) { return DatumManager::shared().selectedFromDefault(wgs84); }

// Characters are cast to unsigned char because the <cctype> functions are undefined for negative
// values other than EOF.
bool isAlphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Keeps letters and digits (ASCII; other characters are not zone text), then trims characters
// for which `trim` holds from both ends.
template <class Trim> std::string zoneTextPart(std::string_view text, Trim trim) {
    // First pass: keep only letters and digits, so "18-T WL" becomes "18TWL".
    std::string kept;
    for (const char c : text) {
        if (isAlphanumeric(c)) kept += c;
    }
    // Second pass trims from both ends: trimming letters turns "18TWL" into "18", and trimming
    // digits turns it into "TWL"; characters inside are kept.
    std::size_t begin = 0, end = kept.size();
    while (begin < end && trim(kept[begin]))
        ++begin;
    // The end > begin guard means text made entirely of trimmed characters gives an empty string,
    // not a wrapped index.
    while (end > begin && trim(kept[end - 1]))
        --end;
    return kept.substr(begin, end - begin);
}

// Upper-cases byte by byte, so the comparison in correctMGRSConversionForZoneNumber ignores case
// for ASCII letters.
std::string upperCased(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

std::string CoordinateValues::coordinateLatitudeHemisphereStingFromCoordinate(GeoCoordinate coordinate) {
    // The letter comes from the latitude after the datum shift, so a position just across the
    // equator can change letter on another datum.
    return ConvertCoordinates::latitudeLetter(shifted(coordinate).latitude);
}
std::string CoordinateValues::coordinateLatitudeHemisphereStingFromLatitude(double latitude,
                                                                            double longitude) {
    return coordinateLatitudeHemisphereStingFromCoordinate({latitude, longitude});
}
std::string CoordinateValues::coordinateLongitudeHemisphereStingFromCoordinate(GeoCoordinate coordinate) {
    return ConvertCoordinates::longitudeLetter(shifted(coordinate).longitude);
}
std::string CoordinateValues::coordinateLongitudeHemisphereStingFromLatitude(double latitude,
                                                                             double longitude) {
    return coordinateLongitudeHemisphereStingFromCoordinate({latitude, longitude});
}

double CoordinateValues::coordinateLatitudeDecimalFromCoordinate(GeoCoordinate coordinate) {
    // The sign is dropped here, and the hemisphere functions above report it instead.
    return std::fabs(shifted(coordinate).latitude);
}
double CoordinateValues::coordinateLatitudeDecimalFromLatitude(double latitude, double longitude) {
    return coordinateLatitudeDecimalFromCoordinate({latitude, longitude});
}
double CoordinateValues::coordinateLongitudeDecimalFromCoordinate(GeoCoordinate coordinate) {
    return std::fabs(shifted(coordinate).longitude);
}
double CoordinateValues::coordinateLongitudeDecimalFromLatitude(double latitude, double longitude) {
    return coordinateLongitudeDecimalFromCoordinate({latitude, longitude});
}
double CoordinateValues::coordinateLatitudeValueFromCoordinate(GeoCoordinate coordinate) {
    // The signed value is kept so callers can split it into sexagesimal parts with the sign
    // intact.
    return shifted(coordinate).latitude;
}
double CoordinateValues::coordinateLatitudeValueFromLatitude(double latitude, double longitude) {
    return coordinateLatitudeValueFromCoordinate({latitude, longitude});
}
double CoordinateValues::coordinateLongitudeValueFromCoordinate(GeoCoordinate coordinate) {
    return shifted(coordinate).longitude;
}
double CoordinateValues::coordinateLongitudeValueFromLatitude(double latitude, double longitude) {
    return coordinateLongitudeValueFromCoordinate({latitude, longitude});
}

std::string CoordinateValues::coordinateDegreesStringFromValue(double value) {
    // Whole degrees from the sexagesimal split; the cast to an integer truncates any fraction
    // toward zero.
    return stringWithFormat("%d", static_cast<std::int64_t>(detail::sexagesimal(value).degrees));
}
std::string CoordinateValues::coordinateMinutesStringFromValue(double value) {
    return stringWithFormat("%d", static_cast<std::int64_t>(detail::sexagesimal(value).wholeMinutes));
}
double CoordinateValues::coordinateDecimalMinutesFromValue(double value) {
    // Decimal minutes and decimal seconds are taken directly from the sexagesimal split of the
    // value as given, with no datum shift.
    return detail::sexagesimal(value).minutes;
}
double CoordinateValues::coordinateDecimalSecondsFromValue(double value) {
    return detail::sexagesimal(value).seconds;
}

std::string CoordinateValues::coordinateMGRSZoneFromCoordinate(GeoCoordinate coordinate) {
    // The MGRS grid pieces are computed by gridPosition from the coordinate alone, with no datum
    // passed in.
    return detail::mgrsZoneText(detail::gridPosition(coordinate));
}
std::string CoordinateValues::coordinateMGRSZoneFromLatitude(double latitude, double longitude) {
    return coordinateMGRSZoneFromCoordinate({latitude, longitude});
}
std::string CoordinateValues::coordinateMGRSEastingFromCoordinate(GeoCoordinate coordinate) {
    // Easting and northing are both written through the same MGRS square-digits text.
    return MGRSReference::squareDigitsText(detail::gridPosition(coordinate).utm.easting);
}
std::string CoordinateValues::coordinateMGRSEastingFromLatitude(double latitude, double longitude) {
    return coordinateMGRSEastingFromCoordinate({latitude, longitude});
}
std::string CoordinateValues::coordinateMGRSNorthingFromCoordinate(GeoCoordinate coordinate) {
    return MGRSReference::squareDigitsText(detail::gridPosition(coordinate).utm.northing);
}
std::string CoordinateValues::coordinateMGRSNorthingFromLatitude(double latitude, double longitude) {
    return coordinateMGRSNorthingFromCoordinate({latitude, longitude});
}
int CoordinateValues::coordinateMGRSZoneNumberFromCoordinate(GeoCoordinate coordinate) {
    // The zone number is computed from the datum-shifted longitude through UTMProjection, not
    // taken from gridPosition.
    return UTMProjection::zoneForLongitude(shifted(coordinate).longitude);
}
int CoordinateValues::coordinateMGRSZoneNumberFromLatitude(double latitude, double longitude) {
    return coordinateMGRSZoneNumberFromCoordinate({latitude, longitude});
}
std::string CoordinateValues::coordinateMGRSZoneBandsFromCoordinate(GeoCoordinate coordinate) {
    const auto grid = detail::gridPosition(coordinate);
    // Band letter followed by the column and row letters, e.g. "T" + "WL" gives "TWL".
    return detail::bandText(grid) + detail::mgrsColumnRow(grid);
}
std::string CoordinateValues::coordinateMGRSZoneBandsFromLatitude(double latitude, double longitude) {
    return coordinateMGRSZoneBandsFromCoordinate({latitude, longitude});
}

std::string CoordinateValues::coordinateUTMZoneFromCoordinate(GeoCoordinate coordinate, int zoneType) {
    // zoneType 1 selects the band form of the zone; any other value selects the other form.
    return detail::utmZoneText(detail::gridPosition(coordinate), zoneType == 1);
}
std::string CoordinateValues::coordinateUTMZoneFromLatitude(double latitude, double longitude, int zoneType) {
    return coordinateUTMZoneFromCoordinate({latitude, longitude}, zoneType);
}
std::string CoordinateValues::coordinateUTMEastingFromCoordinate(GeoCoordinate coordinate) {
    // Easting and northing use the UTM metres text, not the MGRS digits.
    return detail::utmMetresText(detail::gridPosition(coordinate).utm.easting);
}
std::string CoordinateValues::coordinateUTMEastingFromLatitude(double latitude, double longitude) {
    return coordinateUTMEastingFromCoordinate({latitude, longitude});
}
std::string CoordinateValues::coordinateUTMNorthingFromCoordinate(GeoCoordinate coordinate) {
    return detail::utmMetresText(detail::gridPosition(coordinate).utm.northing);
}
std::string CoordinateValues::coordinateUTMNorthingFromLatitude(double latitude, double longitude) {
    return coordinateUTMNorthingFromCoordinate({latitude, longitude});
}

std::string CoordinateValues::coordinateFindZoneNumberStringFromText(std::string_view text) {
    // Letters are trimmed so that only the zone number remains.
    return zoneTextPart(text, isLetter);
}

int CoordinateValues::coordinateFindZoneNumberFromText(std::string_view text) {
    const auto digits = coordinateFindZoneNumberStringFromText(text);
    int value = 0;
    // Like a text's integer value: leading digits count, anything after them does not.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

std::string CoordinateValues::coordinateFindZoneLettersFromText(std::string_view text) {
    // Digits are trimmed so that only the band and square letters remain, e.g. "18TWL" gives
    // "TWL".
    return zoneTextPart(text, isDigit);
}

bool CoordinateValues::correctMGRSConversionForZoneNumber(int zoneNumber, std::string_view zoneLetter,
                                                          double latitude, double longitude) {
    // The reference is recomputed from the WGS 84 latitude and longitude, and both the zone number
    // and the upper-cased letters must match, so "twl" matches "TWL".
    const auto grid = detail::gridPosition({latitude, longitude});
    return grid.zone == zoneNumber &&
           upperCased(zoneLetter) == detail::bandText(grid) + detail::mgrsColumnRow(grid);
}

bool CoordinateValues::correctUTMConversionForZoneNumber(int zoneNumber, std::string_view hemisphere,
                                                         double latitude, double longitude) {
    const auto grid = detail::gridPosition({latitude, longitude});
    // A zone mismatch fails before the hemisphere word is looked at.
    if (grid.zone != zoneNumber) return false;
    // The words must be exactly "south" or "north" in lower case, and they are tested against the
    // given latitude, not a datum-shifted one; any other word returns false.
    if (hemisphere == "south") return latitude < 0;
    if (hemisphere == "north") return latitude >= 0;
    return false;
}

} // namespace velmora
