/*
 * Checks managed model objects in a freshly loaded store. It covers value-by-key conversion,
 * absent optional numbers, sync identities and the unique ID format, overlay bounds, the list-item
 * and folder views, the default overlay folder and activity icons. Each test gets its own fixture
 * with a manual clock, a temporary home and a log capture, and the container opens its store file
 * inside that home. Objects are inserted through the view context, and only some tests save it.
 */
#include "Platform/Log.hpp"
#include "VelmoraKit/model/ActivityType.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Members are built in declaration order, so the clock, home and log capture exist before the
// container's initializer reads the home's library path.
class ManagedObjectTest : public ::testing::Test {
  protected:
    // A failed load ends the test here, so no test body runs against an unopened store.
    void SetUp() override { ASSERT_TRUE(container.loadPersistentStores()); }
    testing::ManualTime time;
    testing::TempHome home;
    LogCapture log;
    PersistentContainer container{"Velmora", home.home().library() / "Velmora.sqlite", RunLoop::main()};
    // Every object in these tests is inserted into and read from this one view context.
    ManagedObjectContext& context() { return *container.viewContext(); }
};

// The cases run in order against one track, so a refused value leaves the earlier value in place.
// For example, name "Ridge" is accepted, then Value(3) is refused and the name still reads
// "Ridge"; the date behaves the same way. Numbers are converted to the attribute's kind: 12 is
// stored as 12.0, 2 reads back as true and 0.0 as false.
TEST_F(ManagedObjectTest, ValuesByNameConvertNumbersAndRefuseOtherKinds) {
    auto track = context().insertNewObject<Track>();
    struct Case {
        const char* key;
        Value given;
        bool accepted;
        Value stored;
    };
    const Case cases[] = {
        {"distance", Value(12), true, Value(12.0)},
        {"distance", Value(1.5), true, Value(1.5)},
        {"onMap", Value(2), true, Value(true)},
        {"onMap", Value(0.0), true, Value(false)},
        {"name", Value("Ridge"), true, Value("Ridge")},
        {"name", Value(3), false, Value("Ridge")},
        {"date", Value(Date::fromTimeIntervalSince1970(10)), true,
         Value(Date::fromTimeIntervalSince1970(10))},
        {"date", Value("yesterday"), false, Value(Date::fromTimeIntervalSince1970(10))},
        {"color", Value(Value::Data{1, 2, 3}), true, Value(Value::Data{1, 2, 3})},
        {"distance", Value(), true, Value()},
        {"noSuchKey", Value(1), false, Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.given.describe());
        // setValueForKey reports whether the value was accepted; the unknown key is refused and
        // reads back as a null Value.
        EXPECT_EQ(track->setValueForKey(c.key, c.given), c.accepted);
        // The stored value is checked even after a refusal, which is what proves a refused value
        // changed nothing.
        EXPECT_EQ(track->valueForKey(c.key), c.stored);
    }
    // The null Value case for distance emptied the optional instead of storing a number.
    EXPECT_FALSE(track->distance().has_value()); // cleared, not 0
}

// Setting speed to 0.0 stores a present zero, while heartRate was never set and stays absent
// through both its accessor and the by-key read.
TEST_F(ManagedObjectTest, AnAbsentNumberIsNotZero) {
    auto point = context().insertNewObject<CoursePoint>();
    point->setSpeed(0.0);
    EXPECT_EQ(point->speed(), 0.0);
    EXPECT_FALSE(point->heartRate().has_value());
    EXPECT_TRUE(point->valueForKey("heartRate").isNull());
}

