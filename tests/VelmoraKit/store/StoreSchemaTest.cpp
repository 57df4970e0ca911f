/*
 * Checks how PersistentContainer opens store files that were written directly with SQLite from an
 * earlier build's SQL dump. A store of the first layout must open as version 1 with its values,
 * relations and point order intact. Columns, indexes and tables an older layout lacks are added
 * without losing data. A table the store recorded and then lost makes the open fail without
 * writing anything. The date-ordered read of a track's points must be served by an index. Tests
 * reset the container before editing or reopening the file, so only one container has it open at a
 * time.
 */
#include "VelmoraKit/store/StoreSchema.hpp"
#include "Platform/FileUtil.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class StoreSchemaTest : public ::testing::Test {
  protected:
    // A store file made from an SQL text (a dump of a store written by an earlier build).
    void writeStore(const std::string& sql) {
        // SQLite creates the store file but not the folder it sits in.
        std::filesystem::create_directories(file().parent_path());
        auto db = SQLiteDatabase::open(file());
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->exec(sql));
    }
    // A missing fixture is recorded as a failure and gives an empty text, because ASSERT cannot be
    // used in a function that returns a value.
    std::string fixture() {
        auto text = readFileText(testing::testData("store-v1-track-points-waypoint.sql"));
        EXPECT_TRUE(text);
        return text ? *text : std::string();
    }
    std::filesystem::path file() const { return home.home().library() / "Velmora.sqlite"; }
    // Each call builds a new container on the same file and returns its view context; the error
    // description is streamed only when loading failed.
    StoreContext& open() {
        container = std::make_unique<PersistentContainer>("Velmora", file(), RunLoop::main());
        auto status = container->loadPersistentStores();
        EXPECT_TRUE(status) << (status ? "" : status.error().describe());
        return *container->viewContext();
    }

    testing::ManualTime time; // now is 2023-11-14, after every date of the fixture
    testing::TempHome home;
    std::unique_ptr<PersistentContainer> container;
};

TEST_F(StoreSchemaTest, AStoreOfTheFirstLayoutOpensWithEverythingInPlace) {
    writeStore(fixture());
    auto& context = open();
    EXPECT_EQ(container->persistentStore()->openedVersion(), 1);

    auto track = context.objectWithUniqueID<Track>("6E0C2F7B-5A4D-4E8B-9C61-2D1F0A3B4C5D");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->name(), "Grosse Scheidegg");
    EXPECT_EQ(track->notes(), "windy at the top");
    EXPECT_EQ(track->date(), Date::fromTimeIntervalSince1970(1688198400.5));
    EXPECT_EQ(track->type(), "Cycling");
    EXPECT_EQ(track->distance(), 12345.5);
    EXPECT_FALSE(track->calories().has_value());
    EXPECT_EQ(track->valueForKey("color"), Value(Value::Data{1, 2}));
    EXPECT_EQ(track->onMap(), true);
    EXPECT_EQ(track->addedToiCloud(), false);
    EXPECT_EQ(track->favorite(), std::string());
    ASSERT_NE(track->trackFolder(), nullptr);
    EXPECT_EQ(track->trackFolder()->name(), "Alps 2023");
    EXPECT_EQ(track->speedAltitudePointsCount(), 1);
    ASSERT_EQ(track->tags().size(), 1u);
    EXPECT_EQ(track->tags()[0]->name(), "pass");

    std::vector<std::int64_t> order;
    std::vector<std::optional<double>> heartRates;
    ASSERT_TRUE(context.forEachCoursePoint(*track, [&](const CoursePointValues& v) {
        order.push_back(v.objectID.primaryKey);
        heartRates.push_back(v.heartRate);
        return true;
    }));
    // Points come in date order, not in primary-key order: the fixture's point 2 is the earliest.
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 1, 3}));
    // Only point 2 has a heart rate in the fixture; the others read as empty rather than zero.
    EXPECT_EQ(heartRates, (std::vector<std::optional<double>>{131.0, std::nullopt, std::nullopt}));

    auto waypoints = context.fetch<Waypoint>();
    ASSERT_EQ(waypoints.size(), 1u);
    EXPECT_EQ(waypoints[0]->position(), 2);
    ASSERT_NE(waypoints[0]->group(), nullptr);
    EXPECT_EQ(waypoints[0]->group()->name(), "Huts");

    // Identifiers carry on above the highest one the store ever handed out.
    EXPECT_EQ(context.insertNewObject<Track>()->objectID().primaryKey, 8);
    // The fixture holds course points up to key 3, so the next new point gets 4.
    EXPECT_EQ(context.insertNewObject<CoursePoint>()->objectID().primaryKey, 4);
}

