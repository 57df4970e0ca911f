/*
 * Exercises the maintenance passes of StoreMaintenance against a live CoreDataManager built in a
 * temporary home. Its serial queues run inline, a counting uploader stands in for the cloud, and
 * the log is captured. Each test seeds the main context and saves, then calls one pass or
 * runMaintenance. It then checks the effects in the store, the Images folder, the settings and the
 * captured log lines. Changes saved by maintenance reach the main context only after the manual
 * run loop has been run until idle, so checks on fetched objects come after that call.
 */
#include "VelmoraKit/store/StoreMaintenance.hpp"
#include "Platform/Log.hpp"
#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

namespace velmora {
namespace {

// Stands in for the cloud and records only the size of each batch it is handed, so tests can check
// how maintenance splits its uploads.
class CountingUploader final : public CloudUploader {
  public:
    void updateObjects(const std::shared_ptr<ManagedObjectContext>&,
                       const std::vector<std::shared_ptr<ManagedObject>>& objects, bool, bool,
                       bool) override {
        // One entry per call; for example, 250 repaired waypoints uploaded in hundreds give {100,
        // 100, 50}.
        batches.push_back(objects.size());
    }
    std::vector<std::size_t> batches;
};

class StoreMaintenanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Inline mode lets setupCoreDataWithCompletion finish inside the call, which the
        // doneLoading assertion below depends on; TearDown puts the threaded default back for
        // tests outside this fixture.
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        CoreDataManager::Dependencies deps;
        deps.home = home.home();
        deps.mainLoop = RunLoop::main();
        deps.notificationCenter = NotificationCenter::create();
        deps.clock = Clock::shared();
        deps.cloud = uploader;
        manager = std::make_unique<CoreDataManager>(deps);
        manager->setupCoreDataWithCompletion(nullptr);
        ASSERT_TRUE(manager->doneLoading());
        // touch writes into this folder, and an ofstream does not create missing directories.
        std::filesystem::create_directories(images());
    }
    void TearDown() override { SerialQueue::setDefaultMode(SerialQueue::Mode::Thread); }

    ManagedObjectContext& main() { return *manager->managedObjectContext(); }
    std::filesystem::path images() const { return home.home().documents() / "Images"; }
    // Creates a photograph file whose content is its own name; only its existence matters to the
    // tests.
    void touch(const std::string& name) { std::ofstream(images() / name) << name; }
    // Counts captured lines that start with prefix (rfind at position 0 is a starts-with test), so
    // a line with extra text after the prefix still counts.
    std::size_t logged(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& line : log.lines())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // Fetches sorted by name and writes "-" for an object without an image name, so position i
    // matches the i-th name a test set.
    std::vector<std::string> imageNames(const EntityDescription& entity) {
        std::vector<std::string> names;
        for (const auto& o : main().fetch(FetchRequest(entity, {}, {SortDescriptor{"name"}})))
            names.push_back(o->valueForKey("imageName").ifString() ? *o->valueForKey("imageName").ifString()
                                                                   : "-");
        return names;
    }

    testing::ManualTime time;
    testing::TempHome home;
    ScopedSettings settings;
    LogCapture log;
    std::shared_ptr<CountingUploader> uploader = std::make_shared<CountingUploader>();
    // Declared last so it is destroyed first, while the uploader, log, settings and temporary home
    // it was given still exist.
    std::unique_ptr<CoreDataManager> manager;
};

