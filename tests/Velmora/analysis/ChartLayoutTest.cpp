/*
 * Tests chart geometry and text. The value axis runs from the minimum to a top with 20% headroom,
 * and values map to y positions in a band 5 units inside the chart height. Track time or distance
 * maps to x positions, long paths are split into pieces of 1000 points, and there are x-axis label
 * values, sample texts in the user's unit system, and per-series visibility settings. Tests that
 * depend on the unit system set it inside a ScopedSettings scope.
 */
#include "Velmora/analysis/ChartLayout.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora {
namespace {

using ChartLayout::pathPieces;
using ChartLayout::xPosition;
using ChartLayout::yPosition;

TEST(ChartLayout, ValueAxisWithHeadroom) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    const auto values = ChartLayout::valueAxisValues(10, 110);
    // The five values step by a quarter of the span: (132 − 10) / 4 = 30.5.
    const std::array<double, 5> expected = {10, 40.5, 71, 101.5, 132}; // span 110 × 1.2 − 10
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-9) << i;

    struct Case {
        const char* key;
        std::int64_t units;
        double min;
        double max;
        std::array<std::string, 5> labels;
    };
    // Worked examples: speed 0..10 m/s tops at 12 m/s, which is 43.2 km/h, in steps of 10.8.
    // Altitude 100..200 tops at 240, so it steps by 35. Pace labels run from the slowest pace
    // down, for example 0.75 m/s gives 1000 / 0.75 = 1333 s, or 22:13.
    const std::vector<Case> cases = {
        {"speed", 1, 0, 10, {"0.0", "10.8", "21.6", "32.4", "43.2"}},
        {"altitude", 1, 100, 200, {"100.0", "135.0", "170.0", "205.0", "240.0"}},
        {"altitude", 2, 0, 100, {"0.0", "98.4", "196.9", "295.3", "393.7"}},
        // Below 0.3 m/s the pace reads zero.
        {"pace", 1, 0, 2.5, {"00:00", "22:13", "11:06", "07:24", "05:33"}},
        {"heartRate", 1, 60, 150, {"60", "90", "120", "150", "180"}},
        // Below sea level the top is −10 + 0.2 × 10 = −8, above the highest altitude.
        {"altitude", 1, -100, -10, {"-100.0", "-77.0", "-54.0", "-31.0", "-8.0"}},
        {"altitude", 1, -20, 0, {"-20.0", "-15.0", "-10.0", "-5.0", "0.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        UserDefaults::setInt(c.units, SettingsKey::units);
        // The labels are compared as a whole array, so the number format and the order must match
        // exactly.
        EXPECT_EQ(ChartLayout::valueAxisLabels(c.key, c.min, c.max), c.labels);
    }
}

// The top of the plot is max × 1.2 − 0.2 × min. For min 0 and max 100, a value of 100 sits at t =
// 100/120 below the top line.
TEST(ChartLayout, YPositionsWithFlatSeriesOnTheBottomLine) {
    struct Case {
        const char* name;
        double value;
        double min;
        double max;
        double y;
    };
    // Chart height 110: plotted between y = 5 (top) and y = 105 (bottom).
    const std::vector<Case> cases = {
        {"minimum on the bottom line", 0, 0, 100, 105},
        {"max × 1.2 on the top line", 120, 0, 100, 5},
        {"maximum below the headroom", 100, 0, 100, 5 + (1 - 100.0 / 120) * 100},
        {"all zeros: span 0", 0, 0, 0, 105},
        // 10 × 1.2 − 10 = 2: the value sits at t = 0.
        {"constant 10", 10, 10, 10, 105},
        {"not a number", std::nan(""), 0, 100, 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-finite values land at y 0, outside the 5..105 band, and are not clamped onto it.
        EXPECT_NEAR(yPosition(c.value, c.min, c.max, 110), c.y, 1e-9);
    }
}

// Whatever the signs of a series' values, each of them lies between the bottom and the top of
// the value axis, and so within the plotted area of the chart.
TEST(ChartLayout, EverySeriesValueLiesOnTheChart) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double top;
    };
    const std::vector<Case> cases = {
        {"positive", {10, 60, 110}, 132},      {"negative", {-10, -100, -55}, -8},
        {"constant negative", {-10, -10}, -8}, {"from below zero to zero", {-20, 0}, 0},
        {"across zero", {-50, 100}, 120},      {"small negative", {-0.001, -0.003}, -0.0008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double min = *std::min_element(c.values.begin(), c.values.end());
        const double max = *std::max_element(c.values.begin(), c.values.end());
        // Worked example: across zero, -50..100 gives a top of 100 × 1.2 = 120, and -20..0 gives a
        // top of 0.
        const auto axis = ChartLayout::valueAxisValues(min, max);
        EXPECT_NEAR(axis[4], c.top, 1e-9);
        EXPECT_DOUBLE_EQ(axis[0], min);
        for (const double v : c.values) {
            EXPECT_GE(v, axis[0]);
            EXPECT_LE(v, axis[4]);
            const double y = yPosition(v, min, max, 110);
            EXPECT_GE(y, 5.0) << v;
            EXPECT_LE(y, 105.0) << v;
        }
        // The maximum sits below the top line by the headroom, never on or above it.
        if (max != 0.0) {
            EXPECT_GT(yPosition(max, min, max, 110), 5.0);
        }
    }
}

TEST(ChartLayout, XPositions) {
    EXPECT_DOUBLE_EQ(xPosition(0, 0, 3600, 300, false), 0);
    // x is time over track time times width: 1800 / 3600 × 300 = 150.
    EXPECT_DOUBLE_EQ(xPosition(7, 1800, 3600, 300, false), 150);
    // With the flag set, the result follows the first argument instead of the time: 7 gives 70.
    EXPECT_DOUBLE_EQ(xPosition(7, 1800, 3600, 300, true), 70);
    // A track time of 0 gives 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(xPosition(7, 1800, 0, 300, false), 0); // track time 0
    EXPECT_DOUBLE_EQ(xPosition(0, 0, 0, 300, false), 0);
}

TEST(ChartLayout, PathsCutEveryThousandPoints) {
    using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
    // Pieces are half-open index ranges of at most 1000 points, so 2001 points end in a piece
    // holding one point.
    EXPECT_EQ(pathPieces(0), Pieces{});
    EXPECT_EQ(pathPieces(999), (Pieces{{0, 999}}));
    EXPECT_EQ(pathPieces(1000), (Pieces{{0, 1000}}));
    EXPECT_EQ(pathPieces(2001), (Pieces{{0, 1000}, {1000, 2000}, {2000, 2001}}));
}

TEST(ChartLayout, XAxisLabelsWithinTheTrack) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    // A track of 3600 s drawn 1200 wide, 300 of it visible.
    const auto atStart = ChartLayout::xAxisLabelValues(3600, 1200, 300, 0);
    // 300 of 1200 visible covers 900 s, so the quarters fall at 225, 450 and 675 s.
    EXPECT_EQ(atStart[0], 225);
    EXPECT_EQ(atStart[1], 450);
    EXPECT_EQ(atStart[2], 675);
    EXPECT_EQ(ChartLayout::xAxisLabels(atStart, false),
              (std::array<std::string, 3>{"03:45", "07:30", "11:15"}));

    // Scrolled so far that the last quarter lies beyond the end of the track.
    const auto pastEnd = ChartLayout::xAxisLabelValues(3600, 1200, 300, 1000);
    // At offset 1000, the quarter points are at 1075 and 1150 of 1200, which is 3225 and 3450 s.
    // The third is at 1225, past the end of the track, so it has no value and an empty label.
    EXPECT_EQ(pastEnd[0], 3225);
    EXPECT_EQ(pastEnd[1], 3450);
    EXPECT_FALSE(pastEnd[2].has_value());
    EXPECT_EQ(ChartLayout::xAxisLabels(pastEnd, false)[2], "");

    // 10000 m across the full width puts the quarters at 2500, 5000 and 7500 m.
    const auto distances = ChartLayout::xAxisLabelValues(10000, 400, 400, 0);
    EXPECT_EQ(ChartLayout::xAxisLabels(distances, true),
              (std::array<std::string, 3>{"2.5 km", "5.0 km", "7.5 km"}));
    // Rounding factor 0: short distances stay in the long unit.
    const auto shortTrack = ChartLayout::xAxisLabelValues(400, 400, 400, 0);
    EXPECT_EQ(ChartLayout::xAxisLabels(shortTrack, true)[0], "0.1 km");
}

