/*
 * Drives TrackDetailLoader::loadTrack against a store fixture and checks what it repairs, saves,
 * uploads and computes. Tracks are saved with saveTrack and loaded once. They are then read back
 * after reopen(), so the expectations come from what reached the store and not from objects still
 * in memory. RecordingUploader keeps every updateObjects call, so a test can assert that a repair
 * queues one upload and that a consistent track queues none. The last test compares the loader's
 * single pass over shuffled stored points with TrackCheck::check and TrackAnalysis::analyse run on
 * the points in order.
 */
#include "Velmora/analysis/TrackDetailLoader.hpp"

#include "CoursePointFixtures.hpp"
#include "StoreFixture.hpp"
#include "Velmora/analysis/CoursePointOrder.hpp"
#include "Velmora/analysis/StatisticsScreenModel.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmora {
namespace {

// Records what would go to the cloud record database.
class RecordingUploader final : public CloudUploader {
  public:
    struct Call {
        std::vector<std::shared_ptr<ManagedObject>> objects;
        bool subentities, parentEntities, subentityAssets;
    };
    void updateObjects(const std::shared_ptr<ManagedObjectContext>&,
                       const std::vector<std::shared_ptr<ManagedObject>>& objects, bool subentities,
                       bool parentEntities, bool subentityAssets) override {
        calls.push_back({objects, subentities, parentEntities, subentityAssets});
    }
    std::vector<Call> calls;
};

// Each test gets a fresh uploader through the cloud member; inside a loop of cases the calls are
// cleared by hand instead.
class TrackDetailLoaderTest : public testing::AnalysisStoreTest {
  protected:
    TrackDetailLoader::Loaded load(const std::shared_ptr<Track>& track) {
        return TrackDetailLoader::loadTrack(track, cloud);
    }

    // Points one second apart with the given elapsed times.
    static std::vector<CoursePointValues> withElapsed(const std::vector<std::optional<double>>& elapsed) {
        // Point i gets elapsed[i] as its elapsed time, distance 10·i, altitude 100 + i and average
        // speed 2; a std::nullopt entry leaves that point without an elapsed time.
        std::vector<CoursePointValues> points(elapsed.size());
        for (std::size_t i = 0; i < elapsed.size(); ++i) {
            points[i] = testing::pointAt(static_cast<double>(i), 10.0 * static_cast<double>(i));
            points[i].timeElapsed = elapsed[i];
            points[i].altitude = 100.0 + static_cast<double>(i);
            points[i].averageSpeed = 2.0;
        }
        return points;
    }

    // The elapsed times of a track's points as a fresh start of the program reads them.
    std::vector<std::optional<double>> storedElapsed(const std::string& uniqueID) {
        // Reopening first makes the values come from the saved store, so a repair made only in
        // memory would show up as a mismatch here.
        reopen();
        auto track = main().objectWithUniqueID<Track>(uniqueID);
        std::vector<std::optional<double>> out;
        // The visitor returns true to keep going; a false result from forEachCoursePoint would
        // mean the points could not be read.
        EXPECT_TRUE(main().forEachCoursePoint(*track, [&](const CoursePointValues& v) {
            out.push_back(v.timeElapsed);
            return true;
        }));
        return out;
    }