// The seed has three objects without a usable identity: a track with none, a waypoint with an
// empty string, and an owner-less track point. The first run deletes the orphan and then repairs
// the other two, so it reports 2. The second run skips every one-time step because its flag is
// set, but the identity pass runs again and reports 0.
TEST_F(StoreMaintenanceTest, RunningTwiceDoesEachOneTimeStepOnceAndTheIdentityPassEveryTime) {
    main().insertNewObject<Track>(); // no identity
    main().insertNewObject<Waypoint>()->setUniqueID(std::string());
    main().insertNewObject<TrackPoint>(); // no identity and no owner
    ASSERT_TRUE(main().save());

    const auto first = manager->runMaintenance();
    const auto second = manager->runMaintenance();
    time.loop().runUntilIdle(); // the main context takes in what maintenance saved
    // Each run reports its own lines, so a caller can show them without reading the log.
    EXPECT_TRUE(first.ok() && second.ok());
    EXPECT_NE(std::find(first.lines.begin(), first.lines.end(), "missing uniqueID count 2"),
              first.lines.end());
    EXPECT_NE(std::find(second.lines.begin(), second.lines.end(), "missing uniqueID count 0"),
              second.lines.end());
    // The duplicate-image step is one-time, so the second run does not log its count line at all.
    EXPECT_EQ(std::count(second.lines.begin(), second.lines.end(), "duplicate image count 0"), 0);

    for (const char* flag : {SettingsKey::orphanDeleteComplete, SettingsKey::findDuplicateImagesComplete2,
                             SettingsKey::fixImageNamesComplete, SettingsKey::cleanDefaultStoreComplete}) {
        SCOPED_TRACE(flag);
        EXPECT_TRUE(UserDefaults::checkDefaults(flag));
    }
    struct Case {
        const char* line;
        std::size_t times;
    };
    // Lines from one-time steps appear once across both runs, while the identity pass logs its
    // finish line on every run, giving 2.
    const Case cases[] = {{"maintenance running time 0s", 1},   {"duplicate image count 0", 1},
                          {"duplicate time finished", 1},       {"incorrect imageName count 0", 1},
                          {"incorrect image time finished", 1}, {"missing uniqueID count 2", 1},
                          {"missing uniqueID count 0", 1},      {"missing uniqueID time finished", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(logged(c.line), c.times);
    }
    // The orphaned track point went before the identity pass could give it one.
    EXPECT_EQ(main().count(FetchRequest(TrackPoint::entity())), 0);
    for (const auto& o : main().fetch<Track>())
        EXPECT_TRUE(isUniqueID(o->uniqueID().value_or("")));
    // Only the first run's two repaired objects are uploaded, in a single batch; the second run
    // repairs nothing and uploads nothing.
    EXPECT_EQ(uploader->batches, std::vector<std::size_t>{2});
}

// A point survives when it has any owner (track, imported track or current track) and goes when it
// has none. Of 4 course points 3 stay, of 2 speed-altitude points 1 stays, and of 2 track points 1
// stays.
TEST_F(StoreMaintenanceTest, OrphanedPointsGoAndPointsOfAnyOwnerStay) {
    auto track = main().insertNewObject<Track>();
    auto imported = main().insertNewObject<ImportedTrack>();
    auto current = main().insertNewObject<CurrentTrack>();
    main().insertNewObject<CoursePoint>()->setTrack(track);
    main().insertNewObject<CoursePoint>()->setImportedTrack(imported);
    main().insertNewObject<CoursePoint>()->setCurrentTrack(current);
    main().insertNewObject<CoursePoint>();
    main().insertNewObject<SpeedAltitudePoint>();
    main().insertNewObject<SpeedAltitudePoint>()->setTrack(track);
    main().insertNewObject<TrackPoint>()->setImportedTrack(imported);
    main().insertNewObject<TrackPoint>();
    ASSERT_TRUE(main().save());
    StoreMaintenance(*manager).deleteOrphanedPoints();
    EXPECT_EQ(main().count(FetchRequest(CoursePoint::entity())), 3);
    EXPECT_EQ(main().count(FetchRequest(SpeedAltitudePoint::entity())), 1);
    EXPECT_EQ(main().count(FetchRequest(TrackPoint::entity())), 1);
}

// The copy's name differs from the original only in lower-case "t" and "z" and a "1" before the
// extension. Both objects that point at the copy are rewritten to the original's spelling and the
// copy file is removed, so the count is 2 and one upload batch of 2 follows. The unrelated
// photograph and its file are left as they are.
TEST_F(StoreMaintenanceTest, ADuplicatePhotographIsReplacedByItsOriginalUnderTheOriginalsSpelling) {
    const std::string original = "2015-03-01T10:20:30.123Z.jpg";
    const std::string copy = "2015-03-01t10:20:30.123z1.jpg";
    const std::string unrelated = "2016-01-01T00:00:00.000Z.jpg";
    for (const auto& name : {original, copy, unrelated})
        touch(name);
    auto a = main().insertNewObject<Waypoint>();
    a->setName(std::string("a"));
    a->setImageName(copy);
    auto b = main().insertNewObject<TrackPoint>();
    b->setName(std::string("b"));
    b->setImageName(copy);
    auto c = main().insertNewObject<Waypoint>();
    c->setName(std::string("c"));
    c->setImageName(unrelated);
    ASSERT_TRUE(main().save());

    StoreMaintenance(*manager).findDuplicateImages();
    time.loop().runUntilIdle();
    EXPECT_EQ(imageNames(Waypoint::entity()), (std::vector<std::string>{original, unrelated}));
    EXPECT_EQ(imageNames(TrackPoint::entity()), std::vector<std::string>{original});
    EXPECT_TRUE(std::filesystem::exists(images() / original));
    EXPECT_TRUE(std::filesystem::exists(images() / unrelated));
    EXPECT_FALSE(std::filesystem::exists(images() / copy));
    EXPECT_EQ(logged("duplicate image count 2"), 1u);
    EXPECT_EQ(uploader->batches, std::vector<std::size_t>{2});
}

// a has a lower-case "t" and no "Z" and has a file, which is renamed with it. b lacks the "Z" and
// has no file. c is a full path cut down to its last component. d is already correct and e is not
// a date name, so neither changes. That makes 3 repairs.
TEST_F(StoreMaintenanceTest, PhotographNamesOfOlderFormsAreRepairedAndTheirFilesFollow) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool fileBefore;
    };
    const Case cases[] = {
        {"a", "2015-03-01t10:20:30.123.jpg", "2015-03-01T10:20:30.123Z.jpg", true},
        {"b", "2015-03-02T10:20:30.123.jpg", "2015-03-02T10:20:30.123Z.jpg", false},
        {"c", "/var/mobile/Containers/Data/Documents/Images/2015-03-03T10:20:30.123Z.jpg",
         "2015-03-03T10:20:30.123Z.jpg", false},
        {"d", "2015-03-04T10:20:30.123Z.jpg", "2015-03-04T10:20:30.123Z.jpg", false},
        {"e", "holiday.jpg", "holiday.jpg", false},
    };
    for (const auto& c : cases) {
        auto w = main().insertNewObject<Waypoint>();
        w->setName(std::string(c.name));
        w->setImageName(c.before);
        if (c.fileBefore) touch(c.before);
    }
    ASSERT_TRUE(main().save());
    StoreMaintenance(*manager).fixImageNames();
    time.loop().runUntilIdle();
    const auto names = imageNames(Waypoint::entity());
    // imageNames sorts by object name and cases are named "a" to "e" in order, so names[i] belongs
    // to cases[i].
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].before);
        EXPECT_EQ(names[i], cases[i].after);
    }
    EXPECT_TRUE(std::filesystem::exists(images() / "2015-03-01T10:20:30.123Z.jpg"));
    EXPECT_FALSE(std::filesystem::exists(images() / "2015-03-01t10:20:30.123.jpg"));
    EXPECT_EQ(logged("incorrect imageName count 3"), 1u);
}

