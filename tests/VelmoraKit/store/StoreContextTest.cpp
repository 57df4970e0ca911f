/*
 * Checks the store context against its SQLite file across saves, reopenings, background contexts
 * and a second container on the same file. The fixture sets the default queue mode to Inline
 * before opening the container and restores Thread mode afterwards. reopen() destroys the
 * container before opening a new one, so values checked after it come from the file. Course points
 * are checked through forEachCoursePoint, which hands over plain values in date order.
 * fileContents reads every table over its own connection, so a failed save can be compared with
 * the file as it was before.
 */
#include "Platform/Log.hpp"
#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <future>
#include <set>

namespace velmora {
namespace {

// Fixed offset from the epoch; at(0.25) also checks that fractional seconds survive storage.
Date at(double seconds) { return Date::fromTimeIntervalSince1970(1'700'000'000 + seconds); }

class StoreContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs before open() so the container is created under Inline mode; TearDown resets Thread
        // mode, so the test that switches to Thread cannot affect the others.
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        open();
    }
    void TearDown() override { SerialQueue::setDefaultMode(SerialQueue::Mode::Thread); }
    void open() {
        // Every container in a test points at the same file in the temporary home, which is what
        // lets reopen() and a second container see saved data.
        container = std::make_unique<PersistentContainer>("Velmora", storeFile(), RunLoop::main());
        ASSERT_TRUE(container->loadPersistentStores());
    }
    // Drops every context and opens the file again, as the next start of the program would.
    void reopen() {
        // The old container goes first, so its contexts and connection are closed before the file
        // is opened again.
        container.reset();
        open();
    }
    std::filesystem::path storeFile() const { return home.home().library() / "Velmora.sqlite"; }
    StoreContext& main() { return *container->viewContext(); }

    // Builds an unsaved track; each point's distance is its index, and a nullopt entry leaves that
    // point's date absent.
    std::shared_ptr<Track> trackWithPoints(const std::vector<std::optional<double>>& seconds) {
        auto track = main().insertNewObject<Track>();
        track->setUniqueID(makeUniqueID());
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            auto point = main().insertNewObject<CoursePoint>();
            if (seconds[i]) point->setDate(at(*seconds[i]));
            point->setDistance(static_cast<double>(i));
            point->setTrack(track);
        }
        return track;
    }
    // The `distance` values of the track's points in streaming order (each point's distance is
    // its insertion index).
    std::vector<double> streamed(ManagedObjectContext& context, const ManagedObject& owner) {
        std::vector<double> order;
        // Returning true asks for the next point; -1 would show a point whose distance is missing.
        auto status = context.forEachCoursePoint(owner, [&](const CoursePointValues& v) {
            order.push_back(v.distance.value_or(-1));
            return true;
        });
        EXPECT_TRUE(status) << (status ? "" : status.error().describe());
        return order;
    }

    testing::ManualTime time;
    testing::TempHome home;
    std::unique_ptr<PersistentContainer> container;
};

// Uses zero, false, an empty string, empty data and a negative number, which must all come back as
// values and not as absent.
TEST_F(StoreContextTest, EveryKindOfValueComesBackFromTheFileAndAbsentStaysAbsent) {
    std::string uniqueID = makeUniqueID();
    {
        auto track = main().insertNewObject<Track>();
        track->setUniqueID(uniqueID);
        track->setName(std::string("Col du Galibier"));
        track->setDate(at(0.25));
        track->setDistance(0.0); // zero, not absent
        track->setOnMap(false);
        track->setColor(Color{0.1, 0.2, 0.3, 1.0});
        // An empty string is a stored value and must not read back as absent.
        track->setFavorite(std::string());
        auto picture = main().insertNewObject<Picture>();
        picture->setImage(Value::Data{0x89, 'P', 'N', 'G'});
        // Empty data, as opposed to imageReference, which is never set and must stay absent.
        picture->setThumbnail(Value::Data{});
        auto segment = main().insertNewObject<TrackSegment>();
        segment->setPosition(-7);
        segment->setTrack(track);
        ASSERT_TRUE(main().save());
    }
    // Without reopening, the checks could be met by objects still cached in memory rather than by
    // the file.
    reopen();
    auto track = main().objectWithUniqueID<Track>(uniqueID);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->name(), "Col du Galibier");
    EXPECT_EQ(track->date(), at(0.25));
    EXPECT_EQ(track->distance(), 0.0);
    // Never set, so absent after the round trip, while distance 0.0 stays present.
    EXPECT_FALSE(track->time().has_value());
    EXPECT_EQ(track->onMap(), false);
    EXPECT_FALSE(track->addedToiCloud().has_value());
    EXPECT_EQ(track->color(), (Color{0.1, 0.2, 0.3, 1.0}));
    EXPECT_EQ(track->favorite(), std::string());
    auto pictures = main().fetch<Picture>();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->image(), (Value::Data{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(pictures[0]->thumbnail(), Value::Data{});
    EXPECT_FALSE(pictures[0]->imageReference().has_value());
    auto segments = track->trackSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]->position(), -7);
    EXPECT_EQ(segments[0]->track(), track);
}

