/*
 * Classifies the current fix for display: labels are converted to feet unless "units" is 1, and
 * one of four states is chosen from the fix's accuracy and age.
 */
#include "Velmora/recording/FixQualityIndicator.hpp"

#include "Platform/StringFormat.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

namespace velmora {

namespace {
constexpr double kFeetPerMetre = 3.2808399;
constexpr double kGoodHorizontalMetres = 50.0;
constexpr double kGoodVerticalMetres = 70.0;
constexpr double kFreshSeconds = 30.0;

std::string label(const char* format, double value) {
    return stringWithFormat(Localization::localized(format), value);
}
} // namespace

const char* FixQuality::stateName(State state) {
    switch (state) {
    case State::noSignal:
        return "no signal";
    case State::good:
        return "good";
    case State::poor:
        return "poor";
    case State::cached:
        return "cached";
    }
    return "";
}

FixQuality FixQuality::evaluate(const std::optional<LocationFix>& location, Date now) {
    FixQuality quality;
    if (location) {
        const bool metric = UserDefaults::checkIntDefaults(SettingsKey::units) == 1;
        const double factor = metric ? 1.0 : kFeetPerMetre;
        quality.gpsLabel =
            label(metric ? "GPS: ± %0.0f m" : "GPS: ± %0.0f ft", location->horizontalAccuracy * factor);
        // A negative vertical accuracy means no altitude, so the label shows N/A instead of a
        // negative number.
        quality.altitudeLabel =
            location->verticalAccuracy < 0
                ? Localization::localized("Alt: N/A")
                : label(metric ? "Alt: ± %0.0f m" : "Alt: ± %0.0f ft", location->verticalAccuracy * factor);
        quality.subtitle = stringWithFormat("%@ %@", quality.gpsLabel, quality.altitudeLabel);
    }
    // Labels are still filled in when the horizontal accuracy is negative; only the state and
    // message say there is no signal.
    if (!location || location->horizontalAccuracy < 0) {
        quality.state = State::noSignal;
        quality.message = Localization::localized("No Signal");
        return quality;
    }
    const double h = location->horizontalAccuracy, v = location->verticalAccuracy;
    const bool fresh = now.timeIntervalSinceDate(location->timestamp) < kFreshSeconds;
    // The thresholds are in metres whatever the display unit. A fix is good only when both
    // accuracies are positive and within 50 and 70 m and it is under 30 s old. Example: h 12, v
    // 90, 5 s old is poor, while any fix 30 s or older is cached.
    if (h > 0 && h <= kGoodHorizontalMetres && v > 0 && v <= kGoodVerticalMetres && fresh) {
        quality.state = State::good;
    } else if (fresh) {
        quality.state = State::poor;
    } else {
        quality.state = State::cached;
        quality.message = Localization::localized("Cached Signal");
    }
    return quality;
}

} // namespace velmora
