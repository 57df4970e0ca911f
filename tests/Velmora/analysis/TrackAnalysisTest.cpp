/*
 * Checks the single pass that turns a track's points into altitude, speed and heart-rate chart
 * series, colour values for the track line, and a statistics model. The graph-axis setting picks
 * elapsed seconds or distance from the start as every series' x values. The map-colour setting
 * picks which values colour the line. The speed setting, together with the track's average speed,
 * picks speed or pace units. Most cases start from the same three-point track.
 */
#include "Velmora/analysis/TrackAnalysis.hpp"
#include "support/ScopedSettings.hpp"

#include "CoursePointFixtures.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// Three points: elapsed 0.9, 10.7 and absent (date 25.5 s after the first), distances 500, 600,
// 800 m, altitudes 100, 110, 105 m, average speeds 2, 3, 4 m/s, heart rates absent, 120, 130.
std::vector<CoursePointValues> threePoints() {
    std::vector<CoursePointValues> points(3);
    const double seconds[] = {0, 10, 25.5};
    const std::optional<double> elapsed[] = {0.9, 10.7, std::nullopt};
    const double distance[] = {500, 600, 800};
    const double altitude[] = {100, 110, 105};
    const double speed[] = {2, 3, 4};
    const std::optional<double> heartRate[] = {std::nullopt, 120, 130};
    for (std::size_t i = 0; i < 3; ++i) {
        points[i].date = Date::fromTimeIntervalSince1970(testing::kTrackStartSeconds + seconds[i]);
        points[i].timeElapsed = elapsed[i];
        points[i].distance = distance[i];
        points[i].altitude = altitude[i];
        points[i].averageSpeed = speed[i];
        // Speed and average speed are equal, so the speed results match whichever field is read.
        points[i].speed = speed[i];
        points[i].heartRate = heartRate[i];
    }
    return points;
}

TEST(TrackAnalysis, FillsTheThreeSeriesAgainstTimeOrDistance) {
    ScopedSettings settings;
    struct Case {
        const char* name;
        std::int64_t axis;
        std::vector<double> x;
    };
    const std::vector<Case> cases = {
        // Elapsed times truncated; without one, whole seconds since the first point's date.
        {"time axis", 0, {0, 10, 25}},
        // Distances from the first point's distance: the axis starts at 0.
        {"distance axis", 1, {0, 100, 300}},
    };
    const auto points = threePoints();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::setInt(c.axis, SettingsKey::trackGraphAxis);
        // The second argument equals the first point's distance. The third and fourth are the
        // track distance and time: 300 m over 25 s, an average of 12 m/s.
        const auto a = TrackAnalysis::analyse(points, 500, 300, 25);
        ASSERT_TRUE(a.computed);
        EXPECT_EQ(a.distanceAxis, c.axis == 1);
        EXPECT_EQ(a.altitudeChart.chartArray.dataArray, (std::vector<double>{100, 110, 105}));
        EXPECT_EQ(a.speedChart.chartArray.dataArray, (std::vector<double>{2, 3, 4}));
        // The first point has no heart rate, so it is drawn at 0 rather than left out.
        EXPECT_EQ(a.heartRateChart.chartArray.dataArray, (std::vector<double>{0, 120, 130}));
        for (const auto* series : {&a.altitudeChart, &a.speedChart, &a.heartRateChart})
            EXPECT_EQ(series->chartArray.timeArray, c.x);
        EXPECT_FALSE(a.noChartData);
    }
}

// On a distance axis a point without a distance is left out of the series (not drawn at minus
// the start distance); it still counts for the statistics and the colour of the track line.
TEST(TrackAnalysis, PointsWithoutADistanceAreLeftOffTheDistanceAxis) {
    ScopedSettings settings;
    // Map colour 2 takes altitudes, so the colour values show that the point without a distance is
    // still used.
    UserDefaults::setInt(2, SettingsKey::trackMapColor);
    struct Case {
        const char* name;
        std::int64_t axis;
        std::vector<double> x;
        std::vector<double> altitudes;
    };
    const std::vector<Case> cases = {
        {"distance axis", 1, {0, 300}, {100, 105}},
        {"time axis", 0, {0, 10, 25}, {100, 110, 105}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::setInt(c.axis, SettingsKey::trackGraphAxis);
        auto points = threePoints();
        points[1].distance.reset();
        // On the distance axis, distances 500, absent and 800 give x values 0 and 300, with two
        // entries in every series. The time axis keeps all three points.
        const auto a = TrackAnalysis::analyse(points, 500, 300, 25);
        for (const auto* series : {&a.altitudeChart, &a.speedChart, &a.heartRateChart}) {
            EXPECT_EQ(series->chartArray.timeArray, c.x);
            EXPECT_EQ(series->chartArray.dataArray.size(), c.x.size());
        }
        EXPECT_EQ(a.altitudeChart.chartArray.dataArray, c.altitudes);
        EXPECT_DOUBLE_EQ(*a.altitudeChart.chartArray.minValue, 100);
        EXPECT_EQ(a.stats.count, 3 + 3); // three smoothed, three drained from the window
        EXPECT_EQ(a.colorValues, (std::vector<double>{100, 110, 105}));
    }
}

// A track without points has no statistics, but its series keep their keys, titles and units,
// and are marked as having nothing to show.
TEST(TrackAnalysis, TrackWithoutPointsKeepsItsSeriesLabelled) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    for (const std::int64_t axis : {0, 1}) {
        SCOPED_TRACE(axis);
        UserDefaults::setInt(axis, SettingsKey::trackGraphAxis);
        // With no points, statistics are not computed, yet the series labels still follow the
        // units and axis settings.
        const auto a = TrackAnalysis::analyse({}, 0, 300, 25);
        EXPECT_FALSE(a.computed);
        EXPECT_EQ(a.distanceAxis, axis == 1);
        EXPECT_TRUE(a.noChartData);
        EXPECT_EQ(a.speedChart.key, "speed");
        EXPECT_EQ(a.speedChart.title, "Speed");
        EXPECT_EQ(a.speedChart.units, "km/h"); // 12 m/s on average
        EXPECT_EQ(a.altitudeChart.key, "altitude");
        EXPECT_EQ(a.altitudeChart.title, "Altitude");
        EXPECT_EQ(a.altitudeChart.units, "m");
        EXPECT_EQ(a.heartRateChart.key, "heartRate");
        EXPECT_EQ(a.heartRateChart.title, "Heart Rate");
        EXPECT_TRUE(a.speedChart.chartArray.dataArray.empty());
        EXPECT_TRUE(a.stats.averageSpeed.empty());
    }
}

