// Navigation to waypoints alone, without a recording controller: the ETA, the alert radius and
// its region, and the arrival alert, with the recording's state set by the test.
#include "Velmora/recording/WaypointAlerts.hpp"

#include "Velmora/recording/RecordingFixture.hpp"
#include "VelmoraKit/model/Waypoint.hpp"

#include <algorithm>

namespace velmora::testing {
namespace {

class WaypointAlertsTest : public RecordingWorldFixture {
  protected:
    void SetUp() override {
        RecordingWorldFixture::SetUp();
        WaypointAlerts::Dependencies deps;
        deps.clock = Clock::shared();
        deps.location = location;
        deps.context = store->managedObjectContext();
        deps.ui = ui;
        deps.progress = [this] { return recording; };
        deps.isForeground = [this] { return foreground; };
        alerts = std::make_unique<WaypointAlerts>(deps);
    }
    void TearDown() override {
        alerts.reset();
        RecordingWorldFixture::TearDown();
    }
    // A waypoint `north` metres north of the start, without an identity of its own.
    std::shared_ptr<Waypoint> waypointNorth(double north, const char* name) {
        auto waypoint = main().insertNewObject<Waypoint>();
        waypoint->setName(std::string(name));
        waypoint->setLatitude(kStartLatitude + metresNorth(north));
        waypoint->setLongitude(kStartLongitude);
        waypoint->setAltitude(400.0);
        return waypoint;
    }
    // A waypoint called "Ridge" `north` metres north of the start, made the target.
    std::shared_ptr<Waypoint> waypointNavigatingTo(double north) {
        auto waypoint = waypointNorth(north, "Ridge");
        alerts->setCurrentWaypoints({waypoint});
        return waypoint;
    }

    RecordingProgress recording;
    bool foreground = true;
    std::unique_ptr<WaypointAlerts> alerts;
};

TEST_F(WaypointAlertsTest, WhileRecordingTheEtaBlendsTheMeanPaceWithTheSpeedAlongTheLeg) {
    recording.isTrackingUser = true;
    recording.totalTime = 600.0; // 0.6 s per metre so far
    recording.distanceTraveled = 1000.0;
    sendNorth(0);
    alerts->setCurrentWaypoints({waypointNorth(1000.0, "Hut")});
    // Early on the leg: the mean of the two estimates, 1000 × (1/2 + 0.6) / 2 = 550 s.
    alerts->calculateETAWithSpeed(2.0);
    EXPECT_NEAR(alerts->distanceToNextWaypoint(), 1000.0, 0.01);
    EXPECT_EQ(alerts->waypointEtaString(), "10 m");
    EXPECT_EQ(alerts->waypointNavigatingEtaString(), "10 m (10:22 PM)");
    EXPECT_EQ(ui->dashboard["waypointEta"], "10 m");
    // 400 m before the target the pace weighs by the share of the leg left:
    // 400 × (0.4 × 0.6 + 0.6 / 2) = 216 s.
    time.advance(300.0);
    sendNorth(600.0);
    alerts->calculateETAWithSpeed(2.0);
    EXPECT_NEAR(alerts->distanceToNextWaypoint(), 1000.0, 0.01); // the leg keeps its length
    EXPECT_EQ(alerts->waypointNavigatingEtaString(), "4 m (10:21 PM)");
    // A recording that has not moved yet estimates from the speed alone: 400 / 2 = 200 s.
    recording.distanceTraveled = 0;
    alerts->calculateETAWithSpeed(2.0);
    EXPECT_EQ(alerts->waypointEtaString(), "4 m");
    UserDefaults::setBool(true, SettingsKey::etaAbsolute);
    alerts->calculateETAWithSpeed(2.0);
    EXPECT_EQ(alerts->waypointEtaString(), "10:21 PM");
    // Without a target the texts are empty.
    alerts->setCurrentWaypoints({});
    alerts->calculateETAWithSpeed(2.0);
    EXPECT_EQ(alerts->waypointEtaString(), "");
    EXPECT_EQ(alerts->waypointNavigatingEtaString(), "");
}

TEST_F(WaypointAlertsTest, ATimeRadiusMovesWithTheSpeedAndDecidesTheArrival) {
    UserDefaults::setInt(1, SettingsKey::displayCheckInAlerts);
    UserDefaults::setInt(1, SettingsKey::waypointAlertType);
    UserDefaults::setDouble(60.0, SettingsKey::waypointAlertTime);
    recording.isTrackingUser = true;
    sendNorth(0);
    auto target = waypointNavigatingTo(300.0);
    // Before any speed the radius is the default distance; the target got an identity for it.
    ASSERT_TRUE(target->uniqueID());
    ASSERT_EQ(source->monitoredRegions().size(), 1u);
    EXPECT_EQ(source->monitoredRegions()[0].radius, 50.0);
    struct Step {
        double speed;  // m/s
        double radius; // metres of the monitored region afterwards
    };
    // 60 s at 2 m/s; within 10 % nothing is rebuilt; 3 m/s moves it; slowing down shrinks it.
    for (const Step step :
         {Step{2.0, 120.0}, Step{2.1, 120.0}, Step{1.85, 120.0}, Step{3.0, 180.0}, Step{1.0, 60.0}}) {
        SCOPED_TRACE(step.speed);
        alerts->calculateETAWithSpeed(step.speed);
        EXPECT_DOUBLE_EQ(alerts->waypointAlertTimeDistance(), 60.0 * step.speed);
        EXPECT_DOUBLE_EQ(alerts->waypointAlertRadius(), 60.0 * step.speed);
        const auto regions = source->monitoredRegions();
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0].identifier, *target->uniqueID());
        EXPECT_DOUBLE_EQ(regions[0].radius, step.radius);
    }
    // At 1 m/s the radius is 60 m: 70 m away is not there yet, 50 m is.
    time.advance(100.0);
    sendNorth(230.0);
    alerts->checkWaypointsReached();
    EXPECT_TRUE(ui->notifications.empty());
    time.advance(20.0);
    sendNorth(250.0);
    alerts->checkWaypointsReached();
    ASSERT_EQ(ui->notifications.size(), 1u);
    EXPECT_EQ(ui->notifications[0].title, "Ridge Waypoint Reached.");
}