TEST_F(StoreContextTest, PointsStreamInDateOrderWithUndatedPointsAtTheMomentOfReading) {
    // Dates relative to "now" (the manual clock stands at at(0)); the point without a date reads
    // as dated now: after every past point, before every future one.
    auto track = trackWithPoints({30.0, -20.0, std::nullopt, -5.0, 10.0});
    ASSERT_TRUE(main().save());
    // Trace: dates 30, -20, none, -5, 10 for indices 0 to 4; the undated point counts as 0, giving
    // -20(1), -5(3), 0(2), 10(4), 30(0).
    EXPECT_EQ(streamed(main(), *track), (std::vector<double>{1, 3, 2, 4, 0}));

    // Unsaved changes of the context are part of the order: a new point, a moved point and a
    // deleted point.
    auto extra = main().insertNewObject<CoursePoint>();
    extra->setDate(at(-10));
    extra->setDistance(5);
    extra->setTrack(track);
    auto points = main().fetch<CoursePoint>(Predicate::equal("distance", Value(4.0)));
    ASSERT_EQ(points.size(), 1u);
    points[0]->setDate(at(40));
    main().deleteObject(main().fetch<CoursePoint>(Predicate::equal("distance", Value(1.0))).at(0));
    EXPECT_EQ(streamed(main(), *track), (std::vector<double>{5, 3, 2, 0, 4}));

    // Stopping early stops.
    int visited = 0;
    // The callback returns false on its second call (visited becomes 2), so exactly two points are
    // visited.
    ASSERT_TRUE(main().forEachCoursePoint(*track, [&](const CoursePointValues&) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

TEST_F(StoreContextTest, FetchesSeeUnsavedInsertsUpdatesAndDeletes) {
    for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
        auto w = main().insertNewObject<Waypoint>();
        w->setName(std::string(name));
        w->setOnMap(true);
    }
    ASSERT_TRUE(main().save());
    // Sorting by name makes all[0] Alpha and all[1] Bravo below.
    const FetchRequest onMap(Waypoint::entity(), Predicate::equal("onMap", Value(true)),
                             {SortDescriptor{"name", true, SortDescriptor::Comparison::Plain}});
    auto all = main().fetch(onMap);
    ASSERT_EQ(all.size(), 3u);
    std::static_pointer_cast<Waypoint>(all[0])->setOnMap(false); // Alpha leaves
    main().deleteObject(all[1]);                                 // Bravo goes
    auto delta = main().insertNewObject<Waypoint>();             // Delta comes
    delta->setName(std::string("Delta"));
    delta->setOnMap(true);

    std::vector<std::string> names;
    // The second fetch must see Alpha's change, Bravo's deletion and the unsaved Delta without a
    // save.
    for (const auto& w : main().fetch(onMap))
        names.push_back(std::static_pointer_cast<Waypoint>(w)->name().value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"Charlie", "Delta"}));
    EXPECT_EQ(main().count(onMap), 2);
    ASSERT_TRUE(main().save());
    EXPECT_EQ(main().count(onMap), 2);
    // Nothing is left to roll back after the save, so the counts after reopening still show the
    // saved state: two on the map and three waypoints in all.
    main().rollback();
    reopen();
    EXPECT_EQ(main().count(onMap), 2);
    EXPECT_EQ(main().count(FetchRequest(Waypoint::entity())), 3);
}

TEST_F(StoreContextTest, AFetchWithAnUnknownKeyFailsAndIsLogged) {
    LogCapture log;
    // A key that is not an attribute name, containing SQL text.
    FetchRequest request(Track::entity(), Predicate::equal("name) OR 1=1 --", Value("x")));
    auto result = main().executeFetchRequest(request);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("unknown key"), std::string::npos);
    // fetch and count give empty and zero where executeFetchRequest gives an error; the failure
    // shows up only in the log.
    EXPECT_TRUE(main().fetch(request).empty());
    EXPECT_EQ(main().count(request), 0);
    EXPECT_TRUE(log.contains("unknown key"));
}

