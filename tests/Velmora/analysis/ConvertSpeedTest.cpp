/*
 * Tests conversions of a speed in metres per second into speed and pace texts, numbers and unit
 * labels. The unit system is read from settings: 0 is imperial, 1 metric and 2 nautical, and any
 * other value gives no text. Pace is truncated to whole seconds and reads zero for speeds below
 * 0.3 m/s, for negative speeds and for non-finite speeds. The automatic display shows pace up to
 * 10 mph and speed above it. Durations carry a single sign in front.
 */
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Text = std::optional<std::string>;
// These are the stored values of the units setting, named for the cases below.
constexpr std::int64_t kImperial = 0, kMetric = 1, kNautical = 2;

TEST(ConvertSpeed, SpeedTextAndNumber) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        Text text;
        double number;
        Text speedLabel;
        Text paceLabel;
    };
    // 10 m/s is 36 km/h (× 3.6), about 22.37 mph and about 19.44 knots; the texts round to one
    // decimal.
    const std::vector<Case> cases = {
        {kImperial, "22.4 mph", 22.369363, "mph", "min/mi"},
        {kMetric, "36.0 km/h", 36.0, "km/h", "min/km"},
        {kNautical, "19.4 kts", 19.4384449, "kts", "min/nm"},
        {3, std::nullopt, 10.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(ConvertSpeed::convertMetersPerSecondToSpeed(10.0), c.text);
        EXPECT_NEAR(ConvertSpeed::convertMetersPerSecondToSpeedNumber(10.0), c.number, 1e-9);
        EXPECT_EQ(ConvertSpeed::speedUnits(), c.speedLabel);
        EXPECT_EQ(ConvertSpeed::paceUnits(), c.paceLabel);
    }
}

TEST(ConvertSpeed, PaceTruncatesToWholeSeconds) {
    ScopedSettings settings;
    struct Case {
        const char* name;
        std::int64_t units;
        double speed;
        Text pace;
        Text number;
    };
    // Worked numbers: 1000 / 0.3 = 3333.3 s, which truncates to 55:33. 1609.344 / 0.4 = 4023.4 s,
    // which needs an hour field: 01:07:03. 1852 / 0.4 = 4630 s gives 01:17:10.
    const std::vector<Case> cases = {
        {"below the slowest pace speed", kMetric, 0.29, "00:00 /km", "00:00"},
        {"slowest pace speed: 3333.3 s", kMetric, 0.3, "55:33 /km", "55:33"},
        {"over an hour: three fields", kImperial, 0.4, "01:07:03 /mi", "01:07:03"},
        {"nautical", kNautical, 0.4, "01:17:10 /nm", "01:17:10"},
        {"ten mph", kImperial, 4.4704, "06:00 /mi", "06:00"},
        {"standing still", kNautical, 0, "00:00 /nm", "00:00"},
        {"negative speed", kMetric, -1, "00:00 /km", "00:00"},
        {"infinite speed", kMetric, std::numeric_limits<double>::infinity(), "00:00 /km", "00:00"},
        // A track of zero time and zero distance averages 0/0.
        {"not a number", kMetric, std::nan(""), "00:00 /km", "00:00"},
        {"unknown unit system", 3, 2.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(ConvertSpeed::convertMetersPerSecondToPace(c.speed), c.pace);
        // The number form is the same clock text without the unit suffix.
        EXPECT_EQ(ConvertSpeed::convertMetersPerSecondToPaceNumber(c.speed), c.number);
    }
}

TEST(ConvertSpeed, AutoShowsPaceUpToTenMilesPerHour) {
    ScopedSettings settings;
    UserDefaults::setInt(kMetric, SettingsKey::units);
    struct Case {
        double speed;
        Text text;
        std::string label;
    };
    // 4.4704 m/s is exactly 10 mph and still shows pace: 1000 / 4.4704 = 223.7 s, or 03:43. One
    // more step of 0.0001 m/s switches to speed.
    const std::vector<Case> cases = {
        {4.4704, "03:43 /km", "Pace"},
        {4.4705, "16.1 km/h", "Speed"},
        {1.0, "16:40 /km", "Pace"},
        {30.0, "108.0 km/h", "Speed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(ConvertSpeed::convertMetersPerSecondToAutoSpeed(c.speed), c.text);
        EXPECT_EQ(ConvertSpeed::convertMetersPerSecondToAutoSpeedLabel(c.speed), c.label);
    }
}

TEST(ConvertSpeed, DurationWithOneSignInFront) {
    struct Case {
        double seconds;
        std::string expected;
    };
    // 59.9 truncates to 00:59. 90000 s is 25 hours with no day field. A negative duration formats
    // its size and puts one minus sign in front.
    const std::vector<Case> cases = {
        {59.9, "00:59"}, {3600, "01:00:00"}, {90000, "25:00:00"},
        {-61, "-01:01"}, {-5, "-00:05"},     {-3661, "-01:01:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ConvertSpeed::convertSecondsToTime(c.seconds), c.expected);
    }
}

} // namespace
} // namespace velmora