TEST(TrackAnalysis, SeriesTitlesKeysAndUnits) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    struct Case {
        std::int64_t speedMode;
        double distance; // over 100 s
        std::string speedUnits;
        std::string axisKey;
    };
    // Over 100 s these distances average 4, 5, 50 and 1 m/s. In mode 0 the average decides: 4 m/s
    // (under 4.47 m/s) charts pace and 5 m/s charts speed. Mode 1 charts pace even at 50 m/s, and
    // mode 2 charts speed even at 1 m/s. The axis key and the statistics pace flag follow the same
    // choice.
    const std::vector<Case> cases = {
        {0, 400, "min/km", "pace"}, // 4 m/s: below 10 mph
        {0, 500, "km/h", "speed"},  // 5 m/s
        {1, 5000, "min/km", "pace"},
        {2, 100, "km/h", "speed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speedMode << " " << c.distance);
        UserDefaults::setInt(c.speedMode, SettingsKey::speed);
        const auto a = TrackAnalysis::analyse(threePoints(), 500, c.distance, 100);
        EXPECT_EQ(a.speedChart.units, c.speedUnits);
        EXPECT_EQ(a.speedAxisKey(), c.axisKey);
        EXPECT_EQ(a.stats.pace, c.axisKey == "pace");
        EXPECT_EQ(a.speedChart.key, "speed");
        EXPECT_EQ(a.speedChart.title, "Speed");
        EXPECT_EQ(a.altitudeChart.key, "altitude");
        EXPECT_EQ(a.altitudeChart.units, "m");
        EXPECT_EQ(a.heartRateChart.key, "heartRate");
        EXPECT_EQ(a.heartRateChart.title, "Heart Rate");
    }
}

TEST(TrackAnalysis, ColourValuesByMapColourSetting) {
    ScopedSettings settings;
    struct Case {
        std::int64_t mapColor;
        std::vector<double> values;
    };
    // Mode 0 gives no colour values. Modes 1 and 3 both give 2, 3, 4, and mode 2 gives the
    // altitudes.
    const std::vector<Case> cases = {{0, {}}, {1, {2, 3, 4}}, {2, {100, 110, 105}}, {3, {2, 3, 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapColor);
        UserDefaults::setInt(c.mapColor, SettingsKey::trackMapColor);
        EXPECT_EQ(TrackAnalysis::analyse(threePoints(), 500, 300, 25).colorValues, c.values);
    }
}

TEST(TrackAnalysis, NoDataWhenAltitudesAndAverageSpeedsSumToZero) {
    ScopedSettings settings;
    auto points = threePoints();
    // With every altitude absent and every average speed 0, both sums are 0.
    for (auto& p : points) {
        p.altitude.reset();
        p.averageSpeed = 0;
    }
    EXPECT_TRUE(TrackAnalysis::analyse(points, 500, 300, 25).noChartData);
    points[1].altitude = 5;
    points[2].altitude = -5; // sums to 0 as well
    EXPECT_TRUE(TrackAnalysis::analyse(points, 500, 300, 25).noChartData);
    // A non-zero average-speed sum alone is enough for chart data, even though the altitudes still
    // sum to 0.
    points[2].averageSpeed = 1;
    EXPECT_FALSE(TrackAnalysis::analyse(points, 500, 300, 25).noChartData);
}

TEST(TrackAnalysis, StatisticsFedInTheSamePass) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    const auto a = TrackAnalysis::analyse(threePoints(), 500, 300, 25);
    // Three points use the short window of 4. The altitude delta is the last altitude of 105 less
    // the first of 100.
    EXPECT_EQ(a.stats.period, 4);
    EXPECT_DOUBLE_EQ(a.stats.altitudeDelta, 5);
    EXPECT_DOUBLE_EQ(a.stats.maxSpeedNumber, 4);
    // 300 m over 25 s, shown with units 1 as 12 × 3.6 = 43.2 km/h. 4 is the largest of the point
    // speeds.
    EXPECT_DOUBLE_EQ(a.stats.avgSpeedBase, 12);
    EXPECT_EQ(a.stats.averageSpeed, "43.2 km/h");

    // An empty point list is not computed, even with a distance and a time given.
    EXPECT_FALSE(TrackAnalysis::analyse({}, 0, 300, 25).computed);
}

} // namespace
} // namespace velmora