TEST_F(StoreContextTest, OneToOneLinksMoveFromTheirPreviousHolder) {
    auto waypoint = main().insertNewObject<Waypoint>();
    auto first = main().insertNewObject<TrackPoint>();
    auto second = main().insertNewObject<TrackPoint>();
    waypoint->setTrackPoint(first);
    EXPECT_EQ(first->waypoint(), waypoint);
    // Setting a new track point also clears the back link of the one before it.
    waypoint->setTrackPoint(second);
    EXPECT_EQ(waypoint->trackPoint(), second);
    EXPECT_EQ(first->waypoint(), nullptr);
    ASSERT_TRUE(main().save());
    reopen();
    auto stored = main().fetch<Waypoint>();
    ASSERT_EQ(stored.size(), 1u);
    // Objects after reopening are new instances, so identity is compared through objectIDs.
    EXPECT_EQ(stored[0]->trackPoint()->objectID(), second->objectID());
}

TEST_F(StoreContextTest, DeletingATrackDeletesWhatItOwnsAndUnlinksTheRest) {
    auto track = trackWithPoints({1, 2, 3});
    auto folder = main().insertNewObject<TrackFolder>();
    track->setTrackFolder(folder);
    auto tag = main().insertNewObject<Tag>();
    tag->setTrack(track);
    auto trackPoint = main().insertNewObject<TrackPoint>();
    trackPoint->setTrack(track);
    auto pointTag = main().insertNewObject<Tag>(); // owned by the track point, two levels down
    pointTag->setTrackPoint(trackPoint);
    auto overlay = main().insertNewObject<Overlay>();
    overlay->setTrack(track);
    // A point that also belongs to the current recording survives, unlinked from the track.
    auto current = main().insertNewObject<CurrentTrack>();
    auto shared = main().insertNewObject<CoursePoint>();
    shared->setTrack(track);
    shared->setCurrentTrack(current);
    ASSERT_TRUE(main().save());

    main().deleteObject(track);
    ASSERT_TRUE(main().save());
    struct Case {
        const EntityDescription& entity;
        std::int64_t remaining;
    };
    // Expected remains: the track, its tag, the track point with its own tag, and two of the three
    // points all go; the point shared with the recording, the overlay and the folder stay.
    const Case cases[] = {{Track::entity(), 0},      {CoursePoint::entity(), 1}, {Tag::entity(), 0},
                          {TrackPoint::entity(), 0}, {Overlay::entity(), 1},     {TrackFolder::entity(), 1}};
    // Pass 0 counts from the live context, pass 1 after reopening, so both the context and the
    // file must agree.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.entity.name() + (pass ? " after reopening" : ""));
            EXPECT_EQ(main().count(FetchRequest(c.entity)), c.remaining);
        }
        if (pass == 0) {
            // The survivors' links to the deleted track are cleared in memory too, while the
            // shared point's link to the recording stays.
            EXPECT_EQ(overlay->track(), nullptr);
            EXPECT_EQ(shared->track(), nullptr);
            EXPECT_EQ(shared->currentTrack(), current);
            reopen();
        }
    }
    EXPECT_EQ(main().fetch<Overlay>().at(0)->track(), nullptr);
}

TEST_F(StoreContextTest, IdentifiersAreNeverHandedOutTwice) {
    auto a = main().insertNewObject<Waypoint>();
    auto b = main().insertNewObject<Waypoint>();
    ASSERT_TRUE(main().save());
    // b was inserted last; the check assumes that makes its key the highest so far.
    const auto highest = b->objectID().primaryKey;
    main().deleteObject(b);
    ASSERT_TRUE(main().save());
    reopen();
    auto c = main().insertNewObject<Waypoint>();
    // The deleted highest key is not reused, even after the file is reopened.
    EXPECT_GT(c->objectID().primaryKey, highest);
    EXPECT_NE(c->objectID(), a->objectID());
}

