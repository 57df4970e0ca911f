#pragma once

#include <optional>
#include <string>

namespace velmora {

// Speed and pace as the user reads them. Stateless: every call reads "units" from the settings.
// A unit system outside 0-2 gives no text.
class ConvertSpeed {
  public:
    // "%0.1f mph", "%0.1f km/h" or "%0.1f kts".
    static std::optional<std::string> convertMetersPerSecondToSpeed(double metersPerSecond);
    // The same number without text; an unknown unit system returns the m/s value unchanged.
    static double convertMetersPerSecondToSpeedNumber(double metersPerSecond);
    // Time per mile, kilometre or nautical mile ("mm:ss /km", "hh:mm:ss /km" from an hour on),
    // whole seconds truncated; below 0.3 m/s the pace shows as "00:00 /km".
    static std::optional<std::string> convertMetersPerSecondToPace(double metersPerSecond);
    // The pace without its unit suffix ("mm:ss" or "hh:mm:ss").
    static std::optional<std::string> convertMetersPerSecondToPaceNumber(double metersPerSecond);
    // Speed above 4.4704 m/s (10 mph), pace at or below it.
    static std::optional<std::string> convertMetersPerSecondToAutoSpeed(double metersPerSecond);
    // "Speed" above 4.4704 m/s, otherwise "Pace".
    static std::string convertMetersPerSecondToAutoSpeedLabel(double metersPerSecond);

    // The same text as ConvertTimeDistance::convertSecondsToTime.
    static std::string convertSecondsToTime(double seconds);

    // Axis labels of the chart series: "mph"/"km/h"/"kts" and "min/mi"/"min/km"/"min/nm".
    static std::optional<std::string> speedUnits();
    static std::optional<std::string> paceUnits();
};

} // namespace velmora
