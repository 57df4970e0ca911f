// What the recording does with each fix and each 5-second tick: distance, records and the save
// cadence, ETA and the waypoint arrival alert.
#include "Velmora/recording/RecordingFixture.hpp"

#include "VelmoraKit/model/Waypoint.hpp"

#include <set>

namespace velmora::testing {
namespace {

class PerFixProcessingTest : public RecordingFixture {
  protected:
    // A fix at the start point comes before startTracking. The ASSERT only ends this helper, not
    // the calling test.
    void startRecording() {
        sendNorth(0);
        controller->startTracking();
        ASSERT_TRUE(controller->isTrackingUser());
    }
};

TEST_F(PerFixProcessingTest, NoDistanceBeforeTwoCoursePoints) {
    // The jump from the start point to 30 m counts nothing. Distance accrues only from the second
    // course point on, so 40 − 30 = 10 m.
    startRecording();
    time.advance(1.0);
    sendNorth(30.0); // the gap from the start point adds nothing
    EXPECT_EQ(controller->distanceTraveled(), 0.0);
    time.advance(1.0);
    sendNorth(40.0);
    EXPECT_NEAR(controller->distanceTraveled(), 10.0, 0.001);
    EXPECT_NEAR(*controller->currentTrack()->distance(), 10.0, 0.001);
}

TEST_F(PerFixProcessingTest, FixesASecondApartSaveOnTheCadence) {
    startRecording();
    // The save times are seeded with the save made when the recording started.
    std::vector<double> saves{controller->trackSaveDeltaDate()->timeIntervalSince1970()};
    double north = 0;
    for (int second = 1; second <= 120; ++second) {
        // walk returns the new northward offset, which is fed back in on the next pass.
        north = walk(north, 1);
        const double last = controller->trackSaveDeltaDate()->timeIntervalSince1970();
        if (last != saves.back()) saves.push_back(last);
        // Whatever the moment of a kill, the store holds every fix older than 15 s.
        ASSERT_GE(storedCount("CoursePoint"), 1 + second - 15) << second;
    }
    for (std::size_t i = 1; i < saves.size(); ++i) {
        const double gap = saves[i] - saves[i - 1];
        EXPECT_GE(gap, 10.0) << i; // a sample saves 10 s after the last save
        EXPECT_LE(gap, 16.0) << i; // a course point saves once 15 s have passed
    }
    // Over 120 s, gaps of 10 to 16 s allow at least 7 and at most 13 saves.
    EXPECT_GE(saves.size(), 120u / 16);
    EXPECT_LE(saves.size(), 120u / 10 + 1);
}

TEST_F(PerFixProcessingTest, SamplesEveryThirdTickWhileRecording) {
    // The half-second offset keeps the start away from a 5-second tick.
    time.advance(0.5); // between ticks
    startRecording();
    walk(0, 61);
    // The start's sample, then one every 15 s.
    EXPECT_EQ(controller->currentTrack()->speedAltitudePointsCount(), 1 + 4);
    controller->pauseTracking();
    const auto paused = controller->currentTrack()->speedAltitudePointsCount();
    time.advance(60.0);
    EXPECT_EQ(controller->currentTrack()->speedAltitudePointsCount(), paused);
}

TEST_F(PerFixProcessingTest, SpeedArrayHoldsTheLastTwentyFourTicks) {
    holdSpeed(3.0);
    // This is thirty ticks of 5 s. No recording is started here, and the calorie display stays at
    // 0.0 Cal.
    time.advance(5.0 * 30);
    EXPECT_EQ(controller->speedArray().size(), MapViewController::kSpeedArrayLength - 1);
    EXPECT_EQ(ui->dashboard["calories"], "0.0 Cal");
}

TEST_F(PerFixProcessingTest, ArrivalAlertAtFiftyMetresOncePerTarget) {
    // With setting 1, alerts fire while recording. The test below shows that only setting 2 alerts
    // without a recording.
    UserDefaults::setInt(1, SettingsKey::displayCheckInAlerts);
    auto target =
        controller->addWaypointAtLocation(fixNorth(100.0), std::string("Hut"), std::nullopt, nullptr);
    controller->setCurrentWaypoints({target});
    auto regions = source->monitoredRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].identifier, *target->uniqueID());
    EXPECT_EQ(regions[0].radius, 50.0);
    startRecording();
    time.advance(1.0);
    // The target sits 100 m north, so a fix at 49 m is 51 m away, just outside the 50 m region.
    sendNorth(49.0); // 51 m away
    EXPECT_TRUE(ui->notifications.empty());
    time.advance(1.0);
    sendNorth(51.0); // 49 m away
    ASSERT_EQ(ui->notifications.size(), 1u);
    EXPECT_EQ(ui->notifications[0].title, "Hut Waypoint Reached.");
    EXPECT_EQ(ui->notifications[0].body, "The current waypoint has been reached.");
    EXPECT_EQ(ui->notifications[0].identifier, "waypointReached");
    EXPECT_EQ(ui->notifications[0].delay, 5.0);
    EXPECT_EQ(ui->sounds.back(), "Store_Door_Chime");
    // The alert state of 1 blocks a second alert for the same target, as the fix at 80 m (20 m
    // away) shows. Choosing a new target resets it to 0.
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState), 1);
    time.advance(1.0);
    sendNorth(80.0);
    EXPECT_EQ(ui->notifications.size(), 1u);
    // A new target alerts again, and its region replaces the old one.
    auto next =
        controller->addWaypointAtLocation(fixNorth(200.0), std::string("Lake"), std::nullopt, nullptr);
    controller->setCurrentWaypoints({next});
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState), 0);
    regions = source->monitoredRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].identifier, *next->uniqueID());
    time.advance(1.0);
    // The new target sits at 200 m, so a fix at 160 m is 40 m away, inside the radius.
    sendNorth(160.0);
    ASSERT_EQ(ui->notifications.size(), 2u);
    EXPECT_EQ(ui->notifications[1].title, "Lake Waypoint Reached.");
}