// A table of a series shows its samples in the units its labels name, in every unit system.
TEST(ChartLayout, SamplesInTheUserUnits) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        const char* key;
        double value;
        const char* text;
    };
    // Pace examples: 1609.344 / 1.596 = 1008 s is 16:48 per mile, and 1000 / 2 = 500 s is 08:20
    // per km. Heart rate rounds, so 141.6 reads 142.
    const Case cases[] = {
        {0, "speed", 10, "22.37"},
        {1, "speed", 10, "36.00"},
        {2, "speed", 10, "19.44"},
        {0, "altitude", 1000, "3280.8"},
        {1, "altitude", 1000, "1000.0"},
        {2, "altitude", 1000, "3280.8"},
        {0, "pace", 1.596, "16:48"},
        {1, "pace", 2.0, "08:20"},
        // Standing still has no pace: an empty field, not the "00:00" of the fastest pace.
        {1, "pace", 0.29, ""},
        {1, "pace", 0, ""},
        {1, "heartRate", 141.6, "142"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.units << " " << c.key << " " << c.value);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(ChartLayout::sampleText(c.key, c.value), c.text);
    }
    struct Axis {
        std::int64_t units;
        bool distance;
        double x;
        const char* text;
        const char* unit;
    };
    // Time is shown in whole seconds. Distances are shown in the long unit of the system with
    // three decimals.
    const Axis axes[] = {
        {0, false, 125, "125", "s"},
        {0, true, 1609.344, "1.000", "mi"},
        {1, true, 1500, "1.500", "km"},
        {2, true, 1852, "1.000", "nm"},
    };
    for (const auto& a : axes) {
        SCOPED_TRACE(::testing::Message() << a.units << " " << a.x);
        UserDefaults::setInt(a.units, SettingsKey::units);
        EXPECT_EQ(ChartLayout::xSampleText(a.x, a.distance), a.text);
        EXPECT_EQ(ChartLayout::xSampleUnit(a.distance), a.unit);
    }
}

TEST(ChartLayout, SeriesDrawnByTheirSettings) {
    ScopedSettings settings;
    // With no graph setting stored, no series is shown.
    EXPECT_FALSE(ChartLayout::seriesShown(0));
    UserDefaults::setBool(true, SettingsKey::showTrackSpeedGraph);
    UserDefaults::setBool(true, SettingsKey::showTrackHeartRateGraph);
    // Turning on the two settings shows series 0 and 2 and leaves 1 and 3 off.
    EXPECT_TRUE(ChartLayout::seriesShown(0));
    EXPECT_FALSE(ChartLayout::seriesShown(1));
    EXPECT_TRUE(ChartLayout::seriesShown(2));
    EXPECT_FALSE(ChartLayout::seriesShown(3));
}

} // namespace
} // namespace velmora
