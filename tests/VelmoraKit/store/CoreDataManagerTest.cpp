/*
 * Exercises CoreDataManager against real store files in temporary homes, with serial queues run
 * inline so completions and saves finish before each assertion. Each manager is built from
 * injected dependencies: a recording cloud uploader, recording backup hooks, a notification center
 * whose two store notifications are captured into `posted`, and a file remover that refuses any
 * path placed in `undeletable`. `open()` must run before `main()` or `manager` are used, since
 * both dereference the manager it creates. The tests cover store setup and failure, fetch and sort
 * helpers, undo-driven uploads, store replacement, point deletion, faulting and routine backups.
 */
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"
#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

// Records what the store hands to the cloud upload.
class RecordingUploader final : public CloudUploader {
  public:
    // One upload request: the uniqueID of each object in the order given, and the three flags
    // exactly as the store passed them.
    struct Call {
        std::vector<std::string> uniqueIDs;
        bool subentities, parentEntities, subentityAssets;
    };
    void updateObjects(const std::shared_ptr<ManagedObjectContext>&,
                       const std::vector<std::shared_ptr<ManagedObject>>& objects, bool subentities,
                       bool parentEntities, bool subentityAssets) override {
        Call call{{}, subentities, parentEntities, subentityAssets};
        // An object without a string uniqueID is recorded as an empty string, so the list keeps
        // one entry per object and can be compared position by position.
        for (const auto& o : objects)
            call.uniqueIDs.push_back(
                o->valueForKey("uniqueID").ifString() ? *o->valueForKey("uniqueID").ifString() : "");
        calls.push_back(std::move(call));
    }
    std::vector<Call> calls;
};

// Captures backup requests instead of writing archives: each emergency call keeps the store path
// and the archive path it was asked for, and each routine call keeps the store path.
class RecordingBackups final : public StoreBackupHooks {
  public:
    void writeEmergencyBackup(const std::filesystem::path& store,
                              const std::filesystem::path& archive) override {
        emergency.emplace_back(store, archive);
    }
    void writeRoutineBackup(const std::filesystem::path& store) override { routine.push_back(store); }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> emergency;
    std::vector<std::filesystem::path> routine;
};

class CoreDataManagerTest : public ::testing::Test {
  protected:
    // Inline mode runs queued store work on the calling thread, so every completion has run by the
    // time the call returns; TearDown puts thread mode back for whatever runs next.
    void SetUp() override { SerialQueue::setDefaultMode(SerialQueue::Mode::Inline); }
    void TearDown() override { SerialQueue::setDefaultMode(SerialQueue::Mode::Thread); }

    // Builds a manager for any home; tests that need a second store, such as a broken one or a
    // replacement source, call this directly, while open() also replaces `manager`.
    std::unique_ptr<CoreDataManager> makeManager(const Home& where) {
        CoreDataManager::Dependencies deps;
        deps.home = where;
        deps.mainLoop = RunLoop::main();
        deps.notificationCenter = notifications;
        deps.clock = Clock::shared();
        deps.cloud = uploader;
        deps.backups = backups;
        // A path in `undeletable` fails with operation_not_permitted without touching the disk;
        // any other path is removed, and a file that is already missing yields an empty error
        // code, as std::filesystem::remove reports it.
        deps.removeFile = [this](const std::filesystem::path& file) -> std::error_code {
            if (undeletable.count(file)) return std::make_error_code(std::errc::operation_not_permitted);
            std::error_code ec;
            std::filesystem::remove(file, ec);
            return ec;
        };
        return std::make_unique<CoreDataManager>(deps);
    }
    // Opens the store of the test's home and fails the test when it cannot.
    CoreDataManager& open() {
        manager = makeManager(home.home());
        // Starts as an error so that a completion that is never invoked fails the check below; a
        // successful open sets it to nullopt.
        std::optional<Error> failure{Error("completion not called")};
        manager->setupCoreDataWithCompletion(
            [&](const StoreDescription&, const std::optional<Error>& e) { failure = e; });
        EXPECT_FALSE(failure.has_value()) << failure->describe();
        return *manager;
    }
    // Valid only after open(), because it dereferences `manager`.
    ManagedObjectContext& main() { return *manager->managedObjectContext(); }
    std::vector<std::string> postedNames() const { return posted; }