// Two containers on one file stand for two processes: nothing of one is known to the other.
TEST_F(StoreContextTest, TwoProcessesOnOneStoreNeverTakeTheSameIdentifier) {
    auto other = std::make_unique<PersistentContainer>("Velmora", storeFile(), RunLoop::main());
    ASSERT_TRUE(other->loadPersistentStores());
    // A bulk writer of the first holds the store's write lock while both hand out identifiers:
    // taking a range must not wait for it.
    auto writer = PointBatchWriter::openStandIn(container->persistentStore(), Track::entity(), 1000);
    ASSERT_TRUE(writer);
    CoursePointValues point;
    point.latitude = 47.0;
    ASSERT_TRUE((*writer)->add(point));

    std::set<std::int64_t> seen;
    std::vector<std::shared_ptr<Waypoint>> mine, theirs;
    for (int i = 0; i < 100; ++i) {
        mine.push_back(main().insertNewObject<Waypoint>());
        theirs.push_back(other->viewContext()->insertNewObject<Waypoint>());
        // std::set::insert returns false for a duplicate, so all 200 keys from both containers
        // must differ.
        EXPECT_TRUE(seen.insert(mine.back()->objectID().primaryKey).second);
        EXPECT_TRUE(seen.insert(theirs.back()->objectID().primaryKey).second);
    }
    // The writer is flushed and abandoned before either context saves.
    ASSERT_TRUE((*writer)->flush());
    ASSERT_TRUE((*writer)->abandon());
    auto saved = other->viewContext()->save();
    ASSERT_TRUE(saved) << saved.error().describe();
    saved = main().save();
    ASSERT_TRUE(saved) << saved.error().describe();
    reopen();
    // 100 waypoints from each container.
    EXPECT_EQ(main().count(FetchRequest(Waypoint::entity())), 200);
}

TEST_F(StoreContextTest, ASaveOfABackgroundContextReachesTheMainContextWhichKeepsItsOwnChanges) {
    auto waypoint = main().insertNewObject<Waypoint>();
    waypoint->setUniqueID(makeUniqueID());
    waypoint->setName(std::string("Hut"));
    waypoint->setNotes(std::string("water"));
    ASSERT_TRUE(main().save());

    // This change stays unsaved on the main context while the background copy is edited.
    waypoint->setName(std::string("Hut (main)")); // unsaved on the main context
    auto background = container->newBackgroundContext();
    background->performAndWait([&] {
        // The copy is found by uniqueID, so it is a separate object in the background context.
        auto copy = background->objectWithUniqueID<Waypoint>(*waypoint->uniqueID());
        ASSERT_NE(copy, nullptr);
        copy->setName(std::string("Hut (background)"));
        copy->setNotes(std::string("spring"));
        ASSERT_TRUE(background->save());
    });
    // Without this the checks below would run before the background save reaches the main context.
    time.loop().runUntilIdle(); // the merge runs on the main loop
    EXPECT_EQ(waypoint->notes(), "spring");
    // Notes were untouched on main and take the merged value; the name keeps main's unsaved edit.
    EXPECT_EQ(waypoint->name(), "Hut (main)");

    // Saving the main context: the name changed in the store meanwhile, and the main context's
    // rule lets the store's value win; untouched properties keep theirs.
    ASSERT_TRUE(main().save());
    EXPECT_EQ(waypoint->name(), "Hut (background)");
    reopen();
    auto stored = main().fetch<Waypoint>().at(0);
    EXPECT_EQ(stored->name(), "Hut (background)");
    EXPECT_EQ(stored->notes(), "spring");
}

TEST_F(StoreContextTest, ABackgroundContextWritesItsOwnValuesOverTheStores) {
    auto waypoint = main().insertNewObject<Waypoint>();
    waypoint->setName(std::string("Pass"));
    ASSERT_TRUE(main().save());
    auto background = container->newBackgroundContext();
    // With merging off, main's save below does not reach the copy before the background saves.
    background->setAutomaticallyMergesChangesFromParent(false);
    auto copy = std::static_pointer_cast<Waypoint>(background->existingObjectWithID(waypoint->objectID()));
    ASSERT_NE(copy, nullptr);
    copy->setName(std::string("Pass (background)"));
    waypoint->setName(std::string("Pass (main)"));
    ASSERT_TRUE(main().save());
    // Saved last, the background value replaces main's "Pass (main)" in the file.
    ASSERT_TRUE(background->save());
    reopen();
    EXPECT_EQ(main().fetch<Waypoint>().at(0)->name(), "Pass (background)");
}