    std::shared_ptr<RecordingUploader> cloud = std::make_shared<RecordingUploader>();
};

TEST_F(TrackDetailLoaderTest, RepairsAreSavedAndTheTrackQueuedForUpload) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> elapsed;
        double time;
        std::vector<std::optional<double>> stored;
        double storedTime;
    };
    // In the backwards case the rebuilt values match date offsets from the last point: 10 + (1 −
    // 4) = 7 and 10 + (2 − 4) = 8. The later-session case drops the 500 to no value. The last case
    // raises the stored track time from 150 to the final elapsed 200.
    const std::vector<Case> cases = {
        {"first point from a later session", {500, 1, 2, 3}, 3, {std::nullopt, 1, 2, 3}, 3},
        {"elapsed times running backwards", {0, 40, 50, 9, 10}, 10, {0, 7, 8, 9, 10}, 10},
        {"track time off by more than 20 s", {0, 100, 200}, 150, {0, 100, 200}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud->calls.clear();
        auto track = saveTrack(withElapsed(c.elapsed), 1000, c.time);
        const std::string uniqueID = *track->uniqueID();
        const auto loaded = load(track);
        EXPECT_TRUE(loaded.check.changed());
        // The track goes to the cloud with its points and their files, not its folder.
        ASSERT_EQ(cloud->calls.size(), 1u);
        EXPECT_EQ(cloud->calls[0].objects, std::vector<std::shared_ptr<ManagedObject>>{track});
        EXPECT_TRUE(cloud->calls[0].subentities);
        EXPECT_FALSE(cloud->calls[0].parentEntities);
        EXPECT_TRUE(cloud->calls[0].subentityAssets);
        // No pending changes after loading: the repairs were saved, not left in the context.
        EXPECT_FALSE(main().hasChanges());
        // The average uses the repaired time, for example 1000 / 200 = 5 in the third case, not
        // 1000 / 150.
        EXPECT_DOUBLE_EQ(loaded.analysis.stats.avgSpeedBase, 1000 / c.storedTime);
        // Drops the test's handle and the upload record before the reopen, so the check below
        // reads through the store alone.
        track.reset();
        cloud->calls.clear();
        EXPECT_EQ(storedElapsed(uniqueID), c.stored);
        EXPECT_EQ(main().objectWithUniqueID<Track>(uniqueID)->time(), c.storedTime);
    }
}

TEST_F(TrackDetailLoaderTest, ConsistentTrackIsNeitherSavedNorQueued) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> elapsed;
        double time;
    };
    // In both cases the track time equals the last elapsed value, so no time repair is due.
    const std::vector<Case> cases = {
        {"elapsed times in order", {0, 1, 2, 3}, 3},
        // The point without a value is not read as 0, so the 5 before it stays.
        {"a point without an elapsed time", {0, 5, std::nullopt, 15, 20}, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = saveTrack(withElapsed(c.elapsed), 40, c.time);
        const std::string uniqueID = *track->uniqueID();
        const auto loaded = load(track);
        // changed() false means neither the points nor the track time were touched, so nothing is
        // saved or queued.
        EXPECT_FALSE(loaded.check.changed());
        EXPECT_TRUE(cloud->calls.empty());
        EXPECT_EQ(loaded.coursePointCount, static_cast<std::int64_t>(c.elapsed.size()));
        EXPECT_TRUE(loaded.analysis.computed);
        track.reset();
        // The stored values, the absent one included, equal the input exactly.
        EXPECT_EQ(storedElapsed(uniqueID), c.elapsed);
    }
}

TEST_F(TrackDetailLoaderTest, TrackWithoutPointsComputesNothing) {
    auto track = saveTrack({}, 1000, 100);
    const auto loaded = load(track);
    EXPECT_FALSE(loaded.analysis.computed);
    // Even with nothing computed, the speed chart keeps its key.
    EXPECT_EQ(loaded.analysis.speedChart.key, "speed");
    EXPECT_TRUE(loaded.analysis.noChartData);
    EXPECT_EQ(loaded.check.startDistance, 0);
    EXPECT_TRUE(cloud->calls.empty());
    // A null track gives the same not-computed result.
    EXPECT_FALSE(load(nullptr).analysis.computed);
}