    testing::ManualTime time;
    testing::TempHome home;
    ScopedSettings settings;
    LogCapture log;
    std::shared_ptr<NotificationCenter> notifications = NotificationCenter::create();
    std::vector<std::string> posted;
    // Members are initialised in declaration order, so `notifications` and `posted` already exist
    // when these observers are added; the tokens are held for the life of the fixture.
    std::vector<ObserverToken> tokens = [this] {
        std::vector<ObserverToken> t;
        for (const char* name :
             {CoreDataManager::kContextUpdatedNotification, CoreDataManager::kDatabaseReplacedNotification})
            t.push_back(notifications->addObserver(
                name, [this](const Notification& n) { posted.push_back(n.name); }));
        return t;
    }();
    std::shared_ptr<RecordingUploader> uploader = std::make_shared<RecordingUploader>();
    std::shared_ptr<RecordingBackups> backups = std::make_shared<RecordingBackups>();
    // Files the injected remover refuses to delete, used to force a failed deletion.
    std::set<std::filesystem::path> undeletable;
    std::unique_ptr<CoreDataManager> manager;
};

TEST_F(CoreDataManagerTest, OpeningAFreshHomeMakesTheStoreAndTellsEveryone) {
    auto& m = open();
    const auto file = home.home().library() / "Velmora.sqlite";
    EXPECT_EQ(m.storeUrl(), file);
    EXPECT_TRUE(std::filesystem::exists(file));
    auto db = SQLiteDatabase::open(file);
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->queryText("PRAGMA journal_mode")->value_or(""), "wal");
    EXPECT_TRUE(m.doneLoading());
    EXPECT_NE(m.managedObjectContext()->undoManager(), nullptr);
    // The main context gets an undo manager limited to ten levels.
    EXPECT_EQ(m.managedObjectContext()->undoManager()->levelsOfUndo(), 10u);
    // A fresh open posts only the context-updated notification, never the database-replaced one.
    EXPECT_EQ(postedNames(),
              (std::vector<std::string>{"coreDataManagerManagedObjectContextUpdatedNotification"}));
    EXPECT_TRUE(log.contains("psc setup complete at " + file.string()));
    EXPECT_TRUE(backups->emergency.empty());
}