TEST_F(PerFixProcessingTest, NoArrivalAlertWithoutRecordingUnlessAlwaysOn) {
    auto target =
        controller->addWaypointAtLocation(fixNorth(10.0), std::string("Gate"), std::nullopt, nullptr);
    struct Case {
        std::int64_t mode;
        bool alerts;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.mode);
        ui->notifications.clear();
        UserDefaults::setInt(c.mode, SettingsKey::displayCheckInAlerts);
        controller->setCurrentWaypoints({target});
        time.advance(1.0);
        // The target is 10 m from this fix, inside the radius, so only the mode decides whether an
        // alert fires.
        sendNorth(0.0);
        EXPECT_EQ(!ui->notifications.empty(), c.alerts);
    }
}

TEST_F(PerFixProcessingTest, TimeBasedAlertRadiusFollowsTheSpeed) {
    // Alert type 1 derives the radius from time, so 60 s at 2 m/s gives 120 m.
    UserDefaults::setInt(1, SettingsKey::waypointAlertType);
    UserDefaults::setDouble(60.0, SettingsKey::waypointAlertTime);
    sendNorth(0);
    auto target =
        controller->addWaypointAtLocation(fixNorth(1000.0), std::string("Top"), std::nullopt, nullptr);
    controller->setCurrentWaypoints({target});
    controller->calculateETAWithSpeed(2.0);
    EXPECT_DOUBLE_EQ(controller->waypointAlertTimeDistance(), 120.0);
    EXPECT_DOUBLE_EQ(controller->waypointAlertRadius(), 120.0);
    // The changed radius rebuilt the target's region.
    auto regions = source->monitoredRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].identifier, *target->uniqueID());
    EXPECT_DOUBLE_EQ(regions[0].radius, 120.0);
    // Within 10 % nothing is rebuilt.
    controller->calculateETAWithSpeed(2.1);
    EXPECT_DOUBLE_EQ(source->monitoredRegions()[0].radius, 120.0);
}

TEST_F(PerFixProcessingTest, EtaTexts) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Minutes are the whole minutes plus one, so 3599 s gives 59 + 1 = 60 m. 7325 s is 122 whole
    // minutes, giving 123 m, shown as 2 hr 3 m. From 60 minutes on the text splits into hours and
    // minutes.
    for (const Case c : {Case{0, "1 m"}, Case{59.9, "1 m"}, Case{60, "2 m"}, Case{3599, "60 m"},
                         Case{3600, "1 hr 1 m"}, Case{7325, "2 hr 3 m"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(MapViewController::etaDurationText(c.seconds), c.text);
    }
}

TEST_F(PerFixProcessingTest, EtaWhileNotRecordingIsDistanceOverSpeed) {
    sendNorth(0);
    auto target =
        controller->addWaypointAtLocation(fixNorth(7202.0), std::string("Far"), std::nullopt, nullptr);
    controller->setCurrentWaypoints({target});
    controller->calculateETAWithSpeed(2.0); // 3600 s
    EXPECT_EQ(controller->waypointEtaString(), "1 hr 1 m");
    // The navigating text appends the arrival time of day in parentheses.
    EXPECT_EQ(controller->waypointNavigatingEtaString(), "1 hr 1 m (11:13 PM)");
    controller->calculateETAWithSpeed(0.4); // too slow to estimate
    // At this speed the text falls back to "1 m", the same text as zero seconds gives.
    EXPECT_EQ(controller->waypointEtaString(), "1 m");
    UserDefaults::setBool(true, SettingsKey::etaAbsolute);
    controller->calculateETAWithSpeed(2.0);
    // With etaAbsolute set, only the arrival time of day is shown.
    EXPECT_EQ(controller->waypointEtaString(), "11:13 PM");
}

TEST_F(PerFixProcessingTest, DisplaysCarryTheirKeysAndFormats) {
    UserDefaults::setInt(1, SettingsKey::units);
    startRecording();
    walk(0, 5, 10.0);
    // Two accuracies are shown, separated by three spaces. Glide angle stays empty in this walk.
    EXPECT_EQ(ui->dashboard["gpsAccuracy"], "± 5.00 m   ± 5.00 m");
    EXPECT_FALSE(ui->dashboard["trackDistance"].empty());
    EXPECT_FALSE(ui->dashboard["altitude"].empty());
    EXPECT_EQ(ui->dashboard["glideAngle"], "");
}

} // namespace
} // namespace velmora::testing