// 250 waypoints without an identity are repaired, saved and uploaded 100 at a time.
TEST_F(StoreMaintenanceTest, RepairedObjectsAreSavedAndUploadedInHundreds) {
    for (int i = 0; i < 250; ++i)
        main().insertNewObject<Waypoint>();
    ASSERT_TRUE(main().save());
    StoreMaintenance(*manager).addMissingUniqueIDs();
    // Checked before the run loop runs because the uploads happen within the call; the nil count
    // below needs the loop run first so the main context sees the saved identities.
    EXPECT_EQ(uploader->batches, (std::vector<std::size_t>{100, 100, 50}));
    time.loop().runUntilIdle();
    EXPECT_EQ(main().count(FetchRequest(Waypoint::entity(), Predicate::isNil("uniqueID"))), 0);
}

// coordinatesLast, track1Name and track2Colour are stale, while units and myTrack1 must stay.
// While the synchronised store is unavailable, nothing is removed and the completion flag stays
// unset, so the step runs again later. Once the store is available, the three stale keys go and
// the flag is set.
TEST_F(StoreMaintenanceTest, StaleKeysLeaveTheSynchronisedStoreOnlyWhenItSynchronises) {
    auto& cloud = *UserDefaults::stores().cloud;
    for (const char* key : {"coordinatesLast", "track1Name", "track2Colour", "units", "myTrack1"})
        cloud.values().setInteger(key, 1);
    cloud.setAvailable(false);
    StoreMaintenance(*manager).cleanDefaultStore();
    EXPECT_FALSE(UserDefaults::checkDefaults(SettingsKey::cleanDefaultStoreComplete));
    EXPECT_EQ(cloud.values().keys().size(), 5u);
    cloud.setAvailable(true);
    StoreMaintenance(*manager).cleanDefaultStore();
    EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::cleanDefaultStoreComplete));
    auto keys = cloud.values().keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"myTrack1", "units"}));
}

