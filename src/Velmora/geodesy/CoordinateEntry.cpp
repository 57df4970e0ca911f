/*
 * Holds one WGS 84 position and the editable texts of the current coordinate format. refill
 * converts the position to the selected datum through detail::gridPosition, writes each field's
 * text into texts_, and sets the hemisphere letters. The constructors, the format setters and the
 * hemisphere toggles run refill. An edit only writes the typed text, then a format-specific parser
 * reads all of that format's fields back through text(). The parser validates them, converts the
 * result to WGS 84 and hands it to store; the typed texts are left as typed. editSexagesimal signs
 * its values from the hemisphere letters that the last refill set.
 */
#include "Velmora/geodesy/CoordinateEntry.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/CoordinateLookup.hpp"
#include "Velmora/geodesy/CoordinateValues.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"
#include "Velmora/geodesy/detail/GridText.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace velmora {

namespace {

using Field = CoordinateEntry::Field;

// Up to `maxFractionDigits` decimals, without trailing zeros or grouping ("40.7128").
std::string upToFractionDigits(double value, int maxFractionDigits) {
    // Prints with a fixed number of decimals, then strips trailing zeros and a bare point.
    // Example: 40.7128 with 6 digits prints "40.712800" and becomes "40.7128"; 12 becomes "12".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", maxFractionDigits, value);
    std::string text(buffer);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // A tiny negative value prints as "-0.000000" and strips to "-0", which is shown as "0".
    if (text == "-0") text = "0";
    return text;
}

// Whole number, rounding half up.
std::string wholeNumber(double value, int minimumDigits = 1) {
    char buffer[64];
    // floor(value + 0.5) rounds halves upwards, so 2.5 gives 3 and −2.5 gives −2. The zero padding
    // fills to minimumDigits, so zone 5 with 2 digits gives "05".
    std::snprintf(buffer, sizeof buffer, "%0*.0f", minimumDigits, std::floor(value + 0.5));
    return buffer;
}

// A field's number: an empty field reads as 0; text that is not a number reads as absent.
std::optional<double> parseNumber(std::string_view text) {
    std::string trimmed(text);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.pop_back();
    std::size_t start = 0;
    while (start < trimmed.size() && std::isspace(static_cast<unsigned char>(trimmed[start])))
        ++start;
    trimmed.erase(0, start);
    // After trimming surrounding whitespace, a cleared field counts as 0, so a blank minutes or
    // seconds field adds nothing.
    if (trimmed.empty()) return 0.0;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // strtod must consume the whole text, so "12abc" is rejected. "inf" and "nan" parse but fail
    // isfinite and are rejected as well.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

CoordinateEntry::CoordinateEntry(GeoCoordinate wgs84, int coordinateIndex)
    : coordinate_(wgs84), coordinateIndex_(coordinateIndex),
      utmZoneType_(static_cast<int>(UserDefaults::checkIntDefaults(SettingsKey::utmType))) {
    // The member initialisers have already set the format and the zone type that refill reads.
    refill();
}

CoordinateEntry::CoordinateEntry(GeoCoordinate wgs84)
    : CoordinateEntry(wgs84, static_cast<int>(UserDefaults::checkIntDefaults(SettingsKey::coordinateUnits))) {
}

void CoordinateEntry::setCoordinateIndex(int coordinateIndex) {
    coordinateIndex_ = coordinateIndex;
    refill();
}

void CoordinateEntry::setUTMZoneType(int zoneType) {
    utmZoneType_ = zoneType;
    refill();
}

// Screen order per format. An unknown index has no fields, and refill writes no texts for it.
std::vector<Field> CoordinateEntry::fields() const {
    switch (coordinateIndex_) {
    case 0:
        return {Field::decimalLatitude, Field::decimalLongitude};
    case 1:
        return {Field::latitudeDegrees, Field::latitudeMinutes, Field::longitudeDegrees,
                Field::longitudeMinutes};
    case 2:
        return {Field::latitudeDegrees,  Field::latitudeMinutes,  Field::latitudeSeconds,
                Field::longitudeDegrees, Field::longitudeMinutes, Field::longitudeSeconds};
    case 3:
        return {Field::mgrsZoneNumber, Field::mgrsZoneLetters, Field::mgrsEasting, Field::mgrsNorthing};
    case 4:
        return {Field::utmZone, Field::utmEasting, Field::utmNorthing};
    default:
        return {};
    }
}

// A field with no text reads as empty, which parseNumber takes as 0.
std::string CoordinateEntry::text(Field field) const {
    const auto found = texts_.find(field);
    return found == texts_.end() ? std::string() : found->second;
}

void CoordinateEntry::refill() {
    // Cleared first, so fields of a previous format do not linger after setCoordinateIndex.
    texts_.clear();
    const auto datum = DatumManager::shared().selectedDatum();
    const auto grid = detail::gridPosition(coordinate_, datum);
    const auto& shifted = grid.shifted;
    latitudeHemisphere_ = ConvertCoordinates::latitudeLetter(shifted.latitude);
    longitudeHemisphere_ = ConvertCoordinates::longitudeLetter(shifted.longitude);

    switch (coordinateIndex_) {
    case 0:
        // Absolute values, because the sign lives in the hemisphere letters set just above.
        texts_[Field::decimalLatitude] = upToFractionDigits(std::fabs(shifted.latitude), 6);
        texts_[Field::decimalLongitude] = upToFractionDigits(std::fabs(shifted.longitude), 6);
        break;
    case 1:
        texts_[Field::latitudeDegrees] = CoordinateValues::coordinateDegreesStringFromValue(shifted.latitude);
        texts_[Field::latitudeMinutes] =
            upToFractionDigits(CoordinateValues::coordinateDecimalMinutesFromValue(shifted.latitude), 3);
        texts_[Field::longitudeDegrees] =
            CoordinateValues::coordinateDegreesStringFromValue(shifted.longitude);
        texts_[Field::longitudeMinutes] =
            upToFractionDigits(CoordinateValues::coordinateDecimalMinutesFromValue(shifted.longitude), 3);
        break;
    case 2:
        texts_[Field::latitudeDegrees] = CoordinateValues::coordinateDegreesStringFromValue(shifted.latitude);
        texts_[Field::latitudeMinutes] = CoordinateValues::coordinateMinutesStringFromValue(shifted.latitude);
        texts_[Field::latitudeSeconds] =
            upToFractionDigits(CoordinateValues::coordinateDecimalSecondsFromValue(shifted.latitude), 2);
        texts_[Field::longitudeDegrees] =
            CoordinateValues::coordinateDegreesStringFromValue(shifted.longitude);
        texts_[Field::longitudeMinutes] =
            CoordinateValues::coordinateMinutesStringFromValue(shifted.longitude);
        texts_[Field::longitudeSeconds] =
            upToFractionDigits(CoordinateValues::coordinateDecimalSecondsFromValue(shifted.longitude), 2);
        break;
    case 3:
        // The MGRS zone is padded to two digits, for example "05".
        texts_[Field::mgrsZoneNumber] = wholeNumber(grid.zone, 2);
        texts_[Field::mgrsZoneLetters] = detail::bandText(grid) + detail::mgrsColumnRow(grid);
        texts_[Field::mgrsEasting] = MGRSReference::squareDigitsText(grid.utm.easting);
        texts_[Field::mgrsNorthing] = MGRSReference::squareDigitsText(grid.utm.northing);
        break;
    case 4:
        texts_[Field::utmZone] = detail::utmZoneText(grid, utmZoneType_ == 1);
        texts_[Field::utmEasting] = wholeNumber(grid.utm.easting);
        texts_[Field::utmNorthing] = wholeNumber(grid.utm.northing);
        break;
    default:
        break;
    }
}

// Does not refill, so the fields keep the text the user typed, and the hemisphere letters stay as
// the last refill set them.
void CoordinateEntry::store(GeoCoordinate wgs84) {
    invalidText_.clear();
    coordinate_ = wgs84;
    if (coordinatesChanged) coordinatesChanged(coordinate_);
}

// The toggle changes the stored position directly, so it refills the texts and letters before
// notifying.
void CoordinateEntry::toggleLatitudeHemisphere() {
    coordinate_.latitude = -coordinate_.latitude;
    refill();
    if (coordinatesChanged) coordinatesChanged(coordinate_);
}

void CoordinateEntry::toggleLongitudeHemisphere() {
    coordinate_.longitude = -coordinate_.longitude;
    refill();
    if (coordinatesChanged) coordinatesChanged(coordinate_);
}

void CoordinateEntry::editField(Field field, std::string_view newText) {
    // Stored before parsing, because every parser reads all fields of its format through text(),
    // including the one just changed. The default branch covers the decimal, degree, minute and
    // second fields.
    texts_[field] = std::string(newText);
    switch (field) {
    case Field::mgrsZoneNumber:
    case Field::mgrsZoneLetters:
    case Field::mgrsEasting:
    case Field::mgrsNorthing:
        editMGRS();
        break;
    case Field::utmZone:
    case Field::utmEasting:
    case Field::utmNorthing:
        editUTM();
        break;
    default:
        editSexagesimal(field);
        break;
    }
}

void CoordinateEntry::editSexagesimal(Field field) {
    const bool minutesOrSeconds = field == Field::latitudeMinutes || field == Field::latitudeSeconds ||
                                  field == Field::longitudeMinutes || field == Field::longitudeSeconds;
    const auto edited = parseNumber(text(field));
    if (!edited) {
        invalidText_ = Localization::localized(kInvalidCoordinateMessage);
        return;
    }
    // Only the edited field is checked against 60; degrees are limited by the range check further
    // down.
    if (minutesOrSeconds && *edited >= 60.0) {
        invalidText_ = Localization::localized(kMustBeBelowSixtyMessage);
        return;
    }

    // Both axes from their fields (on the selected datum), signed by the hemisphere buttons.
    const auto axis = [&](Field decimal, Field degrees, Field minutes, Field seconds,
                          bool negative) -> std::optional<double> {
        // Format 0 reads only the decimal field. Format 1 has no seconds field, so its seconds are
        // fixed at 0. Example: 33, 30 and 0 with hemisphere "S" give −33.5.
        double value = 0;
        if (coordinateIndex_ == 0) {
            const auto d = parseNumber(text(decimal));
            if (!d) return std::nullopt;
            value = *d;
        } else {
            const auto d = parseNumber(text(degrees));
            const auto m = parseNumber(text(minutes));
            const auto s = coordinateIndex_ == 2 ? parseNumber(text(seconds)) : std::optional<double>(0.0);
            if (!d || !m || !s) return std::nullopt;
            value = *d + *m / 60.0 + *s / 3600.0;
        }
        return negative ? -value : value;
    };
    // The sign comes from the localised hemisphere letter shown on the button, not from any sign
    // typed into a field.
    const auto latitude = axis(Field::decimalLatitude, Field::latitudeDegrees, Field::latitudeMinutes,
                               Field::latitudeSeconds, latitudeHemisphere_ == Localization::localized("S"));
    const auto longitude =
        axis(Field::decimalLongitude, Field::longitudeDegrees, Field::longitudeMinutes,
             Field::longitudeSeconds, longitudeHemisphere_ == Localization::localized("W"));
    // Both axes must parse and lie within ±90 and ±180, bounds included.
    if (!latitude || !longitude || !(*latitude >= -90.0 && *latitude <= 90.0) ||
        !(*longitude >= -180.0 && *longitude <= 180.0)) {
        invalidText_ = Localization::localized(kInvalidCoordinateMessage);
        return;
    }
    // The fields are on the selected datum, so the position is converted back to the default datum
    // before it is stored.
    store(DatumManager::shared().defaultFromSelected({*latitude, *longitude}));
}

void CoordinateEntry::editMGRS() {
    const std::string zoneText = text(Field::mgrsZoneNumber);
    const std::string letters = text(Field::mgrsZoneLetters);
    const std::string easting = text(Field::mgrsEasting);
    const std::string northing = text(Field::mgrsNorthing);
    // An incomplete reference is simply not converted yet.
    if (zoneText.empty() || letters.size() != 3 || easting.size() != 5 || northing.size() != 5) return;
    auto zone = parseNumber(zoneText);
    // Bounding the zone first keeps the cast to int below within range.
    if (zone && !(*zone >= 0 && *zone <= 999)) zone.reset(); // no zone, and beyond an int
    const auto e = parseNumber(easting);
    const auto n = parseNumber(northing);
    std::optional<GeoCoordinate> position;
    if (zone && e && n) {
        position = ConvertCoordinates::convertMGRStoDecimalWithZone(static_cast<int>(*zone), letters, *e, *n);
    }
    // If the zone failed to parse, position stays absent, so the short-circuit on !position keeps
    // *zone from being read.
    if (!position || !CoordinateValues::correctMGRSConversionForZoneNumber(
                         static_cast<int>(*zone), letters, position->latitude, position->longitude)) {
        invalidText_ = Localization::localized(kInvalidCoordinateMessage);
        return;
    }
    store(*position);
}

void CoordinateEntry::editUTM() {
    const std::string zoneText = text(Field::utmZone);
    const int zone = CoordinateValues::coordinateFindZoneNumberFromText(zoneText);
    bool south = false;
    // With zone type 1, the zone text carries band letters, and the hemisphere is south when that
    // band's latitude from CoordinateLookup is negative. Otherwise only a trailing 'S' in the zone
    // text means south.
    if (utmZoneType_ == 1) {
        south = CoordinateLookup::findLatDegrees(
                    CoordinateValues::coordinateFindZoneLettersFromText(zoneText)) < 0;
    } else {
        south = !zoneText.empty() && zoneText.back() == 'S';
    }
    const char* hemisphere = south ? "south" : "north";
    const auto e = parseNumber(text(Field::utmEasting));
    const auto n = parseNumber(text(Field::utmNorthing));
    // Unlike MGRS, there is no length check; an empty easting or northing reads as 0 and is
    // converted.
    if (!e || !n) {
        invalidText_ = Localization::localized(kInvalidCoordinateMessage);
        return;
    }
    const auto position = ConvertCoordinates::convertToDecimalWithZone(zone, hemisphere, *e, *n);
    if (!CoordinateValues::correctUTMConversionForZoneNumber(zone, hemisphere, position.latitude,
                                                             position.longitude)) {
        invalidText_ = Localization::localized(kInvalidCoordinateMessage);
        return;
    }
    store(position);
}

} // namespace velmora
