// The waypoints on the map alone: names and map order of new waypoints, and their removal at the
// end of a recording, checked in the store file as well.
#include "Velmora/recording/MapWaypoints.hpp"

#include "Velmora/recording/RecordingFixture.hpp"
#include "Velmora/recording/WaypointAlerts.hpp"
#include "VelmoraKit/model/Waypoint.hpp"

namespace velmora::testing {
namespace {

// The fixture builds the WaypointAlerts before the MapWaypoints. MapWaypoints receives only the
// raw pointer alerts.get(), so the alerts object must stay alive for as long as the waypoints
// object does.
class MapWaypointsTest : public RecordingWorldFixture {
  protected:
    void SetUp() override {
        RecordingWorldFixture::SetUp();
        WaypointAlerts::Dependencies navigation;
        navigation.clock = Clock::shared();
        navigation.location = location;
        navigation.context = store->managedObjectContext();
        alerts = std::make_unique<WaypointAlerts>(navigation);
        waypoints = std::make_unique<MapWaypoints>(MapWaypoints::Dependencies{
            Clock::shared(), store->managedObjectContext(), location, alerts.get()});
    }
    void TearDown() override {
        // The waypoints object is destroyed before the alerts object because it holds a raw
        // pointer to it. The base TearDown runs last because both objects still use the store's
        // context until they are destroyed.
        waypoints.reset();
        alerts.reset();
        RecordingWorldFixture::TearDown();
    }
    // Waypoints on the map as the store file holds them (a separate connection).
    std::int64_t storedOnMap() {
        auto context = store->createBackgroundContext();
        std::int64_t n = 0;
        // performAndWait blocks until the count has run on the background context, so n is set
        // before it is returned.
        context->performAndWait([&] {
            n = context->count(FetchRequest(*ManagedObjectModel::shared().entityNamed("Waypoint"),
                                            Predicate::equal("onMap", Value(true))));
        });
        return n;
    }

    std::unique_ptr<WaypointAlerts> alerts;
    std::unique_ptr<MapWaypoints> waypoints;
};

TEST_F(MapWaypointsTest, NewWaypointsAreNumberedAndPlacedLastOnTheMap) {
    // Before any fix has arrived there is no current location, so nothing is added.
    EXPECT_FALSE(waypoints->addWaypointAtCurrentLocation()); // no fix yet
    struct Case {
        std::optional<std::string> name;
        double horizontal; // metres; not above 0: no accuracy
        const char* expectedName;
    };
    // Both a missing name and an empty name get a generated name. The number in that name follows
    // the map position, not a count of unnamed waypoints, so the third entry is "Waypoint 3" even
    // though "Hut" came before it. Accuracies of -1 and 0 are both stored as none.
    const std::vector<Case> cases{{std::nullopt, 5.0, "Waypoint 1"},
                                  {std::string("Hut"), -1.0, "Hut"},
                                  {std::string(""), 0.0, "Waypoint 3"},
                                  {std::nullopt, 12.0, "Waypoint 4"}};
    std::vector<Date> added;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].expectedName);
        // Each waypoint gets a date 60 s later than the one before. This lets the loop at the end
        // match waypointsOnMap() to the order in which the waypoints were added.
        time.advance(60.0);
        added.push_back(time.clock().now());
        auto fix = fixNorth(100.0 * static_cast<double>(i));
        fix.horizontalAccuracy = cases[i].horizontal;
        auto waypoint = waypoints->addWaypointAtLocation(fix, cases[i].name, std::nullopt, nullptr);
        ASSERT_TRUE(waypoint);
        EXPECT_EQ(waypoint->name(), std::optional<std::string>(cases[i].expectedName));
        // Map positions start at zero, so the i-th waypoint added sits at position i.
        EXPECT_EQ(waypoint->positionOnMap(), std::optional<std::int64_t>(static_cast<std::int64_t>(i)));
        EXPECT_EQ(waypoint->horizontalAccuracy().has_value(), cases[i].horizontal > 0);
        EXPECT_EQ(waypoint->addToMapDate(), std::optional<Date>(time.clock().now()));
        EXPECT_EQ(storedOnMap(), static_cast<std::int64_t>(i + 1)); // saved at once
    }
    const auto onMap = waypoints->waypointsOnMap();
    ASSERT_EQ(onMap.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(onMap[i]->date(), std::optional<Date>(added[i]));
    // At the current fix, with its accuracy.
    sendNorth(700.0);
    // The fifth waypoint continues the numbering and takes the 5 m accuracy of the fix sent by
    // sendNorth.
    auto here = waypoints->addWaypointAtCurrentLocation();
    ASSERT_TRUE(here);
    EXPECT_EQ(here->name(), std::optional<std::string>("Waypoint 5"));
    EXPECT_NEAR(*here->latitude(), kStartLatitude + metresNorth(700.0), 1e-12);
    EXPECT_EQ(here->horizontalAccuracy(), std::optional<double>(5.0));
}

TEST_F(MapWaypointsTest, RemovalTakesEveryWaypointOffTheMapAndEndsTheNavigation) {
    sendNorth(0);
    auto first = waypoints->addWaypointAtLocation(fixNorth(500.0), std::string("Hut"), std::nullopt, nullptr);
    auto second =
        waypoints->addWaypointAtLocation(fixNorth(900.0), std::string("Lake"), std::nullopt, nullptr);
    // Navigating to both waypoints makes the test show that removing them from the map also ends
    // the navigation.
    alerts->setCurrentWaypoints({first, second});
    ASSERT_TRUE(alerts->isNavigating());
    waypoints->removeWaypointsFromMap();
    EXPECT_TRUE(waypoints->waypointsOnMap().empty());
    EXPECT_FALSE(alerts->isNavigating());
    EXPECT_EQ(first->onMap(), std::optional<bool>(false));
    // Taking a waypoint off the map also clears its add-to-map date.
    EXPECT_FALSE(first->addToMapDate());
    EXPECT_EQ(storedOnMap(), 0);
    EXPECT_EQ(storedCount("Waypoint"), 2); // off the map, not deleted
    // Numbering starts again on the empty map.
    auto next = waypoints->addWaypointAtLocation(fixNorth(10.0), std::nullopt, std::nullopt, nullptr);
    // Only waypoints that are on the map count towards the numbering. The two stored waypoints
    // that were taken off leave the next one at "Waypoint 1" and position 0.
    EXPECT_EQ(next->name(), std::optional<std::string>("Waypoint 1"));
    EXPECT_EQ(next->positionOnMap(), std::optional<std::int64_t>(0));
}

} // namespace
} // namespace velmora::testing
