/*
 * Checks that PointAltitudeWriter, opened on the container's persistent store, can write course
 * point altitudes while the view context is still iterating that track's points, and that the
 * values survive closing and reopening the store. SetUp opens a PersistentContainer on a temporary
 * home, and `open()` is called again after the container is reset to reload from the file.
 */
#include "VelmoraKit/store/PointAltitudeWriter.hpp"

#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class PointAltitudeWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { open(); }
    void open() {
        container = std::make_unique<PersistentContainer>("Velmora", home.home().library() / "Velmora.sqlite",
                                                          RunLoop::main());
        ASSERT_TRUE(container->loadPersistentStores());
    }
    StoreContext& main() { return *container->viewContext(); }

    // Collects each course point's altitude in the order forEachCoursePoint visits them; an unset
    // altitude stays nullopt.
    std::vector<std::optional<double>> altitudesOf(const ManagedObject& track) {
        std::vector<std::optional<double>> out;
        EXPECT_TRUE(main().forEachCoursePoint(track, [&](const CoursePointValues& v) {
            out.push_back(v.altitude);
            return true;
        }));
        return out;
    }

    testing::ManualTime time;
    testing::TempHome home;
    std::unique_ptr<PersistentContainer> container;
};

TEST_F(PointAltitudeWriterTest, AltitudesWrittenWhileTheTrackIsReadLandInTheStore) {
    auto track = main().insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    for (int i = 0; i < 5; ++i) {
        auto point = main().insertNewObject<CoursePoint>();
        point->setDate(Date::fromTimeIntervalSince1970(1'700'000'000 + i));
        point->setTrack(track);
    }
    ASSERT_TRUE(main().save());
    const auto trackID = track->objectID();

    auto writer = PointAltitudeWriter::open(container->persistentStore());
    ASSERT_TRUE(writer) << writer.error().describe();
    // As the altitude completion does: each batch is written while the track's points are still
    // being read on the context's own connection.
    std::vector<PointAltitudeWriter::Altitude> batch;
    // Altitudes count up from 100, so the five points expect 100 to 104.
    double altitude = 100;
    ASSERT_TRUE(main().forEachCoursePoint(*track, [&](const CoursePointValues& v) {
        batch.push_back({v.objectID.primaryKey, altitude++});
        // Writing every two points gives two full batches inside the loop and leaves the fifth
        // point for the batch below.
        if (batch.size() == 2) {
            EXPECT_TRUE((*writer)->setAltitudes(batch));
            batch.clear();
        }
        return true;
    }));
    // A point deleted meanwhile is passed over; the others of its batch are written.
    batch.push_back({trackID.primaryKey + 1'000'000, 7.0});
    EXPECT_TRUE((*writer)->setAltitudes(batch));
    // An empty batch is accepted too.
    EXPECT_TRUE((*writer)->setAltitudes({}));

    // Writer, track and container are all released before reopening, so the check reads only what
    // reached the file.
    writer->reset();
    track.reset();
    container.reset();
    open();
    auto again = main().existingObjectWithID(trackID);
    ASSERT_TRUE(again);
    EXPECT_EQ(altitudesOf(*again), (std::vector<std::optional<double>>{100, 101, 102, 103, 104}));
}

} // namespace
} // namespace velmora
