#include "Velmora/analysis/StatsModel.hpp"
#include "support/ScopedSettings.hpp"

#include "CoursePointFixtures.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {
namespace {

StatsModel feed(const std::vector<CoursePointValues>& points, double distance = 0, double time = 1) {
    StatsModel model;
    model.setupModelWithFirstCoursePoint(points.front(), points.back(),
                                         static_cast<std::int64_t>(points.size()));
    for (const auto& p : points)
        model.updateStatsWithCoursePoint(p);
    model.finalizeModelWithDistance(distance, time);
    return model;
}

// Whole metres from `from` to `to`, both included, in steps of 1 m.
std::vector<double> ramp(int from, int to) {
    const int step = from <= to ? 1 : -1;
    std::vector<double> values(static_cast<std::size_t>(std::abs(to - from) + 1));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = from + step * static_cast<int>(i);
    return values;
}

TEST(StatsModel, AscentAndDescentNeedSixMetresOfTheThreePointMean) {
    ScopedSettings settings;
    struct Case {
        const char* name;
        std::vector<double> altitudes;
        double ascent;
        double descent;
    };
    std::vector<double> upAndDown = ramp(0, 20);
    const std::vector<double> down = ramp(19, 0);
    upAndDown.insert(upAndDown.end(), down.begin(), down.end());
    const std::vector<Case> cases = {
        {"a 5 m bump adds nothing", {0, 5, 0}, 0, 0},
        // The mean trails the last altitude by 1 m: it reaches 6, 12 and 18 but not 24.
        {"steady climb 0..20 by 1 m", ramp(0, 20), 18, 0},
        {"steady descent 20..0 by 1 m", ramp(20, 0), 0, 18},
        // Down again the mean stops at 1 m: only 12 m of the way down reach the threshold twice.
        {"up to 20 and back to 0", upAndDown, 18, 12},
        {"one jump of 30 m", {0, 0, 0, 30, 30, 30}, 30, 0},
        {"small changes accumulate", {0, 2, 4, 6, 8}, 6, 0},
        {"noise around a level", {10, 14, 8, 13, 7, 12, 9}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatsModel m = feed(testing::pointsWithAltitudes(c.altitudes));
        EXPECT_DOUBLE_EQ(m.altitudeAscent, c.ascent);
        EXPECT_DOUBLE_EQ(m.altitudeDescent, c.descent);
    }
}

TEST(StatsModel, SmoothingWindowIsFourBelowOneHundredPoints) {
    ScopedSettings settings;
    struct Case {
        std::size_t points;
        std::int64_t period;
        double maxAltitude; // a 100 m spike in the middle, smoothed over the window
    };
    // In a track of 3 points the spike is still in the window at the end and counts raw.
    const std::vector<Case> cases = {{99, 4, 25}, {100, 20, 5}, {3, 4, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        std::vector<double> altitudes(c.points, 0.0);
        altitudes[c.points / 2] = 100;
        const StatsModel m = feed(testing::pointsWithAltitudes(altitudes));
        EXPECT_EQ(m.period, c.period);
        EXPECT_DOUBLE_EQ(m.maxAltitudeNumber, c.maxAltitude);
        EXPECT_DOUBLE_EQ(m.minAltitudeNumber, 0);
        EXPECT_TRUE(m.queue.empty());
    }
}

TEST(StatsModel, NoPointsStillChoosesTheShortWindow) {
    StatsModel m;
    m.setupModelWithFirstCoursePoint({}, {}, 0);
    EXPECT_EQ(m.period, 4);
    EXPECT_EQ(m.minAltitudeNumber, 0);
}

TEST(StatsModel, AltitudeExtremesAverageAndDeltas) {
    ScopedSettings settings;
    // Five points 10, 20, 30, 40, 50 over a window of 4: smoothed 10, 15, 20, 25, 35; the
    // window's raw 20..50 are counted again when finalising.
    const StatsModel m = feed(testing::pointsWithAltitudes({10, 20, 30, 40, 50}));
    EXPECT_DOUBLE_EQ(m.minAltitudeNumber, 10);
    EXPECT_DOUBLE_EQ(m.maxAltitudeNumber, 50);
    EXPECT_EQ(m.count, 9);
    EXPECT_DOUBLE_EQ(m.sumAltitude, 105 + 140);
    EXPECT_DOUBLE_EQ(m.avgAltitude, 245.0 / 9);
    EXPECT_DOUBLE_EQ(m.altitudeDelta, 40);
    EXPECT_DOUBLE_EQ(m.minMaxDelta, 40);
    EXPECT_DOUBLE_EQ(m.lastAltitude, 35);
}

TEST(StatsModel, SinglePointTrackCountsItsAltitudeTwice) {
    ScopedSettings settings;
    const StatsModel m = feed(testing::pointsWithAltitudes({123}));
    EXPECT_DOUBLE_EQ(m.minAltitudeNumber, 123);
    EXPECT_DOUBLE_EQ(m.maxAltitudeNumber, 123);
    EXPECT_DOUBLE_EQ(m.altitudeDelta, 0);
    EXPECT_EQ(m.count, 2);
    EXPECT_DOUBLE_EQ(m.sumAltitude, 246);
    EXPECT_DOUBLE_EQ(m.avgAltitude, 123);
}

TEST(StatsModel, AbsentAltitudesReadZero) {
    ScopedSettings settings;
    auto points = testing::pointsWithAltitudes({50, 50, 50});
    points[1].altitude.reset();
    const StatsModel m = feed(points);
    EXPECT_DOUBLE_EQ(m.minAltitudeNumber, 0);
    // Means 50, 25, 33.3: down 25 m, then up 8.3 m.
    EXPECT_DOUBLE_EQ(m.altitudeDescent, 25);
    EXPECT_DOUBLE_EQ(m.altitudeAscent, 50.0 / 3 * 2 - 25);
}

TEST(StatsModel, SpeedRangeFromAverageSpeedsStartingAtTheFirstMeasuredSpeed) {
    ScopedSettings settings;
    struct Case {
        const char* name;
        double firstSpeed;
        std::vector<double> averageSpeeds;
        double minSpeed;
        double maxSpeed;
    };
    const std::vector<Case> cases = {
        {"first measured speed lower", 1, {3, 3, 3}, 1, 3},
        {"first measured speed higher", 5, {3, 3, 3}, 3, 3},
        {"rising then falling", 0.5, {2, 4, 1}, 0.5, 4},
        // A point that raises the maximum is not checked against the minimum.
        {"first average above first speed", 2, {1, 6, 8}, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto points = testing::pointsWithAverageSpeeds(c.averageSpeeds);
        points[0].speed = c.firstSpeed;
        const StatsModel m = feed(points);
        EXPECT_DOUBLE_EQ(m.minSpeedNumber, c.minSpeed);
        EXPECT_DOUBLE_EQ(m.maxSpeedNumber, c.maxSpeed);
    }
}

TEST(StatsModel, DisplayTextsWithPaceOrSpeedTitles) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    auto points = testing::pointsWithAltitudes({100, 112, 124, 100});
    for (auto& p : points)
        p.averageSpeed = 2.5;
    points[0].speed = 2.0;

    StatsModel speed;
    speed.setupModelWithFirstCoursePoint(points.front(), points.back(), 4);
    for (const auto& p : points)
        speed.updateStatsWithCoursePoint(p);
    StatsModel pace = speed;
    pace.pace = true;
    speed.finalizeModelWithDistance(10000, 3000);
    pace.finalizeModelWithDistance(10000, 3000);

    EXPECT_EQ(speed.averageSpeedTitle, "Average Speed");
    EXPECT_EQ(speed.minSpeedTitle, "Min Speed");
    EXPECT_EQ(speed.maxSpeedTitle, "Max Speed");
    EXPECT_EQ(speed.averageSpeed, "12.0 km/h");
    EXPECT_EQ(speed.minSpeed, "7.2 km/h");
    EXPECT_EQ(speed.maxSpeed, "9.0 km/h");
    EXPECT_EQ(pace.averageSpeedTitle, "Average Pace");
    EXPECT_EQ(pace.minSpeedTitle, "Min Pace");
    EXPECT_EQ(pace.maxSpeedTitle, "Max Pace");
    EXPECT_EQ(pace.averageSpeed, "05:00 /km");
    EXPECT_EQ(pace.minSpeed, "08:20 /km");
    EXPECT_EQ(pace.maxSpeed, "06:40 /km");

    EXPECT_EQ(speed.minAltitude, "100 m");
    EXPECT_EQ(speed.maxAltitude, "124 m");
    EXPECT_EQ(speed.altitudeAscentString, "12 m");
    EXPECT_EQ(speed.altitudeDescentString, "0 m");
    EXPECT_EQ(speed.startStopDeltaAltitude, "0 m");
    EXPECT_EQ(speed.minMaxDeltaAltitude, "24 m");

    UserDefaults::setInt(0, SettingsKey::units);
    speed.updateModel();
    EXPECT_EQ(speed.maxAltitude, "407 ft");
    EXPECT_EQ(speed.averageSpeed, "7.5 mph");
}

// A track of zero time has no average speed: the text is empty, as the summary shows it, whether
// the quotient is infinite (some distance) or not a number (no distance), as speed or as pace.
TEST(StatsModel, ZeroTrackTimeShowsNoAverageSpeed) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    struct Case {
        const char* name;
        double distance;
        bool pace;
    };
    const std::vector<Case> cases = {
        {"distance over no time, as speed", 1000, false},
        {"distance over no time, as pace", 1000, true},
        {"no distance over no time, as speed", 0, false},
        {"no distance over no time, as pace", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatsModel m = feed(testing::pointsWithAltitudes({0, 0}), c.distance, 0);
        EXPECT_FALSE(std::isfinite(m.avgSpeedBase));
        m.pace = c.pace;
        m.updateModel();
        EXPECT_EQ(m.averageSpeed, "");
        EXPECT_EQ(m.averageSpeedTitle, c.pace ? "Average Pace" : "Average Speed");
        // Standing still has no pace: empty like the average, never "00:00", the fastest pace.
        EXPECT_EQ(m.maxSpeed, c.pace ? "" : "0.0 km/h");
        EXPECT_EQ(m.minSpeed, c.pace ? "" : "0.0 km/h");
    }
}

// A track that stood still at some point: its slowest speed has no pace, its fastest has one.
TEST(StatsModel, PaceBelowTheSlowestSpeedShowsNoNumber) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    struct Case {
        double metersPerSecond;
        const char* text;
    };
    const Case cases[] = {{0.0, ""}, {0.29, ""}, {0.3, "55:33 /km"}, {2.0, "08:20 /km"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metersPerSecond);
        StatsModel m = feed(testing::pointsWithAltitudes({0, 0}), 1000, 500);
        m.pace = true;
        m.minSpeedNumber = c.metersPerSecond;
        m.maxSpeedNumber = 3.0;
        m.updateModel();
        EXPECT_EQ(m.minSpeed, c.text);
        EXPECT_EQ(m.maxSpeed, "05:33 /km");
        EXPECT_EQ(m.averageSpeed, "08:20 /km");
    }
}

} // namespace
} // namespace velmora
