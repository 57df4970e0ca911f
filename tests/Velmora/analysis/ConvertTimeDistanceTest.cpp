/*
 * Tests distance, area, altitude and angle conversions into text and numbers, and the way back
 * from typed values to metres and degrees. Most functions read the unit system and the mils
 * setting from settings on every call. The label-based functions ignore the unit system and match
 * labels through their translations. Durations are formatted as clock text, with one leading sign
 * for negative values.
 */
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "support/ScopedSettings.hpp"

#include "Platform/StringFormat.hpp"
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

TEST(ConvertTimeDistance, DistanceWithFallbackToShortUnit) {
    ScopedSettings settings;
    struct Case {
        const char* name;
        std::int64_t units;
        double meters;
        double roundingFactor;
        int decimalPlace;
        Text expected;
    };
    // A distance falls back to the short unit when its long-unit value is below the rounding
    // factor. 200 m is 0.2 km, below 0.25, so it reads "200 m". 250 m is 0.25 km, not below the
    // factor, so it reads in km. 250 m is about 0.155 mi, so the imperial case falls back to feet.
    // Decimal places above two read as two, and zero or fewer give no text.
    const std::vector<Case> cases = {
        {"200 m metric falls back", kMetric, 200, 0.25, 2, "200 m"},
        {"200 m imperial falls back to feet", kImperial, 200, 0.25, 2, "656 ft"},
        {"200 m nautical falls back to feet", kNautical, 200, 0.25, 2, "656 ft"},
        {"250 m metric is exactly the factor", kMetric, 250, 0.25, 2, "0.25 km"},
        {"250 m imperial below the factor", kImperial, 250, 0.25, 2, "820 ft"},
        {"250 m nautical below the factor", kNautical, 250, 0.25, 2, "820 ft"},
        {"factor 0 never falls back", kMetric, 1, 0, 2, "0.00 km"},
        {"factor 0 one decimal", kImperial, 3, 0, 1, "0.0 mi"},
        {"one decimal", kMetric, 12345, 0.1, 1, "12.3 km"},
        {"three places read as two", kNautical, 1852, 0.5, 3, "1.00 nm"},
        {"more than two places read as two", kImperial, 16093.44, 0.5, 7, "10.00 mi"},
        {"no places: no text", kMetric, 5000, 0.25, 0, std::nullopt},
        {"negative places: no text", kMetric, 5000, 0.25, -1, std::nullopt},
        {"unknown unit system", 3, 5000, 0.25, 2, std::nullopt},
        {"negative unit system", -1, 5000, 0.25, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(ConvertTimeDistance::convertMetersToDistance(c.meters, c.roundingFactor, c.decimalPlace),
                  c.expected);
    }
}

TEST(ConvertTimeDistance, DistanceWithFixedThresholdOfOneLongUnit) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        double meters;
        Text expected;
    };
    // The fallback threshold here is one long unit: 999 m reads in metres and 1000 m reads as 1.0
    // km.
    const std::vector<Case> cases = {
        {kMetric, 999, "999 m"},
        {kMetric, 1000, "1.0 km"},
        {kImperial, 1609, "5279 ft"},
        // The factors are not exact inverses: a statute or nautical mile of input reads just
        // below one long unit.
        {kImperial, 1609.344, "5280 ft"},
        {kImperial, 1609.345, "1.0 mi"},
        {kNautical, 1852, "6076 ft"},
        {kNautical, 1852.001, "1.0 nm"},
        {3, 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meters);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(ConvertTimeDistance::convertMetersToDistance(c.meters), c.expected);
    }
}

TEST(ConvertTimeDistance, AbsentUnitsSettingReadsImperial) {
    ScopedSettings settings;
    // ScopedSettings leaves the units value unset here, and the conversions then read imperial.
    EXPECT_EQ(ConvertTimeDistance::convertMetersToDistance(200, 0.25, 2), "656 ft");
    EXPECT_EQ(ConvertTimeDistance::convertAltitude(100), "328 ft");
}

TEST(ConvertTimeDistance, ReadsTheSettingsOnEveryCall) {
    ScopedSettings settings;
    UserDefaults::setInt(kMetric, SettingsKey::units);
    EXPECT_EQ(ConvertTimeDistance::convertMetersToDistance(5000), "5.0 km");
    EXPECT_EQ(ConvertTimeDistance::altitudeUnits(), "m");
    UserDefaults::setInt(kNautical, SettingsKey::units);
    // Switching the setting changes the very next call: 5000 / 1852 ≈ 2.70, which reads 2.7 nm.
    EXPECT_EQ(ConvertTimeDistance::convertMetersToDistance(5000), "2.7 nm");
    EXPECT_EQ(ConvertTimeDistance::altitudeUnits(), "ft");
    UserDefaults::setInt(1, SettingsKey::useMils);
    EXPECT_EQ(ConvertTimeDistance::angleUnits(), "mils");
    UserDefaults::setInt(0, SettingsKey::useMils);
    EXPECT_EQ(ConvertTimeDistance::angleUnits(), "°");
}