TEST_F(CoreDataManagerTest, AStoreThatCannotBeOpenedIsKeptBackedUpFirstAndReportedWithItsPath) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::filesystem::path& file) {
             std::ofstream(file)
                 << "this is a note, not a store, and long enough to fill a header page...........";
         }},
        {"written by a newer version",
         [](const std::filesystem::path& file) {
             // Creates a valid store first and then raises user_version, so the file still opens
             // as SQLite yet the manager rejects it.
             ASSERT_TRUE(PersistentStore::open(file));
             auto db = SQLiteDatabase::open(file);
             ASSERT_TRUE(db);
             ASSERT_TRUE((*db)->exec("PRAGMA user_version = 99"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home, so the spoiled file never touches the fixture's store.
        testing::TempHome other;
        const auto file = other.home().library() / "Velmora.sqlite";
        std::filesystem::create_directories(file.parent_path());
        c.spoil(file);
        backups->emergency.clear();
        // Snapshot of the spoiled bytes: the manager must leave the file exactly as it found it.
        const auto before = readFileBytes(file);
        ASSERT_TRUE(before);
        // The fixed clock time sets the timestamp that appears in the expected emergency archive
        // name.
        time.clock().set(Date::fromTimeIntervalSince1970(1'700'000'000));
        auto broken = makeManager(other.home());
        std::vector<std::optional<Error>> reported;
        // Setup is tried twice to show that a retry on a failed store reports the error again
        // without taking a second emergency backup.
        for (int attempt = 0; attempt < 2; ++attempt)
            broken->setupCoreDataWithCompletion(
                [&](const StoreDescription& d, const std::optional<Error>& e) {
                    EXPECT_EQ(d.url, file);
                    reported.push_back(e);
                });
        ASSERT_EQ(reported.size(), 2u);
        for (const auto& e : reported) {
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->file, file.string());
        }
        // removedStore() reports true and doneLoading() false, even though the file bytes checked
        // below are unchanged.
        EXPECT_TRUE(broken->removedStore());
        EXPECT_FALSE(broken->doneLoading());
        // The backup runs once, before the first report; the second failure goes straight on.
        ASSERT_EQ(backups->emergency.size(), 1u);
        EXPECT_EQ(backups->emergency[0].first, file);
        EXPECT_EQ(backups->emergency[0].second,
                  other.home().documents() / "Velmora_backup_2023-11-14T22:13:20Z.zip");
        EXPECT_TRUE(log.contains("Unresolved error "));
        EXPECT_EQ(*readFileBytes(file), *before);
    }
}

TEST_F(CoreDataManagerTest, TheDateWindowReachesOneSecondEitherSide) {
    open();
    const Date base = Date::fromTimeIntervalSince1970(1'600'000'000);
    struct Case {
        double offset;
        bool found;
    };
    // Offsets up to one second either side, the boundary included, must be found; one and a half
    // seconds on either side must not.
    const Case cases[] = {{0.0, true},  {0.9, true},  {-0.9, true}, {1.0, true},
                          {-1.0, true}, {1.5, false}, {-1.5, false}};
    for (const auto& c : cases) {
        auto waypoint = main().insertNewObject<Waypoint>();
        waypoint->setDate(base.dateByAddingTimeInterval(c.offset));
        // The offset is also stored in alertRadius as a tag, so each waypoint the fetch returns
        // can be traced back to its case.
        waypoint->setAlertRadius(c.offset);
    }
    ASSERT_TRUE(main().save());
    std::set<double> found;
    for (const auto& o : manager->getManagedObjectsFromEntityName("Waypoint", base))
        found.insert(*std::static_pointer_cast<Waypoint>(o)->alertRadius());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(found.count(c.offset) == 1, c.found);
    }
}

TEST_F(CoreDataManagerTest, TwoObjectsWithOneUniqueIDGiveOneOfThemWithoutFailing) {
    open();
    const std::string id = makeUniqueID();
    for (const char* name : {"first", "second"}) {
        auto track = main().insertNewObject<Track>();
        track->setUniqueID(id);
        track->setName(std::string(name));
    }
    ASSERT_TRUE(main().save());
    // With two tracks sharing the id, the lookup returns one of them instead of failing; which one
    // it returns is not asserted.
    auto found = manager->getManagedObjectsFromEntityNameUniqueID("Track", id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::static_pointer_cast<Track>(found)->uniqueID(), id);
    EXPECT_EQ(manager->getManagedObjectsFromEntityNameUniqueID("Track", makeUniqueID()), nullptr);
    EXPECT_EQ(manager->getManagedObjectsFromEntityNameUniqueID("NoSuchEntity", id), nullptr);
    // An unknown entity name yields null and is logged.
    EXPECT_TRUE(log.contains("no entity named NoSuchEntity"));
}

TEST_F(CoreDataManagerTest, WaypointListsSortNamesAsPeopleReadThemAndNumbersByValue) {
    open();
    auto group = main().insertNewObject<WaypointGroup>();
    struct Row {
        const char* name;
        std::int64_t position;
        double seconds;
    };
    // Names differ in case, and positions and dates run in other orders than the names, so each
    // sort key gives a distinct order.
    for (const Row& row : {Row{"Beta", 10, 3}, Row{"alpha", 2, 1}, Row{"Charlie", 1, 2}}) {
        auto w = main().insertNewObject<Waypoint>();
        w->setName(std::string(row.name));
        w->setPosition(row.position);
        w->setDate(Date::fromTimeIntervalSince1970(row.seconds));
        w->setGroup(group);
    }
    main().insertNewObject<Waypoint>()->setName(std::string("outside the group"));
    ASSERT_TRUE(main().save());
    struct Case {
        const char* key;
        bool ascending;
        std::vector<std::string> names;
    };
    // alpha sorts before Beta despite its lowercase initial, and position 2 before 10, orders that
    // a plain byte comparison of the text would reverse.
    const Case cases[] = {
        {"name", true, {"alpha", "Beta", "Charlie"}},
        {"name", false, {"Charlie", "Beta", "alpha"}},
        {"position", true, {"Charlie", "alpha", "Beta"}},
        {"date", true, {"alpha", "Charlie", "Beta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.ascending ? " ascending" : " descending"));
        std::vector<std::string> names;
        for (const auto& o :
             manager->getWaypointManagedObjectsWithWaypointFolder(group.get(), nullptr, c.key, c.ascending))
            names.push_back(*std::static_pointer_cast<Waypoint>(o)->name());
        EXPECT_EQ(names, c.names);
    }
    // A null group lists every waypoint, including the one outside the group: three in the group
    // plus one gives four.
    EXPECT_EQ(manager->getWaypointManagedObjectsWithWaypointFolder(nullptr, nullptr, "name", true).size(),
              4u);
}

TEST_F(CoreDataManagerTest, ATrackBroughtBackByUndoIsUploadedOnceAndAPlainDeleteUploadsNothing) {
    open();
    auto restored = main().insertNewObject<Track>();
    restored->setUniqueID(makeUniqueID());
    auto gone = main().insertNewObject<Track>();
    gone->setUniqueID(makeUniqueID());
    // Both tracks are saved first, so the deletes below remove stored objects.
    manager->saveContext();
    time.loop().runUntilIdle();

    // The list screen deletes, saves and offers undo.
    main().deleteObject(restored);
    manager->saveContext();
    // Only `restored` is registered in the undo queue; `gone` is deleted the same way but never
    // registered.
    manager->addUniqueIDToUndoQueue(*restored->uniqueID());
    time.loop().runUntilIdle();
    main().deleteObject(gone);
    manager->saveContext();
    time.loop().runUntilIdle();
    // Deletion alone uploads nothing, whether or not the id is in the undo queue.
    EXPECT_TRUE(uploader->calls.empty());

    main().undoManager()->undo(); // takes back the delete of `gone`: not in the undo queue
    main().undoManager()->undo(); // takes back the delete of `restored`
    manager->saveContext();
    // Both deletes are undone, yet only the track in the undo queue is uploaded, with all three
    // flags set.
    ASSERT_EQ(uploader->calls.size(), 1u);
    EXPECT_EQ(uploader->calls[0].uniqueIDs, std::vector<std::string>{*restored->uniqueID()});
    EXPECT_TRUE(uploader->calls[0].subentities && uploader->calls[0].parentEntities &&
                uploader->calls[0].subentityAssets);
    // The upload consumes that id's entry in the undo queue.
    EXPECT_FALSE(manager->undoQueueContains(*restored->uniqueID()));

    // A later change of the same track is not an undo any more.
    restored->setName(std::string("renamed"));
    manager->saveContext();
    // With the entry gone, saving a rename uploads nothing more.
    EXPECT_EQ(uploader->calls.size(), 1u);
    // Both undone deletes are back in the store, giving two tracks.
    EXPECT_EQ(main().count(FetchRequest(Track::entity())), 2);
}

TEST_F(CoreDataManagerTest, AReplacementWhoseSourceCannotBeDeletedStillOpensTheReplacedStore) {
    // The source: a store of its own with one track.
    testing::TempHome backupHome;
    const std::string id = makeUniqueID();
    {
        auto source = makeManager(backupHome.home());
        // A null completion is accepted; the source manager is destroyed at the end of this block,
        // after its track is saved.
        source->setupCoreDataWithCompletion(nullptr);
        auto track = source->managedObjectContext()->insertNewObject<Track>();
        track->setUniqueID(id);
        track->setName(std::string("from the backup"));
        source->saveContext();
    }
    const auto sourceFile = backupHome.home().library() / "Velmora.sqlite";
    // An extra path handed over with the replacement; the test expects it to be removed
    // afterwards.
    const auto extra = backupHome.root() / "Images";
    std::filesystem::create_directories(extra);

    auto& m = open();
    main().insertNewObject<Track>()->setName(std::string("replaced"));
    m.saveContext();
    posted.clear();
    // Makes the manager's deletion of the source file fail through the injected remover.
    undeletable.insert(sourceFile);
    m.replacePersistentStoreWithUrl(sourceFile, {extra});

    // A failed deletion of the source is only logged: the replacement still completes, the
    // replaced notification is posted, the extra path is gone and the context holds only the
    // source's track.
    EXPECT_TRUE(log.contains("Failed to delete sqlite files."));
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"coreDataManagerDatabaseReplacedNotification"}));
    EXPECT_FALSE(std::filesystem::exists(extra));
    auto tracks = main().fetch<Track>();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->uniqueID(), id);
    EXPECT_EQ(tracks[0]->name(), "from the backup");
}

TEST_F(CoreDataManagerTest, AReplacementFromSomethingThatIsNotAStoreChangesNothing) {
    auto& m = open();
    main().insertNewObject<Track>()->setName(std::string("kept"));
    m.saveContext();
    testing::TempHome elsewhere;
    struct Case {
        const char* name;
        std::filesystem::path source;
    };
    std::ofstream(elsewhere.root() / "note.sqlite")
        << "not a store at all, just text that is long enough.......";
    const Case cases[] = {{"missing file", elsewhere.root() / "missing.sqlite"},
                          {"not a database", elsewhere.root() / "note.sqlite"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        posted.clear();
        // Neither a missing file nor a non-SQLite file may disturb the open store: the failure is
        // logged, nothing is posted and the kept track survives.
        m.replacePersistentStoreWithUrl(c.source, {});
        EXPECT_TRUE(log.contains("Failed to replace persistent store."));
        EXPECT_TRUE(posted.empty());
        // The attempt must not create the missing source as a side effect.
        EXPECT_FALSE(std::filesystem::exists(elsewhere.root() / "missing.sqlite"));
        auto tracks = main().fetch<Track>();
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0]->name(), "kept");
    }
}

