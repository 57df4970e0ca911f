#include "VelmoraKit/store/PointBatchWriter.hpp"

#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The stored columns of a course point in the order of CoursePointValues, date first.
constexpr std::array<const char*, 16> kCourseColumns{
    "date",        "latitude",     "longitude",  "altitude",    "horizontalAccuracy", "verticalAccuracy",
    "speed",       "averageSpeed", "course",     "trueHeading", "magneticHeading",    "headingAccuracy",
    "timeElapsed", "distance",     "glideRatio", "heartRate"};

std::array<std::optional<double>*, 16> fieldsOf(CoursePointValues& p) {
    return {nullptr,        &p.latitude,           &p.longitude,
            &p.altitude,    &p.horizontalAccuracy, &p.verticalAccuracy,
            &p.speed,       &p.averageSpeed,       &p.course,
            &p.trueHeading, &p.magneticHeading,    &p.headingAccuracy,
            &p.timeElapsed, &p.distance,           &p.glideRatio,
            &p.heartRate};
}

// Point `i` of a mix of shapes: every value, none, a few, and runs of one shape long enough to
// fill the writer's many-row statements, broken by points of other shapes.
CoursePointValues pointOfShape(int i) {
    CoursePointValues p;
    const int shape = i < 40 ? 0 : i < 45 ? i % 4 : i < 80 ? 1 : (i * 7) % 5;
    auto fields = fieldsOf(p);
    const double base = 1000.0 + i;
    if (shape != 2) p.date = Date::fromTimeIntervalSince1970(1.7e9 + i * 1.5);
    for (std::size_t f = 1; f < fields.size(); ++f) {
        const bool present =
            shape == 0 || (shape == 1 && f <= 3) || (shape == 3 && f % 3 == 0) || (shape == 4 && f == 13);
        if (present) *fields[f] = base + static_cast<double>(f) / 7.0;
    }
    // Values that look like integers are stored as such by SQLite and must come back the same.
    if (shape == 0) p.altitude = -12.0;
    return p;
}

class PointBatchWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        container = std::make_unique<PersistentContainer>("Velmora", storeFile(), RunLoop::main());
        ASSERT_TRUE(container->loadPersistentStores());
    }
    void TearDown() override { SerialQueue::setDefaultMode(SerialQueue::Mode::Thread); }
    std::filesystem::path storeFile() const { return home.home().library() / "Velmora.sqlite"; }
    StoreContext& main() { return *container->viewContext(); }

    // Every stored course point of `owner`, by identifier, as values read straight from the file.
    std::vector<CoursePointValues> storedPoints(std::int64_t owner) {
        auto db = SQLiteDatabase::open(storeFile(), SQLiteDatabase::Mode::ReadOnly);
        EXPECT_TRUE(db);
        std::string sql = "SELECT ";
        for (std::size_t c = 0; c < kCourseColumns.size(); ++c)
            sql += std::string(c ? ", " : "") + "\"" + kCourseColumns[c] + "\"";
        sql += " FROM \"CoursePoint\" WHERE \"track\" = ?1 ORDER BY \"pk\"";
        auto statement = SQLiteStatement::prepare(**db, sql);
        EXPECT_TRUE(statement);
        EXPECT_TRUE((*statement)->bindInteger(1, owner));
        std::vector<CoursePointValues> points;
        while (true) {
            auto row = (*statement)->step();
            EXPECT_TRUE(row);
            if (!row || !*row) break;
            CoursePointValues p;
            if (auto date = (*statement)->optionalDouble(0)) p.date = Date::fromTimeIntervalSince1970(*date);
            auto fields = fieldsOf(p);
            for (int c = 1; c < static_cast<int>(fields.size()); ++c)
                *fields[static_cast<std::size_t>(c)] = (*statement)->optionalDouble(c);
            points.push_back(p);
        }
        return points;
    }
    std::int64_t count(const std::string& sql) {
        auto db = SQLiteDatabase::open(storeFile(), SQLiteDatabase::Mode::ReadOnly);
        EXPECT_TRUE(db);
        return (*db)->queryInteger(sql)->value_or(-1);
    }

    testing::ManualTime time;
    testing::TempHome home;
    std::unique_ptr<PersistentContainer> container;
};