// syncObject on an object without a uniqueID makes one, stores it on the object and saves the
// context. A second call hands back the same ID instead of making another.
TEST_F(ManagedObjectTest, SyncObjectGivesAnObjectWithoutIdentityANewSavedUniqueID) {
    auto waypoint = context().insertNewObject<Waypoint>();
    ASSERT_FALSE(waypoint->uniqueID().has_value());
    const SyncObject first = waypoint->syncObject();
    EXPECT_TRUE(isUniqueID(first.uniqueID)) << first.uniqueID;
    EXPECT_EQ(waypoint->uniqueID(), first.uniqueID);
    EXPECT_EQ(first.objectID, waypoint->objectID());
    EXPECT_FALSE(context().hasChanges()); // the new identity was saved
    const SyncObject second = waypoint->syncObject();
    EXPECT_EQ(second.uniqueID, first.uniqueID);

    // An empty text counts as no identity.
    auto group = context().insertNewObject<WaypointGroup>();
    // An empty string counts as no identity, so syncObject still generates a valid ID for the
    // group.
    group->setUniqueID(std::string());
    EXPECT_TRUE(isUniqueID(group->syncObject().uniqueID));
    // Entities without identity have none to give.
    EXPECT_EQ(context().insertNewObject<CoursePoint>()->createUniqueID(), "");
}

// Two hundred fresh IDs must match the upper-case version-4 UUID layout. Index 14 holds the
// version digit '4', and index 19, the first character of the fourth group, must be 8, 9, A or B.
// The set size catches any duplicate.
TEST_F(ManagedObjectTest, UniqueIDsAreUpperCaseVersionFourUUIDs) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = makeUniqueID();
        ASSERT_TRUE(isUniqueID(id)) << id;
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    // The refused forms are empty, lower case, missing hyphens, and containing a non-hex letter.
    for (const char* bad : {"", "a3bb189e-8bf9-3888-9912-ace4e6543002", "A3BB189E8BF938889912ACE4E6543002",
                            "A3BB189E-8BF9-3888-9912-ACE4E654300G"})
        EXPECT_FALSE(isUniqueID(bad)) << bad;
}

// The centre is the mean of north and south and of east and west, and an unset side reads as 0.
// With only north and south set, (50+40)/2 = 45 and (0+0)/2 = 0. After east 10 and west -4, (10 +
// -4)/2 = 3.
TEST_F(ManagedObjectTest, OverlayBoundsReadAbsentSidesAsZero) {
    auto overlay = context().insertNewObject<Overlay>();
    overlay->setNorth(50.0);
    overlay->setSouth(40.0);
    EXPECT_EQ(overlay->centerCoordinate(), (LocationCoordinate{45.0, 0.0}));
    // North is expected at index 0 and south at index 2. East and west are both 0 here, so their
    // order is not shown.
    EXPECT_EQ(overlay->boundingCoordinates(), (std::array<double, 4>{50.0, 0.0, 40.0, 0.0}));
    overlay->setEast(10.0);
    overlay->setWest(-4.0);
    EXPECT_EQ(overlay->centerCoordinate(), (LocationCoordinate{45.0, 3.0}));
}

// Read through the shared ManagedObjectListItem interface, Waypoint answers latitude, longitude
// and position, Overlay answers only latitude and longitude, and Track and DrawingOverlay answer
// none.
TEST_F(ManagedObjectTest, ListItemsAnswerOnlyThePositionsTheyHave) {
    auto waypoint = context().insertNewObject<Waypoint>();
    waypoint->setLatitude(1.0);
    waypoint->setLongitude(2.0);
    waypoint->setPosition(3);
    auto overlay = context().insertNewObject<Overlay>();
    overlay->setLatitude(4.0);
    overlay->setLongitude(5.0);
    auto track = context().insertNewObject<Track>();
    auto drawing = context().insertNewObject<DrawingOverlay>();
    struct Case {
        const char* name;
        const ManagedObjectListItem* item;
        std::optional<double> latitude, longitude;
        std::optional<std::int64_t> position;
    };
    const Case cases[] = {{"Waypoint", waypoint.get(), 1.0, 2.0, 3},
                          {"Overlay", overlay.get(), 4.0, 5.0, std::nullopt},
                          {"Track", track.get(), std::nullopt, std::nullopt, std::nullopt},
                          {"DrawingOverlay", drawing.get(), std::nullopt, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.item->latitude(), c.latitude);
        EXPECT_EQ(c.item->longitude(), c.longitude);
        EXPECT_EQ(c.item->position(), c.position);
    }
    // Written through the shared view, read through the entity.
    ManagedObjectListItem& item = *track;
    // The setters called through the base reference must land in the same attributes that the
    // Track accessors read.
    item.setName(std::string("Lakeside"));
    item.setOnMap(true);
    EXPECT_EQ(track->name(), "Lakeside");
    EXPECT_EQ(track->onMap(), true);
}