TEST_F(CoreDataManagerTest, FetchOrInsertGivesTheNewObjectItsIdentity) {
    open();
    const std::string id = makeUniqueID();
    auto first = manager->fetchOrInsertObject("Waypoint", id, main(), true);
    ASSERT_NE(first, nullptr);
    // After the insert the context reports no pending changes.
    EXPECT_FALSE(main().hasChanges());
    auto second = manager->fetchOrInsertObject("Waypoint", id, main(), true);
    // A second call with the same id returns the very same object, and only one Waypoint exists.
    EXPECT_EQ(second, first);
    EXPECT_EQ(main().count(FetchRequest(Waypoint::entity())), 1);
    EXPECT_EQ(manager->fetchOrInsertObject("CoursePoint", id, main(), true), nullptr); // no identity to give
}

TEST_F(CoreDataManagerTest, ClearingARecordingDeletesItsPointsStraightInTheStore) {
    open();
    auto current = main().insertNewObject<CurrentTrack>();
    auto other = main().insertNewObject<CurrentTrack>();
    for (int i = 0; i < 3; ++i) {
        main().insertNewObject<CoursePoint>()->setCurrentTrack(current);
        main().insertNewObject<SpeedAltitudePoint>()->setCurrentTrack(current);
        main().insertNewObject<TrackPoint>()->setCurrentTrack(current);
        main().insertNewObject<Overlay>()->setCurrentTrack(current);
    }
    main().insertNewObject<CoursePoint>()->setCurrentTrack(other);
    ASSERT_TRUE(main().save());
    // The SpeedAltitudePoint, TrackPoint and Overlay rows of `current` are removed, and so are its
    // CoursePoints: of four CoursePoints, three of `current` and one of `other`, one remains.
    manager->clearCurrentTrack(*current);
    for (const char* entity : {"SpeedAltitudePoint", "TrackPoint", "Overlay"})
        EXPECT_EQ(manager->getManagedObjectsCountFromEntityName(entity, current.get(), "currentTrack"), 0)
            << entity;
    EXPECT_EQ(manager->getManagedObjectsCountFromEntityName("CoursePoint"), 1);

    Error error;
    // An unknown relationship name makes the delete fail, and the error message names it.
    EXPECT_FALSE(manager->deleteSubEntitiy("CoursePoint", "noSuchLink", *other, &error));
    EXPECT_NE(error.message.find("noSuchLink"), std::string::npos);
}

