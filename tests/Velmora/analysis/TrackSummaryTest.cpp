/*
 * Checks TrackSummary::compute on plain entries of date, distance and time. The tests cover the
 * seven titled rows, how the totals treat absent values, and how the average speed skips tracks
 * with no finite speed.
 */
#include "Velmora/analysis/TrackSummary.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

const Date kJune1 = Date::fromTimeIntervalSince1970(1717200000.0); // 2024-06-01 00:00:00 UTC
const Date kJune3 = Date::fromTimeIntervalSince1970(1717372800.0); // 2024-06-03

std::vector<std::string> values(const TrackSummary& s) {
    std::vector<std::string> out;
    for (const auto& row : s.rows)
        out.push_back(row.value);
    return out;
}

TEST(TrackSummary, RowsInOrder) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    const std::vector<TrackSummaryEntry> tracks = {
        {kJune1, 10000, 3600},
        {kJune3, 5000, 1800},
    };
    const TrackSummary s = TrackSummary::compute(tracks);
    std::vector<std::string> titles;
    for (const auto& row : s.rows)
        titles.push_back(row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Dates", "Track Count", "Total Time", "Average Time",
                                                "Total Distance", "Average Distance", "Average Speed"}));
    // 3600 + 1800 s is 01:30:00, and half of it is 45:00; 15000 m is 15.0 km, and its half is 7.5
    // km.
    EXPECT_EQ(values(s), (std::vector<std::string>{"2024-06-01 - 2024-06-03", "2", "01:30:00", "45:00",
                                                   "15.0 km", "7.5 km", "10.0 km/h"}));
}

TEST(TrackSummary, AverageSpeedSkipsTracksWithoutAFiniteSpeed) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    struct Case {
        const char* name;
        std::vector<TrackSummaryEntry> tracks;
        std::int64_t skipped;
        std::string averageSpeed;
    };
    // Average speed is the mean of per-track speeds, not total distance over total time: 1000 /
    // 100 = 10 m/s and 1000 / 1000 = 1 m/s give 36 and 3.6 km/h, mean 19.8. When every track is
    // skipped the value is empty.
    const std::vector<Case> cases = {
        {"a track of time 0", {{kJune1, 10000, 3600}, {kJune3, 500, 0}}, 1, "10.0 km/h"},
        {"a track of no distance and time 0", {{kJune1, 0, 0}, {kJune3, 2000, 720}}, 1, "10.0 km/h"},
        {"a track without time", {{kJune1, 3000, std::nullopt}, {kJune3, 2000, 720}}, 1, "10.0 km/h"},
        {"speeds averaged per track", {{kJune1, 1000, 100}, {kJune3, 1000, 1000}}, 0, "19.8 km/h"},
        {"no track counts", {{kJune1, 1000, 0}}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackSummary s = TrackSummary::compute(c.tracks);
        EXPECT_EQ(s.skippedTracks, c.skipped);
        EXPECT_EQ(s.rows.back().value, c.averageSpeed);
    }
}

TEST(TrackSummary, TotalsCountAbsentValuesAsZero) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    const std::vector<TrackSummaryEntry> tracks = {{std::nullopt, 2000, std::nullopt},
                                                   {kJune3, std::nullopt, 60}};
    // The formatter replaces the date text; the missing first date leaves the left side of the
    // range empty.
    const TrackSummary s = TrackSummary::compute(tracks, [](Date) { return std::string("day"); });
    EXPECT_DOUBLE_EQ(s.totalDistance, 2000);
    EXPECT_DOUBLE_EQ(s.totalTime, 60);
    EXPECT_EQ(s.rows.front().value, " - day");
    // Average time is 60 / 2 = 30 s, so the track without a time still counts in the divisor.
    EXPECT_EQ(s.rows[3].value, "00:30");
}

TEST(TrackSummary, EmptyListHasNoRows) {
    ScopedSettings settings;
    // An empty list gives no rows at all, not rows of zeros.
    EXPECT_TRUE(TrackSummary::compute({}).rows.empty());
}

} // namespace
} // namespace velmora