// The one streamed pass gives what the check and the plain pass give over the sorted points,
// for a track stored out of order, with a repair among its leading points and more than 100
// points (the long smoothing window).
TEST_F(TrackDetailLoaderTest, StreamedPassMatchesThePlainPasses) {
    // Units setting 1 holds for both the loader and the plain passes, so their numbers are
    // comparable.
    UserDefaults::setInt(1, SettingsKey::units);
    std::vector<CoursePointValues> points;
    // 150 points 2 s apart, with distances from 120 m in 5 m steps. The last point is at 865 m, so
    // the track distance is 745 = 865 − 120 and its time is 298 = 149 × 2.
    for (int i = 0; i < 150; ++i) {
        CoursePointValues p = testing::pointAt(i * 2.0, 5.0 * i + 120);
        p.timeElapsed = i * 2.0;
        p.altitude = 300 + 40 * std::sin(i / 9.0) + (i % 7);
        p.averageSpeed = 2 + (i % 11) * 0.25;
        p.speed = 1 + (i % 5);
        p.heartRate = 100 + i % 40;
        points.push_back(p);
    }
    // A leading point with a far too large elapsed time, which the loader must rebuild as 12, its
    // date offset 6 × 2.
    points[6].timeElapsed = 5000;
    points[149].altitude.reset();
    std::vector<CoursePointValues> shuffled;
    // 37 shares no factor with 150, so (i × 37) mod 150 visits every index once: a permutation
    // that is stored out of date order.
    for (std::size_t i = 0; i < points.size(); ++i)
        shuffled.push_back(points[(i * 37) % points.size()]);
    auto track = saveTrack(shuffled, 745, 298);

    auto expectedPoints = points;
    // The reference check and analysis run on expectedPoints, a copy still in date order, with
    // start distance 120.
    const TrackCheck expectedCheck = TrackCheck::check(expectedPoints, 298, manualTime.clock().now());
    const TrackAnalysis expected = TrackAnalysis::analyse(expectedPoints, 120, 745, 298);
    const auto loaded = load(track);

    EXPECT_EQ(loaded.check.repairedPoints, expectedCheck.repairedPoints);
    EXPECT_EQ(loaded.check.repairedPoints, std::vector<std::size_t>{6});
    EXPECT_EQ(loaded.check.startDistance, 120);
    const auto& s = loaded.analysis.stats;
    EXPECT_EQ(s.period, 20);
    EXPECT_DOUBLE_EQ(s.altitudeAscent, expected.stats.altitudeAscent);
    EXPECT_DOUBLE_EQ(s.altitudeDescent, expected.stats.altitudeDescent);
    EXPECT_DOUBLE_EQ(s.avgAltitude, expected.stats.avgAltitude);
    // −300 is 0 minus the first altitude, 300 + 40·sin 0 + 0; the last point has no altitude.
    EXPECT_DOUBLE_EQ(s.altitudeDelta, -300);
    EXPECT_DOUBLE_EQ(s.minSpeedNumber, expected.stats.minSpeedNumber);
    EXPECT_DOUBLE_EQ(s.maxSpeedNumber, expected.stats.maxSpeedNumber);
    EXPECT_EQ(s.maxAltitude, expected.stats.maxAltitude);
    EXPECT_EQ(loaded.analysis.altitudeChart.chartArray.dataArray,
              expected.altitudeChart.chartArray.dataArray);
    EXPECT_EQ(loaded.analysis.speedChart.chartArray.timeArray, expected.speedChart.chartArray.timeArray);
    EXPECT_EQ(loaded.analysis.speedChart.chartArray.timeArray[6], 12); // the repaired elapsed time
    EXPECT_EQ(loaded.analysis.heartRateChart.chartArray.sumValue,
              expected.heartRateChart.chartArray.sumValue);

    sortCoursePointsByDate(points, manualTime.clock().now());
    // The statistics screen built from the stored track must agree with the one built from the
    // plain points.
    const auto screen = StatisticsScreenModel::computeForTrack(track);
    const auto plainScreen = StatisticsScreenModel::compute(expectedPoints, 745, 298);
    EXPECT_DOUBLE_EQ(screen.altitudeAscentNumber, plainScreen.altitudeAscentNumber);
    EXPECT_DOUBLE_EQ(screen.altitudeDescentNumber, plainScreen.altitudeDescentNumber);
    EXPECT_DOUBLE_EQ(screen.averageAltitudeNumber, plainScreen.averageAltitudeNumber);
    EXPECT_DOUBLE_EQ(screen.startStopDeltaNumber, -300);
    EXPECT_EQ(screen.maxSpeed, plainScreen.maxSpeed);
}

} // namespace
} // namespace velmora