TEST_F(CoreDataManagerTest, OnMapCountsAndTheCountOfPointsOfTracksOnTheMap) {
    open();
    auto shown = main().insertNewObject<Track>();
    shown->setOnMap(true);
    auto hidden = main().insertNewObject<Track>();
    hidden->setOnMap(false);
    for (int i = 0; i < 2; ++i)
        main().insertNewObject<TrackPoint>()->setTrack(shown);
    main().insertNewObject<TrackPoint>()->setTrack(hidden);
    // A point with no track must not count toward the on-map total.
    main().insertNewObject<TrackPoint>();
    ASSERT_TRUE(main().save());
    EXPECT_EQ(manager->getOnMapCountForEntity("Track"), 1);
    EXPECT_EQ(manager->getManagedObjectsOnMapFromManagedObjectContext(nullptr, "Track").size(), 1u);
    // Only the two points of the shown track count; the hidden track's point and the orphan point
    // are left out.
    EXPECT_EQ(manager->getTracksOnMapCountForEntity("TrackPoint"), 2);
    EXPECT_EQ(manager->getManagedObjectsCountFromEntityName("TrackPoint", shown.get(), "track"), 2);
    const auto mixed =
        std::vector<std::shared_ptr<ManagedObject>>{shown, main().fetch<TrackPoint>().at(0), hidden};
    // filterSet keeps objects of the named entity: three in, the two Tracks out, the TrackPoint
    // dropped.
    EXPECT_EQ(CoreDataManager::filterSet(mixed, "Track").size(), 2u);
}

