/*
 * Checks TrackSummary::summaryForTracks on saved tracks. The summary is handed to the given run
 * loop, so it arrives only once that loop runs.
 */
#include "Velmora/analysis/TrackSummary.hpp"

#include "StoreFixture.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

class TrackSummaryStoreTest : public testing::AnalysisStoreTest {};

TEST_F(TrackSummaryStoreTest, ComputedInTheBackgroundAndHandedToTheMainLoop) {
    UserDefaults::setInt(1, SettingsKey::units);
    auto first = saveTrack({}, 10000, 3600);
    first->setDate(Date::fromTimeIntervalSince1970(1717200000.0));
    // Time 0: counted in the totals but skipped for average speed.
    auto second = saveTrack({}, 500, 0);
    second->setDate(Date::fromTimeIntervalSince1970(1717372800.0));
    ASSERT_TRUE(main().save());

    std::optional<TrackSummary> summary;
    TrackSummary::summaryForTracks(
        {first, second}, [&](TrackSummary s) { summary = std::move(s); }, RunLoop::main());
    EXPECT_FALSE(summary.has_value()); // not before the main loop runs
    manualTime.loop().runUntilIdle();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->trackCount, 2);
    EXPECT_EQ(summary->skippedTracks, 1);
    ASSERT_EQ(summary->rows.size(), 7u);
    EXPECT_EQ(summary->rows[0].value, "2024-06-01 - 2024-06-03");
    // 10000 + 500 m gives 10.5 km. The speed row uses only the first track: 10000 m in 3600 s is
    // 10.0 km/h.
    EXPECT_EQ(summary->rows[4].value, "10.5 km");
    EXPECT_EQ(summary->rows[6].value, "10.0 km/h");
}

} // namespace
} // namespace velmora
