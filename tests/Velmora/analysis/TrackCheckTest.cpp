#include "Velmora/analysis/TrackCheck.hpp"

#include "CoursePointFixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora {
namespace {

using testing::kTrackStartSeconds;
const Date kNow = Date::fromTimeIntervalSince1970(kTrackStartSeconds + 1e6);

// Points one second apart (dates 0, 1, 2, ... s after the start) with the given elapsed times.
std::vector<CoursePointValues> withElapsed(const std::vector<std::optional<double>>& elapsed) {
    std::vector<CoursePointValues> points(elapsed.size());
    for (std::size_t i = 0; i < elapsed.size(); ++i) {
        points[i].date = Date::fromTimeIntervalSince1970(kTrackStartSeconds + static_cast<double>(i));
        points[i].timeElapsed = elapsed[i];
        points[i].distance = 100.0 + 10.0 * static_cast<double>(i);
    }
    return points;
}

std::vector<std::optional<double>> elapsedOf(const std::vector<CoursePointValues>& points) {
    std::vector<std::optional<double>> out;
    for (const auto& p : points)
        out.push_back(p.timeElapsed);
    return out;
}

TEST(TrackCheck, RepairsElapsedTimesAndTheTrackTime) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> elapsed;
        std::optional<double> trackTime;
        std::vector<std::optional<double>> repaired;
        std::vector<std::size_t> repairedPoints;
        std::optional<double> newTime;
    };
    const std::vector<Case> cases = {
        {"consistent track", {0, 1, 2, 3}, 3, {0, 1, 2, 3}, {}, std::nullopt},
        {"track time within 20 s of the span", {0, 1, 2, 30}, 15, {0, 1, 2, 30}, {}, std::nullopt},
        {"track time off by more than 20 s", {0, 1, 2, 30}, 5, {0, 1, 2, 30}, {}, 30},
        {"no span: time left alone", {5, 5, 5}, 100, {5, 5, 5}, {}, std::nullopt},
        // The first point's elapsed time from a later session is dropped; the track lasts
        // until its last point (the span, taken before the repair, is negative).
        {"first point later than the second", {500, 1, 2, 3}, 3, {std::nullopt, 1, 2, 3}, {0}, 3},
        // Walking back from the latest leading point (elapsed 10 at date 4): 50 and 40 exceed
        // their successor and are rebuilt from their dates: 10 + (2 − 4) and 10 + (1 − 4).
        {"elapsed times running backwards", {0, 40, 50, 9, 10}, 10, {0, 7, 8, 9, 10}, {1, 2}, std::nullopt},
        // Rebuilt times below 0 become 0: 0.8 + (2 − 4) and 0.8 + (1 − 4).
        {"rebuilt times clamped at 0", {0, 1, 90, 0.5, 0.8}, 1, {0, 0, 0, 0.5, 0.8}, {1, 2}, std::nullopt},
        {"two points are not repaired", {500, 1}, 1, {500, 1}, {}, std::nullopt},
        // A point without an elapsed time takes no part in the walk back: it is neither given a
        // value nor read as 0 against the point before it.
        {"point without elapsed time among good ones",
         {0, 5, std::nullopt, 15, 20},
         20,
         {0, 5, std::nullopt, 15, 20},
         {},
         std::nullopt},
        {"point without elapsed time between backward ones",
         {0, 40, std::nullopt, 9, 10},
         10,
         {0, 7, std::nullopt, 9, 10},
         {1},
         std::nullopt},
        // The walk starts from the latest leading point that has a value (9 at date 3).
        {"latest points without elapsed times",
         {0, 5, 9, std::nullopt, std::nullopt},
         9,
         {0, 5, 9, std::nullopt, std::nullopt},
         {},
         std::nullopt},
        {"walk from the latest point with a value",
         {0, 50, 9, std::nullopt},
         9,
         {0, 8, 9, std::nullopt},
         {1},
         std::nullopt},
        {"no elapsed times at all",
         {std::nullopt, std::nullopt, std::nullopt},
         0,
         {std::nullopt, std::nullopt, std::nullopt},
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto points = withElapsed(c.elapsed);
        const TrackCheck check = TrackCheck::check(points, c.trackTime, kNow);
        EXPECT_EQ(elapsedOf(points), c.repaired);
        EXPECT_EQ(check.repairedPoints, c.repairedPoints);
        EXPECT_EQ(check.newTime, c.newTime);
        EXPECT_EQ(check.changed(), !c.repairedPoints.empty() || c.newTime.has_value());
        EXPECT_DOUBLE_EQ(check.startDistance, 100);
    }
}

TEST(TrackCheck, OnlyTheFirstTwentyFivePointsAreWalked) {
    std::vector<std::optional<double>> elapsed;
    for (int i = 0; i < 40; ++i)
        elapsed.emplace_back(i);
    elapsed[10] = 1000; // within the leading points: rebuilt from its date
    elapsed[30] = 2000; // beyond them: left alone
    auto points = withElapsed(elapsed);
    const TrackCheck check = TrackCheck::check(points, 39, kNow);
    EXPECT_EQ(points[10].timeElapsed, 10);
    EXPECT_EQ(points[30].timeElapsed, 2000);
    EXPECT_EQ(check.repairedPoints, std::vector<std::size_t>{10});
}

TEST(TrackCheck, WithoutPointsNothingHappens) {
    std::vector<CoursePointValues> none;
    const TrackCheck check = TrackCheck::check(none, 100, kNow);
    EXPECT_FALSE(check.changed());
    EXPECT_EQ(check.startDistance, 0);
}

} // namespace
} // namespace velmora
