/*
 * Converts speeds in metres per second into the user's unit system for display: speeds as numbers
 * or texts, paces as clock texts per mile, kilometre or nautical mile, and unit names. Each
 * function reads UserSettings::units on every call. The text functions return nothing when no unit
 * system is set, while the speed number returns its input unchanged. Both pace texts split a pace
 * through paceFields. The two auto functions choose speed or pace by the same threshold, so a
 * value and its label agree.
 */
#include "Velmora/analysis/ConvertSpeed.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/UnitFactors.hpp"
#include "Velmora/analysis/detail/ClockText.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <cmath>
#include <cstdint>

namespace velmora {

namespace {

using UserSettings::Units;
namespace F = UnitFactors;

// A pace split up for formatting; totalSeconds decides whether the hours field is shown.
struct PaceFields {
    std::int64_t totalSeconds = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
};

// Whole seconds per mile, kilometre or nautical mile, truncated toward zero. Speeds below
// 0.3 m/s give zero. A speed that is not a number (a track of zero time) also gives zero rather
// than whatever a conversion of NaN to an integer happens to produce.
PaceFields paceFields(double metersPerSecond, Units units) {
    PaceFields fields;
    // The negated comparison sends NaN to the zero fields along with slow speeds, so both format
    // as "00:00".
    if (!(metersPerSecond >= F::kSlowestPaceSpeedMetresPerSecond)) return fields;
    double unitsPerSecond = 0.0;
    switch (units) {
    case Units::imperial:
        unitsPerSecond = metersPerSecond * F::kMetresPerSecondToStatuteMilesPerSecond;
        break;
    case Units::metric:
        unitsPerSecond = metersPerSecond / F::kMetresPerKilometre;
        break;
    case Units::nautical:
        unitsPerSecond = metersPerSecond * F::kMetresPerSecondToNauticalMilesPerSecond;
        break;
    }
    // At 0.3 m/s and above a unit takes at most about 5400 s, so the 32-bit integer of the
    // truncation never overflows; an infinite speed gives 0.
    fields.totalSeconds = static_cast<std::int32_t>(1.0 / unitsPerSecond);
    // Example: 4000 s gives 1 h (4000 / 3600), and the 400 s left give 6 min and 40 s. Minutes
    // never reach 60, because the hours take every full 3600.
    fields.hours = fields.totalSeconds / 3600;
    fields.minutes = (fields.totalSeconds % 3600) / 60;
    fields.seconds = (fields.totalSeconds % 3600) % 60;
    return fields;
}

} // namespace

std::optional<std::string> ConvertSpeed::convertMetersPerSecondToSpeed(double metersPerSecond) {
    const auto units = UserSettings::units();
    // When no unit system is set, there is no text rather than a guessed unit.
    if (!units) return std::nullopt;
    switch (*units) {
    case Units::imperial:
        return localizedStringWithFormat("%0.1f mph", metersPerSecond * F::kMetresPerSecondToMilesPerHour);
    case Units::metric:
        return localizedStringWithFormat("%0.1f km/h",
                                         metersPerSecond * F::kMetresPerSecondToKilometresPerHour);
    case Units::nautical:
        return localizedStringWithFormat("%0.1f kts", metersPerSecond * F::kMetresPerSecondToKnots);
    }
    // Reached only for a Units value outside the three cases, since the switch has no default.
    return std::nullopt;
}

double ConvertSpeed::convertMetersPerSecondToSpeedNumber(double metersPerSecond) {
    const auto units = UserSettings::units();
    // Unlike the text functions, an absent unit system leaves the speed in metres per second.
    if (!units) return metersPerSecond;
    switch (*units) {
    case Units::imperial:
        return metersPerSecond * F::kMetresPerSecondToMilesPerHour;
    case Units::metric:
        return metersPerSecond * F::kMetresPerSecondToKilometresPerHour;
    case Units::nautical:
        return metersPerSecond * F::kMetresPerSecondToKnots;
    }
    return metersPerSecond;
}

std::optional<std::string> ConvertSpeed::convertMetersPerSecondToPace(double metersPerSecond) {
    const auto units = UserSettings::units();
    if (!units) return std::nullopt;
    const PaceFields p = paceFields(metersPerSecond, *units);
    // The hours field appears only from one hour per unit upwards: 3599 s reads "59:59 /km" and
    // 3600 s reads "01:00:00 /km".
    const bool longPace = p.totalSeconds >= 3600;
    switch (*units) {
    case Units::imperial:
        return longPace ? localizedStringWithFormat("%02d:%02d:%02d /mi", p.hours, p.minutes, p.seconds)
                        : localizedStringWithFormat("%02d:%02d /mi", p.minutes, p.seconds);
    case Units::metric:
        return longPace ? localizedStringWithFormat("%02d:%02d:%02d /km", p.hours, p.minutes, p.seconds)
                        : localizedStringWithFormat("%02d:%02d /km", p.minutes, p.seconds);
    case Units::nautical:
        return longPace ? localizedStringWithFormat("%02d:%02d:%02d /nm", p.hours, p.minutes, p.seconds)
                        : localizedStringWithFormat("%02d:%02d /nm", p.minutes, p.seconds);
    }
    return std::nullopt;
}

std::optional<std::string> ConvertSpeed::convertMetersPerSecondToPaceNumber(double metersPerSecond) {
    const auto units = UserSettings::units();
    if (!units) return std::nullopt;
    const PaceFields p = paceFields(metersPerSecond, *units);
    // The same split as the pace texts, but with no unit suffix; p.hours < 1 is the same test as
    // totalSeconds < 3600.
    if (p.hours < 1) return localizedStringWithFormat("%02d:%02d", p.minutes, p.seconds);
    return localizedStringWithFormat("%02d:%02d:%02d", p.hours, p.minutes, p.seconds);
}

std::optional<std::string> ConvertSpeed::convertMetersPerSecondToAutoSpeed(double metersPerSecond) {
    // Strictly above the threshold counts as a speed, and at or below it as a pace, matching
    // convertMetersPerSecondToAutoSpeedLabel.
    if (metersPerSecond > F::kAutoSpeedThresholdMetresPerSecond)
        return convertMetersPerSecondToSpeed(metersPerSecond);
    return convertMetersPerSecondToPace(metersPerSecond);
}

std::string ConvertSpeed::convertMetersPerSecondToAutoSpeedLabel(double metersPerSecond) {
    return Localization::localized(metersPerSecond > F::kAutoSpeedThresholdMetresPerSecond ? "Speed"
                                                                                           : "Pace");
}

std::string ConvertSpeed::convertSecondsToTime(double seconds) { return detail::durationText(seconds); }

// The localized unit names follow the same three-way choice as the speed texts, so a label matches
// its value.
std::optional<std::string> ConvertSpeed::speedUnits() {
    const auto units = UserSettings::units();
    if (!units) return std::nullopt;
    switch (*units) {
    case Units::imperial:
        return Localization::localized("mph");
    case Units::metric:
        return Localization::localized("km/h");
    case Units::nautical:
        return Localization::localized("kts");
    }
    return std::nullopt;
}

// Names the unit a pace is counted in for each unit system; an absent setting gives nothing.
std::optional<std::string> ConvertSpeed::paceUnits() {
    const auto units = UserSettings::units();
    if (!units) return std::nullopt;
    switch (*units) {
    case Units::imperial:
        return Localization::localized("min/mi");
    case Units::metric:
        return Localization::localized("min/km");
    case Units::nautical:
        return Localization::localized("min/nm");
    }
    return std::nullopt;
}

} // namespace velmora
