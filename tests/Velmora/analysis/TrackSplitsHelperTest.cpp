#include "Velmora/analysis/TrackSplitsHelper.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/analysis/CoursePointOrder.hpp"

#include "CoursePointFixtures.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmora {
namespace {

using testing::pointAt;
const Date kNow = Date::fromTimeIntervalSince1970(2e9);

struct Expected {
    double distance;
    double time;
    double timeElapsed;
};

// Points at 10 s intervals with the given cumulative distances (absent: no distance).
std::vector<CoursePointValues> track(const std::vector<std::optional<double>>& distances) {
    std::vector<CoursePointValues> points;
    for (std::size_t i = 0; i < distances.size(); ++i)
        points.push_back(pointAt(10.0 * static_cast<double>(i), distances[i]));
    return points;
}

TEST(TrackSplitsHelper, SplitsCloseAtTheFirstPointBeyondEachBoundary) {
    struct Case {
        const char* name;
        double splitDistance;
        std::vector<std::optional<double>> distances;
        std::vector<Expected> splits;
    };
    const std::vector<Case> cases = {
        {"shorter than S", 1000, {0, 300, 600, 999}, {}},
        // 2.5 × S: the last half split is not reported.
        {"exactly 2.5 × S", 1000, {0, 500, 1000, 1500, 2000, 2500}, {{1500, 30, 30}, {2500, 20, 50}}},
        {"2.5 × S past the boundaries",
         1000,
         {0, 600, 1100, 1700, 2100, 2500},
         {{1100, 20, 20}, {2100, 20, 40}}},
        // A point exactly on a boundary still belongs to the open split.
        {"point on the boundary", 1000, {0, 1000, 1001, 2000, 2001}, {{1001, 20, 20}, {2001, 20, 40}}},
        // One step across two boundaries closes one split; the next point closes the next at once.
        {"one step across two boundaries",
         1000,
         {0, 500, 2100, 2200, 2300},
         {{2100, 20, 20}, {2200, 10, 30}}},
        // The first point beyond S closes nothing: a split opens there and closes at the next.
        {"first distance beyond S", 1000, {1500, 1800, 2100}, {{1800, 10, 10}, {2100, 10, 20}}},
        {"points without distance take no part",
         1000,
         {0, std::nullopt, 1200, std::nullopt, 1300},
         {{1200, 20, 20}}},
        // S = 0: every point of positive distance closes the open split and opens the next.
        {"split distance 0", 0, {0, 0, 10, 20}, {{10, 20, 20}, {20, 10, 30}}},
        {"no points", 1000, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto splits =
            TrackSplitsHelper::splitsForCoursePoints(track(c.distances), c.splitDistance, kNow);
        ASSERT_EQ(splits.size(), c.splits.size());
        for (std::size_t i = 0; i < splits.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(splits[i].distance, c.splits[i].distance);
            EXPECT_DOUBLE_EQ(splits[i].time, c.splits[i].time);
            EXPECT_DOUBLE_EQ(splits[i].timeElapsed, c.splits[i].timeElapsed);
            EXPECT_DOUBLE_EQ(splits[i].startTimeElapsed, c.splits[i].timeElapsed - c.splits[i].time);
            if (c.splits[i].time != 0) {
                EXPECT_DOUBLE_EQ(splits[i].speed, c.splitDistance / c.splits[i].time);
            }
            EXPECT_EQ(splits[i].altitudeAscent, 0);
            EXPECT_EQ(splits[i].altitudeDescent, 0);
        }
    }
}

TEST(TrackSplitsHelper, SplitFieldsFromTheStartAndEndPoints) {
    auto points = track({0, 600, 1200});
    points[0].latitude = 51.5;
    points[0].longitude = -0.1;
    points[2].latitude = 51.6; // no longitude: no end location
    const auto splits = TrackSplitsHelper::splitsForCoursePoints(points, 1000, kNow);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].startDate, *points[0].date);
    EXPECT_EQ(splits[0].endDate, *points[2].date);
    EXPECT_EQ(splits[0].startLocation, (TrackSplit::Location{51.5, -0.1}));
    EXPECT_FALSE(splits[0].endLocation.has_value());

    // Without elapsed time or date the construction values stay: time, speed 0, end date the
    // moment the split was made.
    points[2].timeElapsed.reset();
    points[2].date.reset();
    points[0].date.reset();
    const auto bare = TrackSplitsHelper::splitsForCoursePoints(points, 1000, kNow);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].time, 0);
    EXPECT_EQ(bare[0].timeElapsed, 0);
    EXPECT_EQ(bare[0].speed, 0);
    EXPECT_EQ(bare[0].startDate, kNow);
    EXPECT_EQ(bare[0].endDate, kNow);
}

TEST(TrackSplitsHelper, ZeroTimeSplitsDivideAsStated) {
    auto points = track({0, 1200});
    points[1].timeElapsed = 0;
    const auto splits = TrackSplitsHelper::splitsForCoursePoints(points, 1000, kNow);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_TRUE(std::isinf(splits[0].speed));
}

TEST(TrackSplitsHelper, PointsOutOfDateOrderAreSortedFirst) {
    auto points = track({0, 600, 1100, 1700, 2100});
    std::vector<CoursePointValues> shuffled = {points[3], points[0], points[4], points[2], points[1]};
    sortCoursePointsByDate(shuffled, kNow);
    const auto splits = TrackSplitsHelper::splitsForCoursePoints(shuffled, 1000, kNow);
    ASSERT_EQ(splits.size(), 2u);
    EXPECT_DOUBLE_EQ(splits[0].distance, 1100);
    EXPECT_DOUBLE_EQ(splits[1].distance, 2100);

    // A point without a date sorts as dated now: after every earlier point.
    std::vector<CoursePointValues> undated = {points[1], points[0]};
    undated[0].date.reset();
    sortCoursePointsByDate(undated, kNow);
    EXPECT_DOUBLE_EQ(*undated[0].distance, 0);
}

TEST(TrackSplitsHelper, SplitDistanceSettingReadsAsADouble) {
    ScopedSettings settings;
    EXPECT_EQ(TrackSplitsHelper::splitDistance(), 0);
    UserDefaults::setInt(5000, SettingsKey::trackSplitDistance);
    EXPECT_EQ(TrackSplitsHelper::splitDistance(), 5000);
    UserDefaults::setDouble(1609.34400000001, SettingsKey::trackSplitDistance);
    EXPECT_EQ(TrackSplitsHelper::splitDistance(), 1609.34400000001);
}

} // namespace
} // namespace velmora