TEST_F(PointBatchWriterTest, PointsOfEveryShapeAreStoredWithExactlyTheirValues) {
    // Batch sizes that end transactions inside a many-row statement, at its end, and never.
    for (std::size_t batchSize : {std::size_t{7}, std::size_t{16}, PointBatchWriter::kDefaultBatchSize}) {
        SCOPED_TRACE("batch size " + std::to_string(batchSize));
        auto track = main().insertNewObject<Track>();
        track->setUniqueID(makeUniqueID());
        const auto key = track->objectID().primaryKey;
        auto writer = PointBatchWriter::open(container->persistentStore(), Track::entity(), key, batchSize);
        ASSERT_TRUE(writer);
        std::vector<CoursePointValues> written;
        std::uint64_t progressed = 0;
        (*writer)->setProgress([&](std::uint64_t n) { progressed = n; });
        for (int i = 0; i < 103; ++i) {
            written.push_back(pointOfShape(i));
            ASSERT_TRUE((*writer)->add(written.back()));
            if (i % 10 == 0) {
                SpeedAltitudePointValues sample;
                sample.date = Date::fromTimeIntervalSince1970(1.7e9 + i);
                if (i % 20 == 0) sample.altitude = 400.25 + i;
                ASSERT_TRUE((*writer)->add(sample));
            }
        }
        // As readers do: the last batch ends before the owner is saved.
        ASSERT_TRUE((*writer)->flush());
        ASSERT_TRUE(main().save());
        ASSERT_TRUE((*writer)->commit(key));
        EXPECT_EQ(progressed, 103u + 11u);

        const auto stored = storedPoints(key);
        ASSERT_EQ(stored.size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE("point " + std::to_string(i));
            CoursePointValues expected = written[i];
            expected.objectID = {};
            EXPECT_EQ(stored[i], expected);
        }
        const auto owner = std::to_string(key);
        EXPECT_EQ(count("SELECT COUNT(*) FROM \"SpeedAltitudePoint\" WHERE \"track\" = " + owner), 11);
        EXPECT_EQ(count("SELECT COUNT(\"altitude\") FROM \"SpeedAltitudePoint\" WHERE \"track\" = " + owner),
                  6);
        EXPECT_EQ(count("SELECT COUNT(*) FROM \"velmora_unfinished_points\""), 0);
    }
}

TEST_F(PointBatchWriterTest, AbandoningLeavesNoPointEvenOfThoseNotYetWritten) {
    auto track = main().insertNewObject<Track>();
    const auto key = track->objectID().primaryKey;
    // Whole batches reach the file, the last few points wait for a full statement.
    auto writer = PointBatchWriter::open(container->persistentStore(), Track::entity(), key, 20);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE((*writer)->add(pointOfShape(i)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"CoursePoint\""), 40);
    ASSERT_TRUE((*writer)->abandon());
    // The writer can be dropped afterwards without writing what it held.
    writer->reset();
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"CoursePoint\""), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"velmora_unfinished_points\""), 0);
}

// Every command opens the store, and each opening removes what imports killed halfway left. An
// import still running holds its lock: another opening (a listing in a second process) must leave
// its points alone, however many batches it has written, and the import ends whole.
TEST_F(PointBatchWriterTest, AnOpeningDuringAnImportKeepsItsPointsAndRemovesOnlyDeadOnes) {
    auto track = main().insertNewObject<Track>();
    track->setName("live");
    const auto key = track->objectID().primaryKey;
    // An import whose process ended without finishing: its writer goes without commit or
    // abandon, as a killed process's would, leaving its mark and its points.
    auto deadTrack = main().insertNewObject<Track>();
    const auto deadKey = deadTrack->objectID().primaryKey;
    main().deleteObject(deadTrack);
    {
        auto dead = PointBatchWriter::open(container->persistentStore(), Track::entity(), deadKey, 10);
        ASSERT_TRUE(dead);
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE((*dead)->add(pointOfShape(i)));
    }
    // Whole batches only: the openings below run on this thread and cannot wait for an open one.
    auto live = PointBatchWriter::open(container->persistentStore(), Track::entity(), key, 20);
    ASSERT_TRUE(live);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE((*live)->add(pointOfShape(i)));
    const std::string ofDead =
        "SELECT COUNT(*) FROM \"CoursePoint\" WHERE \"track\" = " + std::to_string(deadKey);
    const std::string ofLive =
        "SELECT COUNT(*) FROM \"CoursePoint\" WHERE \"track\" = " + std::to_string(key);
    ASSERT_EQ(count(ofDead), 30);

    for (int round = 0; round < 3; ++round) {
        PersistentContainer other("Velmora", storeFile(), RunLoop::main());
        ASSERT_TRUE(other.loadPersistentStores());
        EXPECT_EQ(count(ofLive), 40) << "round " << round;
        EXPECT_EQ(count(ofDead), 0) << "round " << round;
    }
    for (int i = 40; i < 70; ++i)
        ASSERT_TRUE((*live)->add(pointOfShape(i)));
    ASSERT_TRUE((*live)->flush());
    ASSERT_TRUE(main().save());
    ASSERT_TRUE((*live)->commit(key));
    live->reset();

    PersistentContainer after("Velmora", storeFile(), RunLoop::main());
    ASSERT_TRUE(after.loadPersistentStores());
    const auto stored = storedPoints(key);
    ASSERT_EQ(stored.size(), 70u);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(stored[static_cast<std::size_t>(i)].latitude, pointOfShape(i).latitude) << "point " << i;
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"velmora_unfinished_points\""), 0);
    EXPECT_FALSE(std::filesystem::exists(PersistentStore::importLockFile(storeFile(), "Track", key)));
}

} // namespace
} // namespace velmora
