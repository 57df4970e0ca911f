#include "Velmora/analysis/TrackSplitsHelper.hpp"
#include "support/LogCapture.hpp"

#include "Velmora/analysis/TrackDetailLoader.hpp"

#include "CoursePointFixtures.hpp"
#include "Platform/Log.hpp"
#include "StoreFixture.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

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
    TrackSplitsHelper::splitsForTrack(nullptr, [&](std::vector<TrackSplit> splits, std::optional<Error>) {
        called = true;
        EXPECT_TRUE(splits.empty());
    });
    EXPECT_TRUE(called);
}

TEST_F(TrackSplitsHelperStoreTest, StoredTrackSplitInDateOrderWithTheSettingsDistance) {
    UserDefaults::setInt(1000, SettingsKey::trackSplitDistance);
    auto track = trackWithDistances({0, 600, 1100, 1700, 2100, 2500});
    std::optional<std::vector<TrackSplit>> delivered;
    TrackSplitsHelper::splitsForTrack(
        track, [&](std::vector<TrackSplit> splits, std::optional<Error>) { delivered = std::move(splits); });
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(distancesOf(*delivered), (std::vector<double>{1100, 2100}));
    EXPECT_DOUBLE_EQ((*delivered)[1].time, 20);
    EXPECT_DOUBLE_EQ((*delivered)[1].speed, 50);

    // A track shorter than the split distance has an empty list, still delivered.
    delivered.reset();
    TrackSplitsHelper::splitsForTrack(
        trackWithDistances({0, 400, 900}),
        [&](std::vector<TrackSplit> splits, std::optional<Error>) { delivered = std::move(splits); });
    ASSERT_TRUE(delivered.has_value());
    EXPECT_TRUE(delivered->empty());
}

// Splits read the elapsed times as the track check leaves them, so they are the same whether or
// not the track has been opened (and its repairs saved) before.
TEST_F(TrackSplitsHelperStoreTest, SplitsSeeTheCheckedTrackBeforeAndAfterItIsOpened) {
    UserDefaults::setInt(1000, SettingsKey::trackSplitDistance);
    struct Case {
        const char* name;
        std::vector<std::optional<double>> elapsed;
        std::vector<double> times;
    };
    const std::vector<Case> cases = {
        // 900 is rebuilt from its date and the last point's: (10 − 40) + 40 = 10.
        {"elapsed time running backwards", {0, 900, 20, 30, 40}, {10, 20}},
        // The first point's elapsed time is dropped: the first split starts at 0.
        {"first point from a later session", {900, 10, 20, 30, 40}, {10, 20}},
        // The 8 (recorded before a pause) is not rebuilt as (10 − 40) + 30 = 0 against a point
        // without a value read as 0.
        {"a point without an elapsed time", {0, 8, std::nullopt, 20, 30}, {8, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Points 10 s apart at 0, 1100, 1500, 2200 and 2600 m: splits close at the second and
        // the fourth point.
        const std::vector<double> distances = {0, 1100, 1500, 2200, 2600};
        std::vector<CoursePointValues> points;
        for (std::size_t i = 0; i < distances.size(); ++i) {
            points.push_back(testing::pointAt(10.0 * static_cast<double>(i), distances[i]));
            points.back().timeElapsed = c.elapsed[i];
        }
        auto track = saveTrack(points, 2600, 40);
        auto splitTimes = [&] {
            std::vector<double> times;
            TrackSplitsHelper::splitsForTrack(track,
                                              [&](std::vector<TrackSplit> splits, std::optional<Error>) {
                                                  for (const auto& split : splits)
                                                      times.push_back(split.time);
                                              });
            return times;
        };
        EXPECT_EQ(splitTimes(), c.times);
        TrackDetailLoader::loadTrack(track, nullptr);
        EXPECT_EQ(splitTimes(), c.times);
    }
}

// Whatever fails, the completion is called once with the reason: a caller waiting for it never
// hangs.
TEST_F(TrackSplitsHelperStoreTest, AnUnreadableTrackCompletesWithTheReason) {
    LogCapture log;
    auto stored = trackWithDistances({0, 600, 1100, 1700});
    auto unsaved = main().insertNewObject<Track>(); // not in the store: a new context cannot see it
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Track>()> track;
        TrackSplitsHelper::ContextFactory context;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a track the store does not hold", [&] { return unsaved; }, {}, "could not be fetched"},
        {"no context to read in", [&] { return stored; }, [] { return nullptr; }, "no background context"},
        {"points that cannot be read",
         [&] {
             // Another program has damaged the store: the points' table is gone.
             auto db = SQLiteDatabase::open(home.home().library() / "Velmora.sqlite");
             EXPECT_TRUE(db && (*db)->exec("ALTER TABLE " + StoreSchema::tableName(CoursePoint::entity()) +
                                           " RENAME TO lost"));
             return stored;
         },
         {},
         "no such table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::optional<Error> reason;
        TrackSplitsHelper::splitsForTrack(
            c.track(),
            [&](std::vector<TrackSplit> splits, std::optional<Error> error) {
                ++calls;
                EXPECT_TRUE(splits.empty());
                reason = std::move(error);
            },
            c.context);
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->describe().find(c.reason), std::string::npos) << reason->describe();
    }
}

TEST_F(TrackSplitsHelperStoreTest, ComputedOnTheBackgroundQueueAndDeliveredThere) {
    SerialQueue::setDefaultMode(SerialQueue::Mode::Thread);
    UserDefaults::setInt(1000, SettingsKey::trackSplitDistance);
    auto track = trackWithDistances({0, 600, 1100, 1700, 2100, 2500});
    std::promise<std::pair<std::thread::id, std::vector<double>>> result;
    TrackSplitsHelper::splitsForTrack(track, [&](std::vector<TrackSplit> splits, std::optional<Error>) {
        result.set_value({std::this_thread::get_id(), distancesOf(splits)});
    });
    const auto [thread, distances] = result.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(distances, (std::vector<double>{1100, 2100}));
}

} // namespace
} // namespace velmora