// The fixture is changed to look like an older layout: one Track column, the CoursePoint_track
// index and the MapSet table are removed. Opening must add all three back while keeping the track.
// Values written to the added column and table must survive a close and reopen, and the index must
// exist in the file afterwards.
TEST_F(StoreSchemaTest, WhatAnOlderLayoutLacksIsAddedAndItsDataKept) {
    writeStore(fixture() + R"(
        ALTER TABLE "Track" DROP COLUMN "mapImageName";
        DROP INDEX "CoursePoint_track";
        DROP TABLE "MapSet";)");
    {
        auto& context = open();
        auto track = context.fetch<Track>().at(0);
        EXPECT_EQ(track->name(), "Grosse Scheidegg");
        EXPECT_FALSE(track->mapImageName().has_value());
        track->setMapImageName(std::string("map.png"));
        context.insertNewObject<MapSet>()->setName(std::string("Summer"));
        ASSERT_TRUE(context.save());
    }
    // Closes the first container before the second one opens the same file.
    container.reset();
    auto& context = open();
    EXPECT_EQ(context.fetch<Track>().at(0)->mapImageName(), "map.png");
    EXPECT_EQ(context.count(FetchRequest(MapSet::entity())), 1);
    auto db = SQLiteDatabase::open(file());
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)
                  ->queryInteger("SELECT COUNT(*) FROM sqlite_master WHERE name = 'CoursePoint_track'")
                  ->value_or(0),
              1);
}

// A table the store recorded as made and no longer has was lost: opening refuses the store and
// makes nothing in it. A table an older build never made (no record of it) is a migration.
TEST_F(StoreSchemaTest, ALostTableIsDamageWhileATableNeverMadeIsAdded) {
    writeStore(fixture());
    // Opening once lets the store record every table it made; both tables are then dropped, but
    // only Tag's record is deleted.
    open();
    container.reset();
    {
        auto db = SQLiteDatabase::open(file());
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->exec(R"(DROP TABLE "MapSet"; DROP TABLE "Tag";
                                   DELETE FROM "velmora_schema_tables" WHERE "name" = 'Tag')"));
    }
    container = std::make_unique<PersistentContainer>("Velmora", file(), RunLoop::main());
    const auto refused = container->loadPersistentStores();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("the store is damaged: its table MapSet is missing"),
              std::string::npos)
        << refused.error().message;
    container.reset();
    auto db = SQLiteDatabase::open(file());
    ASSERT_TRUE(db);
    // A failed query gives -1, so it cannot be confused with a table count of 0.
    const auto tables = [&](const char* name) {
        return (*db)
            ->queryInteger(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'")
            ->value_or(-1);
    };
    EXPECT_EQ(tables("MapSet"), 0);
    EXPECT_EQ(tables("Tag"), 0); // the refused open wrote nothing
    // The refused open kept the existing data: the fixture's single track is still there.
    EXPECT_EQ((*db)->queryInteger("SELECT COUNT(*) FROM \"Track\"")->value_or(0), 1);

    // With the lost table's record gone too, the store is one an older build made: both come.
    ASSERT_TRUE((*db)->exec(R"(DELETE FROM "velmora_schema_tables" WHERE "name" = 'MapSet')"));
    // With neither record present, both tables count as never made and are created, so the open
    // succeeds with an empty Tag table.
    auto& context = open();
    EXPECT_EQ(context.count(FetchRequest(Tag::entity())), 0);
    EXPECT_EQ(tables("MapSet"), 1);
    EXPECT_EQ(tables("Tag"), 1);
}

// For each owner link, the plan's detail text (column 3 of EXPLAIN QUERY PLAN) must name the
// CoursePoint_<link> index. It must also have no TEMP B-TREE step, which is what SQLite shows when
// it sorts the rows for ORDER BY itself.
TEST_F(StoreSchemaTest, ATracksPointsComeInDateOrderStraightFromTheIndex) {
    open();
    auto db = SQLiteDatabase::open(file());
    ASSERT_TRUE(db);
    // The query plan of the streaming read: an index search, and no sorting pass over the points.
    for (const char* link : {"track", "currentTrack", "importedTrack"}) {
        SCOPED_TRACE(link);
        auto plan = SQLiteStatement::prepare(
            **db,
            std::string("EXPLAIN QUERY PLAN SELECT \"pk\", \"latitude\" FROM \"CoursePoint\" WHERE \"") +
                link + "\" = ?1 AND \"date\" <= ?2 ORDER BY \"date\"");
        ASSERT_TRUE(plan);
        std::string details;
        while (*(*plan)->step())
            details += (*plan)->textColumn(3) + "\n";
        EXPECT_NE(details.find(std::string("USING INDEX CoursePoint_") + link), std::string::npos) << details;
        EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
    }
}

} // namespace
} // namespace velmora