// The first legacy entry stores geometryFlipped as the integer 1 and has a lettered server range;
// the second stores a boolean false and has no code or index range. Converting twice must still
// give two maps and remove the settings array. The fixed clock lets the map's date be checked
// exactly.
TEST_F(StoreMaintenanceTest, LegacyCustomTileSourcesBecomeCustomMapsOnce) {
    Value::Dictionary first{{"url", Value("https://{a-c}.tiles.example/{z}/{x}/{y}.png")},
                            {"geometryFlipped", Value(1)},
                            {"urlCode", Value(3)},
                            {"localPath", Value("tiles/one")},
                            {"startIndex", Value("a")},
                            {"stopIndex", Value("c")}};
    Value::Dictionary second{{"url", Value("https://tiles.example/{z}/{x}/{y}.png")},
                             {"geometryFlipped", Value(false)}};
    UserDefaults::setObject(Value(Value::Array{Value(first), Value(second)}), SettingsKey::customMapArray);
    time.clock().set(Date::fromTimeIntervalSince1970(1'650'000'000));

    StoreMaintenance(*manager).convertLegacyCustomMaps();
    StoreMaintenance(*manager).convertLegacyCustomMaps();
    time.loop().runUntilIdle();

    // "{" sorts after the letters: the plain template comes first.
    auto maps = main().fetch<CustomMap>({}, {SortDescriptor{"url", false}});
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_FALSE(UserDefaults::checkObjectDefaults(SettingsKey::customMapArray).has_value());
    const auto& lettered = maps[0];
    EXPECT_EQ(lettered->url(), "https://{a-c}.tiles.example/{z}/{x}/{y}.png");
    EXPECT_EQ(lettered->geometryFlipped(), true);
    EXPECT_EQ(lettered->urlCode(), 3);
    EXPECT_EQ(lettered->localPath(), "tiles/one");
    EXPECT_EQ(lettered->startIndex(), "a");
    EXPECT_EQ(lettered->stopIndex(), "c");
    EXPECT_EQ(lettered->alpha(), 1.0);
    EXPECT_EQ(lettered->serverIndexType(), "letter");
    EXPECT_EQ(lettered->date(), Date::fromTimeIntervalSince1970(1'650'000'000));
    EXPECT_TRUE(isUniqueID(lettered->uniqueID().value_or("")));
    EXPECT_EQ(maps[1]->geometryFlipped(), false);
    EXPECT_FALSE(maps[1]->startIndex().has_value());
    EXPECT_FALSE(maps[1]->urlCode().has_value());
}

} // namespace
} // namespace velmora