TEST_F(StoreContextTest, TakingBackADeleteThatWasSavedBringsTheObjectBackWithItsIdentifier) {
    main().setUndoManager(std::make_unique<UndoManager>(RunLoop::main(), 10));
    auto track = main().insertNewObject<Track>();
    track->setName(std::string("Coast"));
    ASSERT_TRUE(main().save());
    time.loop().runUntilIdle();
    main().deleteObject(track);
    ASSERT_TRUE(main().save());
    EXPECT_EQ(main().count(FetchRequest(Track::entity())), 0);
    time.loop().runUntilIdle();
    // The undo takes back the saved delete, so the track is an insert again and the next save
    // writes it with the objectID it had before.
    main().undoManager()->undo();
    EXPECT_TRUE(track->isInserted());
    ASSERT_TRUE(main().save());
    reopen();
    auto tracks = main().fetch<Track>();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->objectID(), track->objectID());
    EXPECT_EQ(tracks[0]->name(), "Coast");
}

TEST_F(StoreContextTest, ReleasingAnObjectDropsItsUnsavedChangesAndReadsTheStoreAgain) {
    auto track = main().insertNewObject<Track>();
    track->setName(std::string("Saved"));
    ASSERT_TRUE(main().save());
    track->setName(std::string("Unsaved"));
    // With false, the unsaved name is discarded and the track turns into a fault.
    main().refreshObject(*track, false);
    EXPECT_TRUE(track->isFault());
    EXPECT_FALSE(main().hasChanges());
    // Reading the fault loads the saved value again.
    EXPECT_EQ(track->name(), "Saved");
}

