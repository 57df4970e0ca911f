#include "Velmora/analysis/TrackSplitsHelper.hpp"
#include "support/LogCapture.hpp"

#include "CoursePointFixtures.hpp"
#include "Platform/Log.hpp"
#include "StoreFixture.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace velmora {
namespace {

class TrackSplitsHelperStoreTest : public testing::AnalysisStoreTest {
  protected:
    // Points at 10 s intervals, stored in reverse order.
    std::shared_ptr<Track> trackWithDistances(const std::vector<double>& distances) {
        std::vector<CoursePointValues> points;
        for (std::size_t i = distances.size(); i-- > 0;)
            points.push_back(testing::pointAt(10.0 * static_cast<double>(i), distances[i]));
        return saveTrack(points, distances.empty() ? 0 : distances.back(),
                         10.0 * static_cast<double>(distances.size()));
    }
};

std::vector<double> distancesOf(const std::vector<TrackSplit>& splits) {
    std::vector<double> out;
    for (const auto& s : splits)
        out.push_back(s.distance);
    return out;
}

TEST_F(TrackSplitsHelperStoreTest, NoTrackDeliversNoSplitsAtOnce) {
    bool called = false;
    TrackSplitsHelper::splitsForTrack(nullptr, [&](std::vector<TrackSplit> splits) {
        called = true;
        EXPECT_TRUE(splits.empty());
    });
    EXPECT_TRUE(called);
}

TEST_F(TrackSplitsHelperStoreTest, StoredTrackSplitInDateOrderWithTheSettingsDistance) {
    UserDefaults::setInt(1000, SettingsKey::trackSplitDistance);
    auto track = trackWithDistances({0, 600, 1100, 1700, 2100, 2500});
    std::optional<std::vector<TrackSplit>> delivered;
    TrackSplitsHelper::splitsForTrack(track,
                                      [&](std::vector<TrackSplit> splits) { delivered = std::move(splits); });
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(distancesOf(*delivered), (std::vector<double>{1100, 2100}));
    EXPECT_DOUBLE_EQ((*delivered)[1].time, 20);
    EXPECT_DOUBLE_EQ((*delivered)[1].speed, 50);

    // A track shorter than the split distance has an empty list, still delivered.
    delivered.reset();
    TrackSplitsHelper::splitsForTrack(trackWithDistances({0, 400, 900}),
                                      [&](std::vector<TrackSplit> splits) { delivered = std::move(splits); });
    ASSERT_TRUE(delivered.has_value());
    EXPECT_TRUE(delivered->empty());
}

TEST_F(TrackSplitsHelperStoreTest, UnreadableTrackIsLoggedAndNothingDelivered) {
    LogCapture log;
    auto unsaved = main().insertNewObject<Track>(); // not in the store: a new context cannot see it
    bool called = false;
    TrackSplitsHelper::splitsForTrack(unsaved, [&](std::vector<TrackSplit>) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(log.contains("could not be fetched"));
}

TEST_F(TrackSplitsHelperStoreTest, ComputedOnTheBackgroundQueueAndDeliveredThere) {
    SerialQueue::setDefaultMode(SerialQueue::Mode::Thread);
    UserDefaults::setInt(1000, SettingsKey::trackSplitDistance);
    auto track = trackWithDistances({0, 600, 1100, 1700, 2100, 2500});
    std::promise<std::pair<std::thread::id, std::vector<double>>> result;
    TrackSplitsHelper::splitsForTrack(track, [&](std::vector<TrackSplit> splits) {
        result.set_value({std::this_thread::get_id(), distancesOf(splits)});
    });
    const auto [thread, distances] = result.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(distances, (std::vector<double>{1100, 2100}));
}

} // namespace
} // namespace velmora