TEST(ConvertTimeDistance, DistanceAndAreaByUnitLabel) {
    ScopedSettings settings;
    struct Case {
        const char* label;
        double value;
        Text distance;
        Text area;
    };
    // The rounding is visible in the area column: 12345 m² is 0.012 km² and reads 0.01. "acre" and
    // "acres" both print "acres", and "hectares" prints "ha". Labels match case-sensitively, so
    // "KM" and the empty label give no text.
    const std::vector<Case> cases = {
        {"km", 12345, "12.35 km", "0.01 km²"},
        {"m", 12345, "12345 m", "12345 m²"},
        {"mi", 16093.44, "10.00 mi", "0.01 mi²"},
        // Short feet go through statute miles, area feet and altitude feet do not: at 1e8 m the
        // two factors part in the last digit.
        {"ft", 1e8, "328083989 ft", "1076390000 ft²"},
        {"nm", 1852, "1.00 nm", "0.00 nm²"},
        {"yd", 100, "109.4 yd", "119.6 yd²"},
        {"acres", 40468.56, std::nullopt, "10.00 acres"},
        {"acre", 4046.856, std::nullopt, "1.00 acres"},
        {"ha", 12345, std::nullopt, "1.23 ha"},
        {"hectares", 1e6, std::nullopt, "100.00 ha"},
        {"KM", 1000, std::nullopt, std::nullopt},
        {"", 1000, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ConvertTimeDistance::convertMetersToDistanceUnitsString(c.value, c.label), c.distance);
        EXPECT_EQ(ConvertTimeDistance::convertMetersToDistanceSquared(c.value, c.label), c.area);
    }
    // The labels are independent of the unit system.
    UserDefaults::setInt(kMetric, SettingsKey::units);
    EXPECT_EQ(ConvertTimeDistance::convertMetersToDistanceUnitsString(1e8, "ft"), "328083989 ft");
    EXPECT_EQ(ConvertTimeDistance::convertAltitude(1e8), "100000000 m");
    UserDefaults::setInt(kImperial, SettingsKey::units);
    EXPECT_EQ(ConvertTimeDistance::convertAltitude(1e8), "328083990 ft");
}

TEST(ConvertTimeDistance, UnitLabelsAreComparedWithTheirTranslations) {
    ScopedSettings settings;
    // The label is compared with the translation of "km", so "Km." matches and plain "km" no
    // longer does. The format string is translated too.
    Localization::setTable({{"km", "Km."}, {"%0.2f km", "%0.2f Km."}});
    EXPECT_EQ(ConvertTimeDistance::convertMetersToDistanceUnitsString(2000, "Km."), "2.00 Km.");
    EXPECT_EQ(ConvertTimeDistance::convertMetersToDistanceUnitsString(2000, "km"), std::nullopt);
    // Clearing the table keeps the translation out of later tests. The checks above are EXPECTs,
    // which do not stop the test, so this line is reached.
    Localization::setTable({});
}

TEST(ConvertTimeDistance, InputFieldNumbersLabelsAndBackToMeters) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        bool base;
        double meters;
        Text number;
        Text label;
        double typed;
        double typedMeters;
    };
    // The base flag selects the short unit, feet or metres. Typed values go back to metres: 2 mi
    // is 3218.688 m and 10 ft is 3.048 m. Unit systems outside 0..2 give no text and 0 m.
    const std::vector<Case> cases = {
        {kImperial, false, 16093.44, "10.0", "mi", 2, 3218.688},
        {kImperial, true, 100, "328.1", "ft", 10, 3.048},
        {kMetric, false, 2500, "2.5", "km", 2.5, 2500},
        {kMetric, true, 2500, "2500.0", "m", 7, 7},
        {kNautical, false, 3704, "2.0", "nm", 2, 3704},
        {kNautical, true, 100, "328.1", "ft", 10, 3.048},
        {3, false, 100, std::nullopt, std::nullopt, 10, 0},
        {-1, true, 100, std::nullopt, std::nullopt, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "units " << c.units << " base " << c.base);
        EXPECT_EQ(ConvertTimeDistance::convertMetersToDistanceWithUnits(c.meters, c.units, c.base), c.number);
        EXPECT_EQ(ConvertTimeDistance::distanceUnits(c.units, c.base), c.label);
        EXPECT_DOUBLE_EQ(ConvertTimeDistance::convertDistance(c.typed, c.units, c.base), c.typedMeters);
    }
}