TEST_F(StoreContextTest, StreamingPointsKeepsNoObjects) {
    // Smaller here; the benchmark measures the full size and its memory.
    auto track = main().insertNewObject<Track>();
    for (int i = 0; i < 20'000; ++i) {
        auto point = main().insertNewObject<CoursePoint>();
        // Dates fall as i rises, so streaming in date order reverses the insertion order.
        point->setDate(at(20'000 - i));
        point->setTrack(track);
        // Saves after 5000, 10000, 15000 and 20000 points, so every point is saved by the end of
        // the loop.
        if (i % 5000 == 4999) {
            ASSERT_TRUE(main().save());
        }
    }
    // Few objects stay registered after the saves, and streaming must not add more.
    EXPECT_LT(main().registeredObjectCount(), 10u);
    // Below every point's date; the earliest is at(1).
    Date previous = at(-1);
    std::size_t count = 0;
    bool ordered = true;
    ASSERT_TRUE(main().forEachCoursePoint(*track, [&](const CoursePointValues& v) {
        ordered = ordered && previous <= *v.date;
        previous = *v.date;
        ++count;
        return true;
    }));
    EXPECT_TRUE(ordered);
    EXPECT_EQ(count, 20'000u);
    EXPECT_EQ(track->coursePointsCount(), 20'000);
    EXPECT_LT(main().registeredObjectCount(), 10u);
}

TEST_F(StoreContextTest, BatchDeletesGoStraightToTheStoreWithWhatTheObjectsOwn) {
    auto a = trackWithPoints({1, 2});
    a->setOnMap(true);
    auto b = trackWithPoints({3});
    ASSERT_TRUE(main().save());
    // Only track a is on the map; the delete also removes its two points and leaves b and b's
    // point.
    auto deleted = main().executeBatchDelete(Track::entity(), Predicate::equal("onMap", Value(true)));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 1);
    EXPECT_EQ(main().count(FetchRequest(CoursePoint::entity())), 1);
    EXPECT_EQ(main().count(FetchRequest(Track::entity())), 1);
}

TEST_F(StoreContextTest, ABackgroundContextOnItsOwnThreadSavesWhileTheMainContextReads) {
    // Only this test runs the background context on a thread of its own.
    SerialQueue::setDefaultMode(SerialQueue::Mode::Thread);
    auto track = trackWithPoints({1, 2, 3});
    ASSERT_TRUE(main().save());
    const auto trackID = track->objectID();

    std::promise<void> saved;
    auto background = container->newBackgroundContext("points writer");
    // The task holds the last reference: the context ends on its own thread when the task is done.
    background->perform([background, trackID, &saved]() mutable {
        auto owner = background->existingObjectWithID(trackID);
        for (int i = 0; i < 2000; ++i) {
            auto point = background->insertNewObject<CoursePoint>();
            point->setDate(at(100 + i));
            point->setTrack(std::static_pointer_cast<Track>(owner));
            // Four saves of 500 points each.
            if (i % 500 == 499) {
                EXPECT_TRUE(background->save());
            }
        }
        background.reset();
        saved.set_value();
    });
    background.reset();
    // Meanwhile the main context keeps reading the track.
    auto done = saved.get_future();
    do {
        std::size_t count = 0;
        // The callback always returns true, so every point is counted.
        ASSERT_TRUE(main().forEachCoursePoint(*track, [&](const CoursePointValues&) { return ++count > 0; }));
        EXPECT_GE(count, 3u);
        // Each save shows up as a whole, so the count is always 3 plus a multiple of 500.
        EXPECT_EQ((count - 3) % 500, 0u); // whole saves only
    } while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    // The merge into the main context runs on the main loop before the total is checked.
    time.loop().runUntilIdle();
    EXPECT_EQ(track->coursePointsCount(), 2003);
}

// Every row of every table of the file, read over a connection of its own: what the next start
// of the program would find.
std::string fileContents(const std::filesystem::path& file) {
    // A connection separate from any container, so only what reached the file is seen.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    auto each = [db](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        while (sqlite3_step(statement) == SQLITE_ROW)
            row(statement);
        sqlite3_finalize(statement);
    };
    auto text = [](sqlite3_stmt* statement, int column) {
        const auto* value = sqlite3_column_text(statement, column);
        // A NULL column prints as the word NULL, so it differs from empty text.
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string("NULL");
    };
    std::vector<std::string> tables;
    each("SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'table' ORDER BY \"name\"",
         [&](sqlite3_stmt* statement) { tables.push_back(text(statement, 0)); });
    std::string contents;
    for (const auto& table : tables) {
        contents += table + ":\n";
        // Rows in rowid order and columns joined by '|', so two snapshots are equal only if every
        // table holds the same rows.
        each("SELECT * FROM " + detail::identifier(table) + " ORDER BY rowid", [&](sqlite3_stmt* statement) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                contents += (column ? "|" : "") + text(statement, column);
            contents += "\n";
        });
    }
    sqlite3_close(db);
    return contents;
}

// A save refused half way by the database itself: a trigger on the same file turns down the
// third of five changes. The file keeps exactly what it held, the context keeps every change
// pending and tells nobody it saved, the caller hears why; once the trigger is gone the next
// save writes everything.
TEST_F(StoreContextTest, ASaveThatFailsHalfWayLeavesFileAndContextAsTheyWere) {
    enum class Change { Insert, Update, Delete };
    struct Case {
        // The prefixes differ, so the LIKE pattern in namesInFile keeps each case's tracks apart.
        const char* name; // also what the tracks of the case are called
        Change change;
        const char* raise; // ROLLBACK ends the transaction inside SQLite: ours then fails and is logged
    };
    const Case cases[] = {
        {"insert", Change::Insert, "ABORT"},
        {"update", Change::Update, "ABORT"},
        {"delete", Change::Delete, "ABORT"},
        {"ended", Change::Update, "ROLLBACK"},
    };
    // A second connection to the file, used to add and drop the trigger and to read counts.
    auto other = SQLiteDatabase::open(storeFile(), SQLiteDatabase::Mode::ReadWrite);
    ASSERT_TRUE(other);
    auto namesInFile = [&](const std::string& prefix) {
        auto names =
            (*other)->queryText("SELECT group_concat(\"name\", ',') FROM (SELECT \"name\" FROM \"Track\" "
                                "WHERE \"name\" LIKE '" +
                                prefix + " %' ORDER BY \"pk\")");
        EXPECT_TRUE(names);
        return names ? names->value_or("") : std::string("?");
    };
    auto pointsInFile = [&] {
        // -1 if the query gives no value.
        return (*other)->queryInteger("SELECT COUNT(*) FROM \"CoursePoint\"")->value_or(-1);
    };
    int saves = 0;
    // Counts each save the store announces; the failed save must add none.
    const auto observer = main().persistentStore()->addSaveObserver([&](const auto&) { ++saves; });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = c.name;
        auto nameOf = [&](int i, const char* suffix) {
            // Only the name with a suffix is refused: in the update case the third track is first
            // saved as "update 2" and only its rename to "update refused" meets the trigger.
            return i == 2 && *suffix ? prefix + " refused" : prefix + " " + std::to_string(i) + suffix;
        };
        // Five tracks with a point each; the third is the one the trigger refuses.
        std::vector<std::shared_ptr<Track>> tracks;
        auto insertTracks = [&](const char* suffix) {
            for (int i = 0; i < 5; ++i) {
                auto track = main().insertNewObject<Track>();
                track->setUniqueID(makeUniqueID());
                track->setName(nameOf(i, suffix));
                auto point = main().insertNewObject<CoursePoint>();
                point->setTrack(track);
                tracks.push_back(track);
            }
        };
        std::string expectedAfter;
        // The change in the point count after a successful save: +5 new points for insert, -5 for
        // delete (the points go with their tracks), none for update.
        std::int64_t pointsSaved = 0;
        switch (c.change) {
        case Change::Insert:
            insertTracks(" new");
            expectedAfter = prefix + " 0 new," + prefix + " 1 new," + prefix + " refused," + prefix +
                            " 3 new," + prefix + " 4 new";
            pointsSaved = 5;
            break;
        case Change::Update:
            insertTracks("");
            ASSERT_TRUE(main().save());
            for (int i = 0; i < 5; ++i)
                tracks[static_cast<std::size_t>(i)]->setName(nameOf(i, " renamed"));
            expectedAfter = prefix + " 0 renamed," + prefix + " 1 renamed," + prefix + " refused," + prefix +
                            " 3 renamed," + prefix + " 4 renamed";
            break;
        case Change::Delete:
            insertTracks(" kept");
            ASSERT_TRUE(main().save());
            for (const auto& track : tracks)
                main().deleteObject(track);
            pointsSaved = -5;
            break;
        }
        // Reset after the setup saves of the update and delete cases, so only the saves under test
        // are counted.
        saves = 0;
        const char* event = c.change == Change::Insert   ? "INSERT ON \"Track\" WHEN NEW"
                            : c.change == Change::Update ? "UPDATE ON \"Track\" WHEN NEW"
                                                         : "DELETE ON \"Track\" WHEN OLD";
        // BEFORE trigger that raises on the third track's name, using ABORT or ROLLBACK as the
        // case sets.
        ASSERT_TRUE((*other)->exec(std::string("CREATE TRIGGER \"refuse\" BEFORE ") + event +
                                   ".\"name\" = '" + prefix + " refused' BEGIN SELECT RAISE(" + c.raise +
                                   ", 'disk says no'); END"));
        const std::string before = fileContents(storeFile());
        // Taken before the failing save, so it expects the point count of the later successful
        // save.
        const std::int64_t pointsAfter = pointsInFile() + pointsSaved;

        LogCapture log;
        auto status = main().save();
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().message.find("disk says no"), std::string::npos)
            << status.error().describe();
        // Compared as text against the snapshot, so no row in any table may differ after the
        // failed save.
        EXPECT_EQ(fileContents(storeFile()), before);
        EXPECT_EQ(saves, 0);
        EXPECT_TRUE(main().hasChanges());
        for (int i = 0; i < 5; ++i) {
            const auto& track = *tracks[static_cast<std::size_t>(i)];
            // Each track keeps the pending state of its own change.
            EXPECT_EQ(track.isInserted(), c.change == Change::Insert) << i;
            EXPECT_EQ(track.isUpdated(), c.change == Change::Update) << i;
            EXPECT_EQ(track.isDeleted(), c.change == Change::Delete) << i;
            if (c.change == Change::Update) {
                EXPECT_EQ(track.name(), nameOf(i, " renamed")) << i;
            }
        }
        // A transaction SQLite already ended (a trigger's ROLLBACK) is not rolled back twice.
        EXPECT_FALSE(log.contains("cannot roll back"));

        // The trigger goes over another connection: that needs the write lock the failed save
        // must have let go of.
        ASSERT_TRUE((*other)->exec("DROP TRIGGER \"refuse\""));
        auto again = main().save();
        ASSERT_TRUE(again) << again.error().describe();
        EXPECT_EQ(saves, 1);
        EXPECT_FALSE(main().hasChanges());
        // In the delete case no rows match, group_concat yields NULL and namesInFile returns the
        // empty expectedAfter.
        EXPECT_EQ(namesInFile(prefix), expectedAfter);
        EXPECT_EQ(pointsInFile(), pointsAfter);
    }
    // The observer's counter is a local of this test, so it is removed before the test ends.
    main().persistentStore()->removeSaveObserver(observer);
}

} // namespace
} // namespace velmora
