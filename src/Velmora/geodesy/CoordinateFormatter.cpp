/*
 * Turns a WGS 84 position into display text in one of five formats picked by a stored format
 * number. A formatter fixes the format, the selected datum with its UTM constants and the UTM zone
 * form when it is built, and fromSettings reads all three from the settings and DatumManager.
 * Decimal and sexagesimal formats first shift the position onto the datum through onDatum. MGRS
 * and UTM instead hand the WGS 84 position and the datum to the grid helpers. The two static
 * one-axis texts are reused by the sexagesimal cases.
 */
#include "Velmora/geodesy/CoordinateFormatter.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/detail/GridPosition.hpp"
#include "Velmora/geodesy/detail/GridText.hpp"
#include "Velmora/geodesy/detail/Sexagesimal.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cmath>

namespace velmora {

namespace {

// These numbers are the values of the coordinateUnits setting; any other value makes text return
// nullopt.
constexpr int kDecimal = 0, kDegreesMinutes = 1, kDegreesMinutesSeconds = 2, kMGRS = 3, kUTM = 4;

// The sign of value decides the letter, so callers print the magnitude and let the letter carry
// the hemisphere.
std::string letter(double value, bool latitude) {
    return latitude ? ConvertCoordinates::latitudeLetter(value) : ConvertCoordinates::longitudeLetter(value);
}

} // namespace

CoordinateFormatter::CoordinateFormatter(int coordinateUnits, SelectedDatum datum, bool utmBandMode)
    : coordinateUnits_(coordinateUnits), datum_(std::move(datum)), utmBandMode_(utmBandMode) {}

CoordinateFormatter CoordinateFormatter::fromSettings() {
    // The setting is read as an integer and narrowed to int before it picks the format.
    return fromSettings(static_cast<int>(UserDefaults::checkIntDefaults(SettingsKey::coordinateUnits)));
}

CoordinateFormatter CoordinateFormatter::fromSettings(int coordinateUnits) {
    // The datum is read once here, so a formatter built earlier keeps its old datum after the
    // selection changes.
    return CoordinateFormatter(coordinateUnits, DatumManager::shared().selectedDatum(),
                               detail::utmBandMode());
}

std::string CoordinateFormatter::degreesMinutesText(double value, bool latitude) {
    const auto parts = detail::sexagesimal(value);
    // Degrees print with no decimals and minutes with four, followed by the hemisphere letter of
    // the signed value.
    return localizedStringWithFormat("%0.0f° %0.4f' %@", parts.degrees, parts.minutes,
                                     letter(value, latitude));
}

std::string CoordinateFormatter::degreesMinutesSecondsText(double value, bool latitude) {
    const auto parts = detail::sexagesimal(value);
    return localizedStringWithFormat("%0.0f° %0.0f' %0.2f'' %@", parts.degrees, parts.wholeMinutes,
                                     parts.seconds, letter(value, latitude));
}

std::optional<std::string> CoordinateFormatter::text(GeoCoordinate wgs84) const {
    switch (coordinateUnits_) {
    case kDecimal: {
        const auto shifted = onDatum(wgs84);
        // Each axis is printed as an absolute value with five decimals, and the letter carries the
        // sign; a latitude of -33.8688 prints "33.86880°" followed by the south letter.
        return localizedStringWithFormat("%0.5f°%@, %0.5f°%@", std::fabs(shifted.latitude),
                                         letter(shifted.latitude, true), std::fabs(shifted.longitude),
                                         letter(shifted.longitude, false));
    }
    case kDegreesMinutes: {
        const auto shifted = onDatum(wgs84);
        return localizedStringWithFormat("%@, %@", degreesMinutesText(shifted.latitude, true),
                                         degreesMinutesText(shifted.longitude, false));
    }
    case kDegreesMinutesSeconds: {
        const auto shifted = onDatum(wgs84);
        return localizedStringWithFormat("%@, %@", degreesMinutesSecondsText(shifted.latitude, true),
                                         degreesMinutesSecondsText(shifted.longitude, false));
    }
    case kMGRS:
        // Grid formats get the unshifted WGS 84 position and the datum together rather than the
        // output of onDatum.
        return detail::mgrsText(detail::gridPosition(wgs84, datum_));
    case kUTM:
        return detail::utmText(detail::gridPosition(wgs84, datum_), utmBandMode_);
    default:
        // An unknown format number yields no text, and the caller decides what to show instead.
        return std::nullopt;
    }
}

} // namespace velmora
