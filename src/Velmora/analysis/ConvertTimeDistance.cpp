/*
 * Turns metres, square metres, degrees and seconds into display text, and turns typed field values
 * back into metres or degrees. The unit system and angle unit come from the settings on each call.
 * Display texts use the localised formatter, and unit-label arguments are matched against their
 * localised forms. The field helpers take the raw unit system as an argument instead of reading
 * it: convertMetersToDistanceWithUnits gives the number shown, distanceUnits its label, and
 * convertDistance reads a typed value back. Imperial and nautical share feet, derived through
 * statute miles, as their short unit.
 */
#include "Velmora/analysis/ConvertTimeDistance.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/UnitFactors.hpp"
#include "Velmora/analysis/detail/ClockText.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

namespace velmora {

namespace {

using UserSettings::Units;
namespace F = UnitFactors;

// Statute miles, and feet through statute miles: the short unit of both the imperial and the
// nautical distance texts.
double statuteMiles(double meters) { return meters / 1000.0 * F::kKilometresToStatuteMiles; }
double feetViaStatuteMiles(double meters) { return statuteMiles(meters) * F::kStatuteMilesToFeet; }

// True only when `label` equals the localised form of `key`; an untranslated label matches only
// where the translation leaves it unchanged.
bool labelIs(std::string_view label, std::string_view key) { return label == Localization::localized(key); }

// Mils only when the stored "useMils" integer is exactly 1; any other value gives degrees.
bool milsSelected() { return UserDefaults::checkIntDefaults(SettingsKey::useMils) == 1; }

double degreesToMils(double degrees) { return degrees * F::kMilsPerCircle / F::kDegreesPerCircle; }

} // namespace

// Picks the long value and its one- or two-decimal format by unit system, then chooses between
// that and a whole metres or feet text. Example with the one-argument overload (factor 1.0, one
// decimal): metric 1500 m gives 1.5, not below 1.0, so "1.5 km"; 800 m gives 0.8, below 1.0, so
// "800 m".
std::optional<std::string> ConvertTimeDistance::convertMetersToDistance(double meters, double roundingFactor,
                                                                        int decimalPlace) {
    const auto units = UserSettings::units();
    if (!units || decimalPlace < 1) return std::nullopt;
    const bool twoDecimals = decimalPlace >= 2;

    double longValue = 0.0;
    const char* format = nullptr;
    switch (*units) {
    case Units::metric:
        longValue = meters / 1000.0;
        format = twoDecimals ? "%0.2f km" : "%0.1f km";
        break;
    case Units::imperial:
        longValue = statuteMiles(meters);
        format = twoDecimals ? "%0.2f mi" : "%0.1f mi";
        break;
    case Units::nautical:
        // Nautical miles come straight from metres with their own factor, not through kilometres.
        longValue = meters * F::kMetresToNauticalMiles;
        format = twoDecimals ? "%0.2f nm" : "%0.1f nm";
        break;
    }
    // Strictly below: 250 m against a factor of 0.25 km still reads "0.25 km".
    if (longValue < roundingFactor) {
        // Only metric falls back to metres; imperial and nautical both fall back to whole feet, so
        // a short nautical distance reads in feet rather than as a fraction of a nautical mile.
        if (*units == Units::metric) return localizedStringWithFormat("%0.0f m", meters);
        return localizedStringWithFormat("%0.0f ft", feetViaStatuteMiles(meters));
    }
    return localizedStringWithFormat(format, longValue);
}

std::optional<std::string> ConvertTimeDistance::convertMetersToDistance(double meters) {
    return convertMetersToDistance(meters, 1.0, 1);
}

std::optional<std::string>
ConvertTimeDistance::convertMetersToDistanceUnitsString(double meters, std::string_view unitsString) {
    // Labels are tried in this order and the first localised match wins. Each unit has a fixed
    // precision regardless of the value: two decimals for km, mi and nm, whole m and ft, one
    // decimal for yd.
    if (labelIs(unitsString, "km")) return localizedStringWithFormat("%0.2f km", meters / 1000.0);
    if (labelIs(unitsString, "m")) return localizedStringWithFormat("%0.0f m", meters);
    if (labelIs(unitsString, "mi")) return localizedStringWithFormat("%0.2f mi", statuteMiles(meters));
    if (labelIs(unitsString, "ft")) return localizedStringWithFormat("%0.0f ft", feetViaStatuteMiles(meters));
    if (labelIs(unitsString, "nm"))
        return localizedStringWithFormat("%0.2f nm", meters * F::kMetresToNauticalMiles);
    if (labelIs(unitsString, "yd")) return localizedStringWithFormat("%0.1f yd", meters * F::kMetresToYards);
    return std::nullopt;
}

// Each label maps to one square-metre factor, and acres and hectares accept two spellings each.
// Example: 1,000,000 m² with "km" gives "1.00 km²".
std::optional<std::string> ConvertTimeDistance::convertMetersToDistanceSquared(double squareMeters,
                                                                               std::string_view units) {
    // An area reads in square units (or acres, hectares): "12.35 km" of an area would read as a length.
    if (labelIs(units, "km"))
        return localizedStringWithFormat("%0.2f km²", squareMeters * F::kSquareMetresToSquareKilometres);
    if (labelIs(units, "m")) return localizedStringWithFormat("%0.0f m²", squareMeters);
    if (labelIs(units, "mi"))
        return localizedStringWithFormat("%0.2f mi²", squareMeters * F::kSquareMetresToSquareMiles);
    if (labelIs(units, "ft"))
        return localizedStringWithFormat("%0.0f ft²", squareMeters * F::kSquareMetresToSquareFeet);
    if (labelIs(units, "nm"))
        return localizedStringWithFormat("%0.2f nm²", squareMeters * F::kSquareMetresToSquareNauticalMiles);
    if (labelIs(units, "yd"))
        return localizedStringWithFormat("%0.1f yd²", squareMeters * F::kSquareMetresToSquareYards);
    if (labelIs(units, "acres") || labelIs(units, "acre"))
        return localizedStringWithFormat("%0.2f acres", squareMeters * F::kSquareMetresToAcres);
    if (labelIs(units, "ha") || labelIs(units, "hectares"))
        return localizedStringWithFormat("%0.2f ha", squareMeters * F::kSquareMetresToHectares);
    return std::nullopt;
}

// The unit system comes from the raw argument, not the settings, so a field can use another system
// than the display texts. Nautical base units are feet, matching distanceUnits and
// convertDistance.
std::optional<std::string>
ConvertTimeDistance::convertMetersToDistanceWithUnits(double meters, std::int64_t units, bool baseUnits) {
    const auto system = UserSettings::unitsFromRaw(units);
    if (!system) return std::nullopt;
    double value = 0.0;
    switch (*system) {
    case Units::imperial:
        value = baseUnits ? feetViaStatuteMiles(meters) : statuteMiles(meters);
        break;
    case Units::metric:
        value = baseUnits ? meters : meters / 1000.0;
        break;
    case Units::nautical:
        value = baseUnits ? feetViaStatuteMiles(meters) : meters * F::kMetresToNauticalMiles;
        break;
    }
    // One decimal with no unit label; distanceUnits with the same arguments supplies the label.
    return stringWithFormat("%0.1f", value);
}

std::optional<std::string> ConvertTimeDistance::distanceUnits(std::int64_t units, bool forBaseUnits) {
    const auto system = UserSettings::unitsFromRaw(units);
    if (!system) return std::nullopt;
    switch (*system) {
    case Units::imperial:
        return Localization::localized(forBaseUnits ? "ft" : "mi");
    case Units::metric:
        return Localization::localized(forBaseUnits ? "m" : "km");
    case Units::nautical:
        return Localization::localized(forBaseUnits ? "ft" : "nm");
    }
    return std::nullopt;
}

// Reverses convertMetersToDistanceWithUnits for the same units and baseUnits flag. Metric long
// values are kilometres, so 2.5 gives 2500 m, and imperial and nautical base values are feet.
double ConvertTimeDistance::convertDistance(double value, std::int64_t forUnits, bool baseUnits) {
    const auto system = UserSettings::unitsFromRaw(forUnits);
    if (!system) return 0.0;
    switch (*system) {
    case Units::imperial:
        return baseUnits ? value * F::kFeetToMetres : value * F::kStatuteMilesToMetres;
    case Units::metric:
        return baseUnits ? value : value * 1000.0;
    case Units::nautical:
        return baseUnits ? value * F::kFeetToMetres : value * F::kNauticalMilesToMetres;
    }
    return 0.0;
}

std::string ConvertTimeDistance::convertAltitude(double meters) {
    // Any unit system that is not metric, including an absent one, reads feet: an empty optional
    // never equals Units::metric.
    if (UserSettings::units() == Units::metric) return localizedStringWithFormat("%0.0f m", meters);
    return localizedStringWithFormat("%0.0f ft", meters * F::kMetresToFeetAltitude);
}

std::string ConvertTimeDistance::altitudeUnits() {
    return Localization::localized(UserSettings::units() == Units::metric ? "m" : "ft");
}

double ConvertTimeDistance::convertMeters(double meters) {
    // The same choice and feet factor as convertAltitude, so chart values agree with the altitude
    // texts.
    if (UserSettings::units() == Units::metric) return meters;
    return meters * F::kMetresToFeetAltitude;
}

std::string ConvertTimeDistance::convertAngle(double degrees) {
    if (milsSelected()) return localizedStringWithFormat("%0.0f mils", degreesToMils(degrees));
    return localizedStringWithFormat("%0.0f°", degrees);
}

std::string ConvertTimeDistance::angleUnits() {
    return Localization::localized(milsSelected() ? "mils" : "°");
}

std::string ConvertTimeDistance::angleUnitsForUnits(std::int64_t units) {
    // Unlike convertAngle(value, units), any raw value other than 1 falls back to degrees here
    // rather than giving nothing.
    return Localization::localized(units == 1 ? "mils" : "°");
}

std::string ConvertTimeDistance::convertAngleWithoutUnitsOfMeasurement(double degrees,
                                                                       std::int64_t withUnits) {
    // The same raw-value rule as angleUnitsForUnits: only 1 converts to mils.
    return stringWithFormat("%0.0f", withUnits == 1 ? degreesToMils(degrees) : degrees);
}

// Both ranges are inclusive, so a full circle is accepted. Example: 1600 mils gives 1600 / 6400 ×
// 360 = 90°. 7000 mils, -5° and any angle-unit value other than 0 or 1 all give 0.
double ConvertTimeDistance::convertAngle(double value, std::int64_t forAngleUnits) {
    if (forAngleUnits == 1) {
        if (value >= 0.0 && value <= F::kMilsPerCircle)
            return value / F::kMilsPerCircle * F::kDegreesPerCircle;
        return 0.0;
    }
    if (forAngleUnits == 0 && value >= 0.0 && value <= F::kDegreesPerCircle) return value;
    return 0.0;
}

std::string ConvertTimeDistance::convertSecondsToTime(double seconds) {
    // Delegates to detail::durationText, the text ConvertSpeed::convertSecondsToTime is declared
    // to match, so both classes print durations alike.
    return detail::durationText(seconds);
}

} // namespace velmora
