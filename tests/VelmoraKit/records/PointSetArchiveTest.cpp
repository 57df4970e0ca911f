/*
 * Tests PointSetArchive, which packs a track's course points and speed/altitude samples into files
 * in the home's Assets folder and unpacks such files into new points attached to another track.
 * The fixture helpers collect a track's points through the store's iteration callbacks with object
 * IDs blanked, so the point sets of two tracks can be compared by value. The tests cover a full
 * round trip through a reopened store, reading lists whose members carry the track archive's
 * classes, and failures that must insert nothing.
 */
#include "VelmoraKit/records/PointSetArchive.hpp"

#include "Platform/FileUtil.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/records/SpeedAltitudePointsObject.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

using testing::at;

class PointSetArchiveTest : public ::testing::Test {
  protected:
    // Points of different tracks have different object IDs, so each ID is blanked to let two sets
    // compare equal by their values alone.
    std::vector<CoursePointValues> coursePointsOf(const ManagedObject& owner) {
        std::vector<CoursePointValues> out;
        EXPECT_TRUE(store.main().forEachCoursePoint(owner, [&](const CoursePointValues& v) {
            out.push_back(v);
            out.back().objectID = {};
            return true;
        }));
        return out;
    }
    std::vector<SpeedAltitudePointValues> samplesOf(const ManagedObject& owner) {
        std::vector<SpeedAltitudePointValues> out;
        EXPECT_TRUE(store.main().forEachSpeedAltitudePoint(owner, [&](const SpeedAltitudePointValues& v) {
            out.push_back(v);
            out.back().objectID = {};
            return true;
        }));
        return out;
    }
    testing::StoreFixture store;
};

// makeFullTrack gives three course points and two samples with some values left absent. Packing
// and then unpacking into a fresh track must reproduce them exactly, absent values included.
TEST_F(PointSetArchiveTest, PacksIntoTheAssetsFolderAndUnpacksIntoNewPointsAbsentValuesIncluded) {
    auto source = testing::makeFullTrack(store.main());
    ASSERT_TRUE(store.main().save());
    auto coursePoints = PointSetArchive::packCoursePoints(store.main(), *source, store.homeFolder());
    ASSERT_TRUE(coursePoints) << coursePoints.error().describe();
    auto samples = PointSetArchive::packSpeedAltitudePoints(store.main(), *source, store.homeFolder());
    ASSERT_TRUE(samples) << samples.error().describe();
    // Both files go into Assets under the library and are named from the source track's unique ID
    // plus a suffix for the kind of point.
    EXPECT_EQ(coursePoints->parent_path(), store.homeFolder().library() / "Assets");
    EXPECT_EQ(coursePoints->filename(), *source->uniqueID() + ".coursePoints");
    EXPECT_EQ(samples->filename(), *source->uniqueID() + ".speedAltitudePoints");

    auto target = store.main().insertNewObject<Track>();
    auto unpacked = PointSetArchive::unpackCoursePoints(*coursePoints, store.main(), target);
    ASSERT_TRUE(unpacked) << unpacked.error().describe();
    // Unpacking returns the number of points inserted: 3 course points and, below, 2 samples.
    EXPECT_EQ(*unpacked, 3u);
    ASSERT_EQ(PointSetArchive::unpackSpeedAltitudePoints(*samples, store.main(), target).value(), 2u);
    ASSERT_TRUE(store.main().save());
    store.reopen();

    // The source is fetched again by unique ID because the earlier object belongs to the closed
    // container.
    source = store.main().objectWithUniqueID<Track>(*source->uniqueID());
    auto tracks = store.main().fetch<Track>();
    ASSERT_EQ(tracks.size(), 2u);
    // The store now holds two tracks, and the copy is whichever is not the source, since the fetch
    // order is not fixed.
    auto copy = tracks[0]->objectID() == source->objectID() ? tracks[1] : tracks[0];
    const auto copied = coursePointsOf(*copy);
    EXPECT_EQ(copied, coursePointsOf(*source));
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_FALSE(copied[2].heartRate.has_value()); // no heart rate packs and unpacks as none
    EXPECT_EQ(copied[2].glideRatio, 0.0);          // and zero stays zero
    EXPECT_EQ(samplesOf(*copy), samplesOf(*source));
}

