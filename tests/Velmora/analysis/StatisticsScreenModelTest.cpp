/*
 * Checks the one-call statistics-screen computation over a track's points, its distance and its
 * time. It yields smoothed altitude extremes with rises and falls, the speed range taken from each
 * point's measured speed, and display texts shaped by the units and speed-mode settings read at
 * compute time. The cases cover a zero track time, where the average speed has no text, and an
 * empty point list, where nothing is computed.
 */
#include "Velmora/analysis/StatisticsScreenModel.hpp"
#include "support/ScopedSettings.hpp"

#include "CoursePointFixtures.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmora {
namespace {

TEST(StatisticsScreenModel, SmoothedRisesAndFallsPastHalfAWindow) {
    ScopedSettings settings;
    struct Case {
        const char* name;
        std::vector<double> altitudes;
        double ascent;
        double descent;
        double minAltitude;
        double maxAltitude;
        std::int64_t values;
    };
    // Distance 0 and time 1 leave only the altitude results to check. valueCount is the points
    // plus those drained from the window afterwards: three for four or five points, and none for a
    // single point. Once counting starts, every smoothed change counts in full however small, as
    // the 0.417 m rise in the bump shows.
    const std::vector<Case> cases = {
        // Smoothed 0, 5, 10, 15, 25, then drained 30, 35, 40: rises count from index 3 on.
        {"steady climb", {0, 10, 20, 30, 40}, 30, 0, 0, 40, 8},
        // Smoothed 40, 35, 30, 25, 15, then drained 10, 5, 0; falls are negative.
        {"steady descent", {40, 30, 20, 10, 0}, 0, -30, 0, 40, 8},
        // Smoothed 0, 2.5, 1.667 (not counted yet), 1.25, then drained 1.667, 0, 0.
        {"a bump early on", {0, 5, 0, 0}, 0.416666666666667, -2.083333333333333, 0, 2.5, 7},
        {"a single point", {100}, 0, 0, 100, 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = testing::pointsWithAltitudes(c.altitudes);
        const auto m = StatisticsScreenModel::compute(points, 0, 1);
        EXPECT_NEAR(m.altitudeAscentNumber, c.ascent, 1e-9);
        EXPECT_NEAR(m.altitudeDescentNumber, c.descent, 1e-9);
        EXPECT_NEAR(m.minAltitudeNumber, c.minAltitude, 1e-9);
        EXPECT_NEAR(m.maxAltitudeNumber, c.maxAltitude, 1e-9);
        EXPECT_EQ(m.valueCount, c.values);
    }
}

TEST(StatisticsScreenModel, MeasuredSpeedsAndSpeedModeTexts) {
    ScopedSettings settings;
    // Units 1 gives metric texts: km/h, /km and metres.
    UserDefaults::setInt(1, SettingsKey::units);
    auto points = testing::pointsWithAltitudes({100, 100, 100, 110});
    const double speeds[] = {2, 1, 6, 3};
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].speed = speeds[i];
        points[i].averageSpeed = 50; // not read by this pass
    }
    struct Case {
        std::int64_t mode;
        std::string minSpeed;
        std::string maxSpeed;
        std::string averageSpeed;
    };
    // 10000 m over 3000 s averages 3.33 m/s, which is 12.0 km/h or 05:00 /km. 1 m/s is 1000 s per
    // km (16:40), and 6 m/s is 21.6 km/h or 166.7 s per km, truncated to 02:46. Mode 1 shows every
    // value as pace and mode 2 every value as speed. Mode 0 mixes them here: 1 and 3.33 m/s as
    // pace, 6 m/s as speed.
    const std::vector<Case> cases = {
        {0, "16:40 /km", "21.6 km/h", "05:00 /km"},
        {1, "16:40 /km", "02:46 /km", "05:00 /km"},
        {2, "3.6 km/h", "21.6 km/h", "12.0 km/h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        UserDefaults::setInt(c.mode, SettingsKey::speed);
        const auto m = StatisticsScreenModel::compute(points, 10000, 3000);
        EXPECT_DOUBLE_EQ(m.minSpeedNumber, 1);
        EXPECT_DOUBLE_EQ(m.maxSpeedNumber, 6);
        EXPECT_EQ(m.minSpeed, c.minSpeed);
        EXPECT_EQ(m.maxSpeed, c.maxSpeed);
        EXPECT_EQ(m.averageSpeed, c.averageSpeed);
        // The last altitude of 110 m less the first of 100 m.
        EXPECT_EQ(m.startStopDeltaAltitude, "10 m");
    }
}

TEST(StatisticsScreenModel, ZeroTrackTimeShowsNoAverageSpeed) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    const auto points = testing::pointsWithAltitudes({100, 100});
    // Time 0 makes the average infinite with 1000 m and not a number with 0 m. Both give empty
    // text in every speed mode, while the minimum speed from the points still has text.
    for (const double distance : {1000.0, 0.0}) {
        for (const std::int64_t mode : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << distance << " m, speed mode " << mode);
            UserDefaults::setInt(mode, SettingsKey::speed);
            const auto m = StatisticsScreenModel::compute(points, distance, 0);
            EXPECT_FALSE(std::isfinite(m.averageSpeedNumber));
            EXPECT_EQ(m.averageSpeed, "");
            EXPECT_FALSE(m.minSpeed.empty());
        }
    }
}

TEST(StatisticsScreenModel, NoPointsComputeNothing) {
    ScopedSettings settings;
    // With no points, 1000 m over 100 s is not turned into an average text either.
    const auto m = StatisticsScreenModel::compute({}, 1000, 100);
    EXPECT_EQ(m.valueCount, 0);
    EXPECT_TRUE(m.averageSpeed.empty());
}

} // namespace
} // namespace velmora