TEST(ConvertTimeDistance, AltitudeByUnitSystem) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        std::string text;
        std::string label;
        double number;
    };
    // 1234.5 m: 4050.2 ft. A unit system outside 0-2 is "every other" system and reads feet.
    const std::vector<Case> cases = {
        {kImperial, "4050 ft", "ft", 1234.5 * 3.2808399},
        {kMetric, "1234 m", "m", 1234.5},
        {kNautical, "4050 ft", "ft", 1234.5 * 3.2808399},
        {5, "4050 ft", "ft", 1234.5 * 3.2808399},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        UserDefaults::setInt(c.units, SettingsKey::units);
        // Altitude text truncates instead of rounding: 1234.5 m reads 1234 m, and 4050.2 ft reads
        // 4050 ft.
        EXPECT_EQ(ConvertTimeDistance::convertAltitude(1234.5), c.text);
        EXPECT_EQ(ConvertTimeDistance::altitudeUnits(), c.label);
        EXPECT_DOUBLE_EQ(ConvertTimeDistance::convertMeters(1234.5), c.number);
    }
}

TEST(ConvertTimeDistance, AnglesInDegreesAndMils) {
    ScopedSettings settings;
    // Degrees round to the nearest whole, so 359.96 reads 360° and 45.4 reads 45°.
    EXPECT_EQ(ConvertTimeDistance::convertAngle(359.96), "360°");
    EXPECT_EQ(ConvertTimeDistance::convertAngle(45.4), "45°");
    UserDefaults::setInt(1, SettingsKey::useMils);
    // Mils are degrees × 6400 / 360: 359.96 gives 6399.3, which reads 6399, and 90 gives exactly
    // 1600.
    EXPECT_EQ(ConvertTimeDistance::convertAngle(359.96), "6399 mils");
    EXPECT_EQ(ConvertTimeDistance::convertAngle(90), "1600 mils");
    // Only 1 selects mils here (the heading display takes any non-zero value).
    UserDefaults::setInt(2, SettingsKey::useMils);
    EXPECT_EQ(ConvertTimeDistance::convertAngle(90), "90°");
    EXPECT_EQ(ConvertTimeDistance::angleUnits(), "°");

    // These overloads take the unit as an argument and ignore the setting; only 1 means mils.
    EXPECT_EQ(ConvertTimeDistance::angleUnitsForUnits(1), "mils");
    EXPECT_EQ(ConvertTimeDistance::angleUnitsForUnits(0), "°");
    EXPECT_EQ(ConvertTimeDistance::angleUnitsForUnits(7), "°");
    EXPECT_EQ(ConvertTimeDistance::convertAngleWithoutUnitsOfMeasurement(180, 1), "3200");
    EXPECT_EQ(ConvertTimeDistance::convertAngleWithoutUnitsOfMeasurement(180.4, 0), "180");
    EXPECT_EQ(ConvertTimeDistance::convertAngleWithoutUnitsOfMeasurement(180.4, 2), "180");
}

TEST(ConvertTimeDistance, TypedAngleBackToDegrees) {
    struct Case {
        double value;
        std::int64_t unit;
        double degrees;
    };
    // The way back turns mils into degrees × 360 / 6400, so 3200 mils is 180°. A value outside
    // 0..6400 mils or 0..360°, or a unit other than 0 or 1, gives 0. The upper bound itself is
    // kept: 6400 mils is 360° and 6401 gives 0.
    const std::vector<Case> cases = {
        {6400, 1, 360}, {6401, 1, 0},  {3200, 1, 180}, {0, 1, 0},  {-1, 1, 0},
        {360, 0, 360},  {360.5, 0, 0}, {-0.5, 0, 0},   {90, 2, 0}, {90, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " unit " << c.unit);
        EXPECT_DOUBLE_EQ(ConvertTimeDistance::convertAngle(c.value, c.unit), c.degrees);
    }
}

TEST(ConvertTimeDistance, DurationTexts) {
    struct Case {
        double seconds;
        std::string expected;
    };
    // Seconds are truncated, so 3599.99 reads 59:59. -0.5 truncates to zero and gets no sign.
    // Saturating at the int range gives 2147483647 s, which is 596523:14:07. The negative side
    // saturates one second further, so -1e12 reads 596523:14:08.
    const std::vector<Case> cases = {
        {0, "00:00"},
        {59.9, "00:59"},
        {3599.99, "59:59"},
        {3600, "01:00:00"},
        {3661.7, "01:01:01"},
        {90000, "25:00:00"},
        {-0.5, "00:00"},
        // A duration below zero has one sign in front of the clock text of its size.
        {-5, "-00:05"},
        {-61, "-01:01"},
        {-870, "-14:30"},
        {-3600, "-01:00:00"},
        {-7200, "-02:00:00"},
        {-1e12, "-596523:14:08"},
        // "%f" then an integer read: "nan" and "inf" read 0, huge values saturate.
        {std::nan(""), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
        {1e12, "596523:14:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ConvertTimeDistance::convertSecondsToTime(c.seconds), c.expected);
    }
}

} // namespace
} // namespace velmora