// The stored file's list members carry the track archive's class names and must still read as
// CoursePointData. The second member has no speed.
TEST_F(PointSetArchiveTest, ReadsListsWhoseMembersCarryTheTrackArchiveClassNames) {
    auto bytes = readFileBytes(testing::testData("archive-course-points-legacy-class.bin"));
    ASSERT_TRUE(bytes);
    auto points = PointSetArchive::coursePointsFromData(*bytes);
    ASSERT_TRUE(points) << points.error().describe();
    ASSERT_EQ(points->size(), 2u);
    CoursePointData first;
    first.speed = 1.5;
    first.longitude = 7.25;
    first.latitude = 46.5;
    first.date = Date::fromTimeIntervalSinceReferenceDate(700000000.0);
    EXPECT_EQ(points->at(0), first);
    EXPECT_FALSE(points->at(1).speed.has_value());

    // The same for samples, written here by the track archive's member class.
    std::vector<SpeedAltitudePointsObject> members{SpeedAltitudePointsObject({2.0, at(0), std::nullopt})};
    // The samples are archived as a root array of SpeedAltitudePointsObject members, the track
    // archive's member class.
    auto legacy = KeyedArchiver::archivedDataWithRootArray(members);
    ASSERT_TRUE(legacy);
    auto samples = PointSetArchive::speedAltitudePointsFromData(*legacy);
    ASSERT_TRUE(samples) << samples.error().describe();
    EXPECT_EQ(samples->at(0), (SpeedAltitudePointData{2.0, at(0), std::nullopt}));
    // A list of the other kind of point is not a list of samples.
    EXPECT_FALSE(PointSetArchive::speedAltitudePointsFromData(*bytes));
}

// Each failure must come back as an error naming a file and must leave the number of stored course
// points unchanged.
TEST_F(PointSetArchiveTest, FailuresAreReturnedAndNothingIsInserted) {
    auto track = testing::makeFullTrack(store.main());
    ASSERT_TRUE(store.main().save());

    // "Assets" taken by a file: the folder cannot be made.
    { std::ofstream blocker(store.homeFolder().library() / "Assets"); }
    auto packed = PointSetArchive::packCoursePoints(store.main(), *track, store.homeFolder());
    ASSERT_FALSE(packed);
    EXPECT_NE(packed.error().file.find("Assets"), std::string::npos);
    std::filesystem::remove(store.homeFolder().library() / "Assets");

    // With the blocker removed, packing succeeds and gives real bytes to damage.
    packed = PointSetArchive::packCoursePoints(store.main(), *track, store.homeFolder());
    ASSERT_TRUE(packed);
    auto bytes = readFileBytes(*packed);
    ASSERT_TRUE(bytes);
    const auto truncated = store.homeFolder().library() / "truncated.coursePoints";
    // The copy drops the last 20 bytes, so the list cannot be read to its end.
    ASSERT_TRUE(writeFileAtomically(truncated, std::span(bytes->data(), bytes->size() - 20)));

    auto target = store.main().insertNewObject<Track>();
    // The count is taken once, and every failed unpack below must leave it as it is.
    const auto before = store.main().count(FetchRequest(CoursePoint::entity()));
    struct Case {
        const char* name;
        std::filesystem::path file;
    };
    const Case cases[] = {
        {"missing", store.homeFolder().library() / "none.coursePoints"},
        {"truncated", truncated},
        {"a colour, not a list", testing::testData("archive-color-orange-translucent.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unpacked = PointSetArchive::unpackCoursePoints(c.file, store.main(), target);
        ASSERT_FALSE(unpacked);
        EXPECT_FALSE(unpacked.error().file.empty());
        EXPECT_EQ(store.main().count(FetchRequest(CoursePoint::entity())), before);
    }
}

} // namespace
} // namespace velmora