TEST_F(CoreDataManagerTest, ReleasingATrackTurnsItsLoadedPointsBackIntoPlaceholders) {
    open();
    auto track = main().insertNewObject<Track>();
    auto overlay = main().insertNewObject<Overlay>();
    overlay->setTrack(track);
    auto point = main().insertNewObject<TrackPoint>();
    point->setTrack(track);
    auto unrelated = main().insertNewObject<Waypoint>();
    ASSERT_TRUE(main().save());
    // An unsaved edit made just before the release; the release discards it.
    point->setName(std::string("unsaved"));
    manager->releaseObjectGraph(*overlay); // through the overlay's track
    EXPECT_TRUE(track->isFault());
    EXPECT_TRUE(point->isFault());
    EXPECT_TRUE(overlay->isFault());
    // A waypoint outside the track's graph stays loaded.
    EXPECT_FALSE(unrelated->isFault());
    EXPECT_FALSE(point->name().has_value());
    EXPECT_FALSE(main().hasChanges());
}

TEST_F(CoreDataManagerTest, TheRoutineBackupFollowsItsSetting) {
    auto& m = open();
    // With the setting off, no routine backup is requested.
    m.routineBackup();
    EXPECT_TRUE(backups->routine.empty());
    // Turning the setting on makes the next call request a backup of the store path.
    UserDefaults::setBool(true, SettingsKey::backupDatabase);
    m.routineBackup();
    EXPECT_EQ(backups->routine, std::vector<std::filesystem::path>{m.storeUrl()});
}

} // namespace
} // namespace velmora