// For each folder kind, the child entity and relationship names are checked against the shared
// model. The named relationship on the child entity must lead back to this folder's entity.
TEST_F(ManagedObjectTest, FoldersNameTheirChildEntityAndTheChildsLinkBack) {
    struct Case {
        std::shared_ptr<ManagedObject> folder;
        const char* child;
        const char* link;
    };
    const Case cases[] = {{context().insertNewObject<TrackFolder>(), "Track", "trackFolder"},
                          {context().insertNewObject<WaypointGroup>(), "Waypoint", "group"},
                          {context().insertNewObject<OverlayFolder>(), "Overlay", "overlayFolder"},
                          {context().insertNewObject<DrawingFolder>(), "DrawingOverlay", "drawingFolder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder->entityName());
        // The cases hold plain ManagedObject pointers, so the folder view is reached by a cast,
        // and a non-folder stops the case.
        auto* folder = dynamic_cast<ManagedObjectFolder*>(c.folder.get());
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->childEntityName(), c.child);
        EXPECT_EQ(folder->childRelationshipName(), c.link);
        // The names are real: the child entity has that relationship to this folder kind.
        const auto* link = ManagedObjectModel::shared().entityNamed(c.child)->relationshipNamed(c.link);
        ASSERT_NE(link, nullptr);
        // The check compares addresses, so the relationship must point at the same entity
        // description object, not at an equal copy.
        EXPECT_EQ(link->destination, &c.folder->entityDescription());
    }
}

// The first call creates a folder named "Overlays", dated by the manual clock and given a valid
// unique ID. After the save, a second call must find that same object instead of creating another,
// leaving exactly one folder in the store.
TEST_F(ManagedObjectTest, TheDefaultOverlayFolderIsMadeOnceAndFoundAfterwards) {
    time.clock().set(Date::fromTimeIntervalSince1970(1'700'000'500));
    auto folder = OverlayFolder::defaultOverlayFolder(context());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->name(), "Overlays");
    EXPECT_EQ(folder->date(), Date::fromTimeIntervalSince1970(1'700'000'500));
    EXPECT_TRUE(isUniqueID(folder->uniqueID().value_or("")));
    ASSERT_TRUE(context().save());
    // This is pointer equality, so the context must hand back the same instance.
    EXPECT_EQ(OverlayFolder::defaultOverlayFolder(context()), folder);
    EXPECT_EQ(context().count(FetchRequest(OverlayFolder::entity())), 1);
}

// Each activity type maps to an icon name, and "Other" shares the running icon. The lookup is
// case-sensitive: "running" in lower case has no icon. Thirty-one types are listed in total.
TEST_F(ManagedObjectTest, ActivityTypesHaveTheirIcons) {
    const std::pair<const char*, const char*> cases[] = {
        {"Other", "running"},          {"Running", "running"},         {"Cardio Training", "cardio"},
        {"Touring", "tourBus"},        {"Vacation", "camper"},         {"Photography", "camera"},
        {"Skating Sports", "skating"}, {"SUP Boarding", "supBoarding"}};
    for (const auto& [type, icon] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ActivityType::iconNameForType(type), icon);
    }
    EXPECT_EQ(ActivityType::all().size(), 31u);
    EXPECT_FALSE(ActivityType::iconNameForType("running").has_value());
}

} // namespace
} // namespace velmora