TEST_F(WaypointAlertsTest, TheRegionReportAlertsOnceForTheTargetOnly) {
    sendNorth(0);
    auto first = waypointNavigatingTo(2000.0);
    auto second = waypointNorth(3000.0, "Lake");
    second->setUniqueID(std::string("B8C5A0F2-0000-4000-8000-000000000002"));
    const std::string id = *first->uniqueID();
    struct Report {
        std::int64_t displayCheckInAlerts;
        std::string identifier;
        std::size_t notifications; // afterwards
    };
    // Alerts off; another waypoint's region; then the target's, once only.
    for (const Report& r :
         {Report{0, id, 0}, Report{1, *second->uniqueID(), 0}, Report{1, id, 1}, Report{2, id, 1}}) {
        SCOPED_TRACE(r.identifier + " " + std::to_string(r.displayCheckInAlerts));
        UserDefaults::setInt(r.displayCheckInAlerts, SettingsKey::displayCheckInAlerts);
        alerts->sendWaypointAlertMessageForRegion(r.identifier);
        EXPECT_EQ(ui->notifications.size(), r.notifications);
    }
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState), 1);
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("message sent") != std::string::npos; }),
        1);
    EXPECT_FALSE(source->isMonitoringSignificantLocationChanges());
    // The next target starts afresh, with its own region, and watches significant changes when
    // the alerts are always on.
    alerts->setCurrentWaypoints({second, first});
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState), 0);
    ASSERT_EQ(source->monitoredRegions().size(), 1u);
    EXPECT_EQ(source->monitoredRegions()[0].identifier, *second->uniqueID());
    EXPECT_TRUE(source->isMonitoringSignificantLocationChanges());
    alerts->sendWaypointAlertMessageForRegion(*second->uniqueID());
    ASSERT_EQ(ui->notifications.size(), 2u);
    EXPECT_EQ(ui->notifications[1].title, "Lake Waypoint Reached.");
}

TEST_F(WaypointAlertsTest, AnArrivalInTheBackgroundEndsLocationUpdatesOnlyWithoutARecording) {
    UserDefaults::setInt(2, SettingsKey::displayCheckInAlerts); // alerts also without recording
    struct Case {
        const char* name;
        bool foreground, recording, autoPaused, keepsUpdating;
    };
    for (const Case c : {Case{"foreground", true, false, false, true},
                         Case{"background, recording", false, true, false, true},
                         Case{"background, auto-paused", false, false, true, true},
                         Case{"background, no recording", false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        location->beginUpdatingLocationWithRequest(true);
        foreground = c.foreground;
        recording.isTrackingUser = c.recording;
        recording.autoPauseTrigger = c.autoPaused;
        time.advance(1.0);
        sendNorth(0);
        waypointNavigatingTo(20.0);
        alerts->checkWaypointsReached();
        EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState), 1);
        EXPECT_EQ(source->isUpdatingLocation(), c.keepsUpdating);
    }
}

} // namespace
} // namespace velmora::testing
