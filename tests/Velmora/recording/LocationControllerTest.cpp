/*
 * Checks how LocationController handles a scripted location manager on the main run loop under
 * manual time. It covers the filter paths for fixes, the 30-fix accuracy window, observer
 * bookkeeping, reactions to authorization changes, region wake-ups, heading corrections, the
 * activity-type setting, background and foreground modes, and coordinate averaging. The fixture
 * builds one controller and registers an Observer that turns each callback into a string. It then
 * begins updates with a request, drains the loop and clears what was recorded, so each test starts
 * from an empty call list. Tests push fixes, headings, region events and authorization changes
 * through the source, then read state back from both the controller and the source.
 */
#include "Velmora/recording/LocationController.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"

#include "Platform/Log.hpp"
#include "Velmora/recording/RecordingTestSupport.hpp"
#include "Velmora/recording/ScriptedLocationManager.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::fixAt;

// Fixed wall time that the manual clock starts at. Fixes stamped kNow count as fresh, and older
// fixes are written as kNow minus their age in seconds.
constexpr double kNow = 1700000000.0;

// Writes every callback as a line.
struct Observer : LocationControllerObserver {
    // Callbacks are appended in arrival order, so tests compare whole sequences, not just
    // membership.
    std::vector<std::string> calls;
    void locationControllerDidChangeAuthorization(AuthorizationStatus s) override {
        // The status enum is written as its integer value, so expectations compare against strings
        // such as "authorization 3".
        calls.push_back("authorization " + std::to_string(static_cast<int>(s)));
    }
    void locationControllerDidUpdateAverageSpeed(double) override { calls.push_back("speed"); }
    void locationControllerDidUpdateHeading(const HeadingSample&, double h) override {
        // The corrected heading is truncated to an int, so 10.0 is recorded as "heading 10".
        calls.push_back("heading " + std::to_string(static_cast<int>(h)));
    }
    void locationControllerDidUpdateLowAccuracyLocation(const LocationFix&) override {
        calls.push_back("low");
    }
    void locationControllerDidUpdateToLocation(const LocationFix&, const LocationFix&) override {
        calls.push_back("update");
    }
    void locationControllerDidUpdateUnfilteredLocation(const LocationFix&) override {
        calls.push_back("unfiltered");
    }
    // Hands back everything recorded so far and leaves the list empty, so each check sees only the
    // calls made since the previous take.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// Members are built in declaration order, so the settings scope and manual time exist before the
// source and controller and are destroyed after them.
struct LocationControllerTest : ::testing::Test {
    ScopedSettings settings;
    testing::ManualTime time{Date::fromTimeIntervalSince1970(kNow)};
    std::shared_ptr<ScriptedLocationManager> source =
        std::make_shared<ScriptedLocationManager>(RunLoop::main());
    // The controller shares the source, so tests can set or inspect the source's state directly
    // around controller calls.
    LocationController controller{source, RunLoop::main()};
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();

    // The observer is added before updates begin, so the authorization callback caused by the
    // request is captured and then thrown away by take().
    LocationControllerTest() {
        controller.addObserver(observer);
        EXPECT_TRUE(controller.beginUpdatingLocationWithRequest(true));
        // Delivers whatever the request queued on the loop, so its callbacks arrive before the
        // recorded calls are cleared.
        time.loop().runUntilIdle();
        observer->take();
    }
    // Wraps a single fix as a one-element batch.
    void send(const LocationFix& fix) { source->sendLocations({fix}); }
};

// Each case builds its own source and controller, so the accuracy window and current fix of one
// case never affect the next. The fixture's controller is not used here.
TEST_F(LocationControllerTest, FilterPaths) {
    struct Case {
        const char* name;
        double priorAccuracy; // ten fixes of this accuracy go first (0: none)
        LocationFix fix;
        std::vector<std::string> calls;
        // True when the fix replaces currentLocation, not merely reaching observers.
        bool becomesCurrent;
    };
    // The cases probe these bounds. A horizontal accuracy of 120 is good and 121 is not, unless
    // the running average is at least 125; a 151 m vertical accuracy goes to the low-accuracy
    // path. Accuracies of 0 or −1 reach observers as updates but never become current. Age decides
    // between 29.9 s (good) and 31 s (low only).
    const std::vector<Case> cases = {
        {"120 m and 150 m are good", 0, fixAt(1, 1, kNow, 120, 150), {"unfiltered", "update"}, true},
        {"121 m with a small average: invalid path",
         5,
         fixAt(1, 1, kNow, 121, 5),
         {"unfiltered", "update"},
         false},
        {"121 m with an average of at least 121 m: good",
         125,
         fixAt(1, 1, kNow, 121, 5),
         {"unfiltered", "update"},
         true},
        {"151 m vertical with a small average: low accuracy",
         5,
         fixAt(1, 1, kNow, 5, 151),
         {"unfiltered", "low"},
         false},
        {"accuracy 0: passed on, not current", 0, fixAt(1, 1, kNow, 0, 5), {"unfiltered", "update"}, false},
        {"accuracy -1: passed on, not current",
         0,
         fixAt(1, 1, kNow, -1, -1),
         {"unfiltered", "update"},
         false},
        {"31 s old: low accuracy only", 0, fixAt(1, 1, kNow - 31, 5, 5), {"unfiltered", "low"}, false},
        {"29.9 s old: good", 0, fixAt(1, 1, kNow - 29.9, 5, 5), {"unfiltered", "update"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<ScriptedLocationManager>(RunLoop::main());
        LocationController subject(fresh, RunLoop::main());
        // No permission prompt is wanted here, and the return value is not checked.
        subject.beginUpdatingLocationWithRequest(false);
        // Ten older fixes at another position fill the accuracy window before the watcher exists,
        // so only the case's own fix is recorded. They set the average that decides the 121 m
        // cases, e.g. an average of 125 lets 121 pass.
        for (int i = 0; c.priorAccuracy > 0 && i < 10; ++i)
            fresh->sendLocations({fixAt(2, 2, kNow - 100, c.priorAccuracy, 5)});
        auto watcher = std::make_shared<Observer>();
        subject.addObserver(watcher);
        fresh->sendLocations({c.fix});
        EXPECT_EQ(watcher->calls, c.calls);
        // The current fix is identified by its time stamp. When no prior fixes are sent, the
        // default current location's stamp never equals kNow.
        EXPECT_EQ(subject.currentLocation().timestamp == c.fix.timestamp, c.becomesCurrent);
        // The old location follows every delivered fix, whichever path it took, including
        // low-accuracy and invalid ones.
        EXPECT_EQ(subject.oldLocation().timestamp, c.fix.timestamp);
    }
}

// The window drops accuracy 1 and keeps 2..31. The horizontal mean is (2+31)/2 = 16.5. The
// vertical values are −2 followed by 3..31, which sum to (3+31)·29/2 = 493, so the mean is
// (−2+493)/30; negative values count as given.
TEST_F(LocationControllerTest, AccuracyWindowHoldsTheLastThirtyAsDelivered) {
    // 31 fixes of accuracy 1..31 m (vertical the same, negated for the first two):
    // the window keeps 2..31.
    for (int i = 1; i <= 31; ++i)
        send(fixAt(1, 1, kNow, i, i <= 2 ? -i : i));
    // Capped at 30 entries, with the oldest dropped first.
    EXPECT_EQ(controller.accuracyTrack().locations().size(), 30u);
    EXPECT_DOUBLE_EQ(controller.averageHorizontalAccuracy(), (2.0 + 31.0) / 2.0);
    EXPECT_DOUBLE_EQ(controller.averageVerticalAccuracy(), (-2.0 + (3.0 + 31.0) * 29.0 / 2.0) / 30.0);
    // Fixes of 200 m or worse stay out of the window.
    send(fixAt(1, 1, kNow, 200, 5));
    // The average is still 16.5 because the 200 m fix neither entered the window nor pushed out
    // fix 2.
    EXPECT_DOUBLE_EQ(controller.averageHorizontalAccuracy(), 16.5);
}

// A batch is handled fix by fix in array order. Each update pairs the new fix with the fix
// delivered just before it, whichever path that fix took. The first fix pairs with a default fix
// whose stamp reads 0.
TEST_F(LocationControllerTest, BatchesKeepOrderAndOldLocationTracksEveryFix) {
    std::vector<std::pair<double, double>> seen; // (new, previous) time stamps
    struct Pairs : LocationControllerObserver {
        std::vector<std::pair<double, double>>* seen;
        void locationControllerDidUpdateToLocation(const LocationFix& f, const LocationFix& o) override {
            seen->push_back({f.timestamp.timeIntervalSince1970(), o.timestamp.timeIntervalSince1970()});
        }
    };
    auto pairs = std::make_shared<Pairs>();
    // seen is declared before pairs, so the vector outlives the observer that writes through this
    // pointer.
    pairs->seen = &seen;
    controller.addObserver(pairs);
    source->sendLocations({fixAt(1, 1, kNow - 3), fixAt(1, 1, kNow - 2, 5, 5), fixAt(1, 1, kNow - 1, 150, 5),
                           fixAt(1, 1, kNow)});
    // The third (150 m) goes the invalid way but still becomes the previous fix of the fourth.
    const std::vector<std::pair<double, double>> expected = {
        {kNow - 3, 0}, {kNow - 2, kNow - 3}, {kNow - 1, kNow - 2}, {kNow, kNow - 1}};
    EXPECT_EQ(seen, expected);
    // Here delivered = good + invalid (3 + 1), because no fix takes the low-accuracy path. The
    // single invalid fix is the 150 m one, which the average of the earlier fixes cannot carry.
    EXPECT_EQ(controller.filterCounts().delivered, 4);
    EXPECT_EQ(controller.filterCounts().good, 3);
    EXPECT_EQ(controller.filterCounts().invalid, 1);
}

TEST_F(LocationControllerTest, ObserversAreWeakAndKeyedByIdentity) {
    auto second = std::make_shared<Observer>();
    controller.addObserver(second);
    controller.addObserver(second); // again: replaces, no second entry
    // Two entries: the fixture's observer plus one for second, however many times second was
    // added.
    EXPECT_EQ(controller.observerCount(), 2u);
    send(fixAt(1, 1, kNow));
    EXPECT_EQ(second->take(), (std::vector<std::string>{"unfiltered", "update"}));
    // The controller holds second only weakly, so resetting the last strong reference lets it
    // expire. The entry is removed on the next notification, not at the reset.
    second.reset();
    send(fixAt(1, 1, kNow));
    EXPECT_EQ(controller.observerCount(), 1u); // dropped when the notification met it
    // Removal is by raw pointer identity.
    controller.removeObserver(observer.get());
    // Clears calls from the earlier sends, so the emptiness check covers only the send made after
    // removal.
    observer->take();
    send(fixAt(1, 1, kNow));
    EXPECT_TRUE(observer->calls.empty());
}

TEST_F(LocationControllerTest, AuthorizationChanges) {
    // Granted when in use at the fixture's request; updates run.
    EXPECT_EQ(controller.authorizationStatus(), AuthorizationStatus::authorizedWhenInUse);
    EXPECT_TRUE(source->isUpdatingLocation());
    // Regions and significant-change monitoring are started on the source directly, to see which
    // of them the controller later tears down.
    source->startMonitoringForRegion({"A", {1, 1}, 50});
    source->startMonitoringSignificantLocationChanges();
    // Asking for always: granted, regions stay.
    EXPECT_TRUE(controller.beginUpdatingLocationAlways());
    time.loop().runUntilIdle();
    EXPECT_EQ(observer->take(), (std::vector<std::string>{"authorization 3"}));
    EXPECT_EQ(source->monitoredRegions().size(), 1u);
    // The user takes always away: regions and significant changes stop.
    source->changeAuthorization(AuthorizationStatus::authorizedWhenInUse);
    time.loop().runUntilIdle();
    EXPECT_TRUE(source->monitoredRegions().empty());
    EXPECT_FALSE(source->isMonitoringSignificantLocationChanges());
    // Denied: the request answers false and nothing starts.
    source->changeAuthorization(AuthorizationStatus::denied);
    time.loop().runUntilIdle();
    // Updates are stopped first, so the isUpdatingLocation check shows that the refused request
    // started nothing.
    controller.stopUpdatingLocation();
    EXPECT_FALSE(controller.beginUpdatingLocationWithRequest(true));
    EXPECT_FALSE(source->isUpdatingLocation());
    // Reduced accuracy asks for temporary full accuracy under the purpose key.
    source->setAccuracyAuthorization(AccuracyAuthorization::reducedAccuracy);
    controller.beginUpdatingLocationWithRequest(true);
    EXPECT_EQ(source->lastFullAccuracyPurposeKey(), "WantsToTrack");
}

TEST_F(LocationControllerTest, RegionsWakeTheBackgroundUpdates) {
    source->startMonitoringForRegion({"A", {1, 1}, 50});
    // With a single monitored region and no force, the answer is false. The following forced call
    // answers true and clears the region.
    EXPECT_TRUE(controller.stopMonitoringRegionForceUpdate("A", false) == false);
    EXPECT_TRUE(controller.stopMonitoringRegionForceUpdate("A", true));
    EXPECT_TRUE(source->monitoredRegions().empty());
    // Asking about a name when no regions are monitored answers true.
    EXPECT_TRUE(controller.stopMonitoringRegionForceUpdate("B", false)); // none monitored
    source->startMonitoringForRegion({"A", {1, 1}, 50});
    source->startMonitoringForRegion({"B", {2, 2}, 50});
    // With two regions, a non-forced call for one of them answers true and stops both.
    EXPECT_TRUE(controller.stopMonitoringRegionForceUpdate("A", false)); // two: all stopped
    EXPECT_TRUE(source->monitoredRegions().empty());

    // After a background stop, a region entry restarts updates in background form: background
    // updates allowed and automatic pausing off.
    controller.stopUpdatingLocationInBackground();
    source->sendEnterRegion({"A", {1, 1}, 50});
    EXPECT_TRUE(source->isUpdatingLocation());
    EXPECT_TRUE(source->allowsBackgroundLocationUpdates);
    EXPECT_FALSE(source->pausesLocationUpdatesAutomatically);
    controller.stopUpdatingLocationInBackground();
    // A reported outside state stops updates, and an inside state restarts them, without an entry
    // event.
    source->sendRegionState(RegionState::outside, {"A", {1, 1}, 50});
    EXPECT_FALSE(source->isUpdatingLocation());
    source->sendRegionState(RegionState::inside, {"A", {1, 1}, 50});
    EXPECT_TRUE(source->isUpdatingLocation());

    // The source watches regions over its fixes: outside first, then an entry 10 m from the centre.
    source->startMonitoringForRegion({"C", {0, 0}, 20});
    controller.stopUpdatingLocationInBackground();
    controller.beginUpdatingLocationWithRequest(false);
    // 0.01° of latitude is about 1.1 km from C's centre, far outside its 20 m radius, so the
    // source records the fix as outside.
    send(fixAt(0.01, 0, kNow));
    controller.stopUpdatingLocation();
    controller.beginUpdatingLocationWithRequest(false);
    // Cleared by hand so the next assertion can show the entry switching background updates back
    // on.
    source->allowsBackgroundLocationUpdates = false;
    // 10 m north of the centre lies inside the 20 m radius, so this fix counts as an entry into C.
    send(fixAt(testing::metresNorth(10), 0, kNow));
    EXPECT_TRUE(source->allowsBackgroundLocationUpdates);
}

TEST_F(LocationControllerTest, HeadingCorrectionsAndDeclination) {
    source->setHeadingAvailable(true);
    controller.startUpdatingHeading();
    struct Case {
        const char* name;
        InterfaceOrientation orientation;
        bool tablet;
        double heading, expected;
    };
    // Corrections apply only on tablets. Upside-down adds 180 modulo 360 (10→190, 180→0).
    // landscapeLeft subtracts 90 (80→350, 90→0). landscapeRight adds 90 (300→30), but 270 yields
    // 360, not 0.
    const std::vector<Case> cases = {
        {"portrait", InterfaceOrientation::portrait, true, 10, 10},
        {"upside down, tablet, below 180", InterfaceOrientation::portraitUpsideDown, true, 10, 190},
        {"upside down, tablet, 180", InterfaceOrientation::portraitUpsideDown, true, 180, 0},
        {"upside down on a phone: portrait", InterfaceOrientation::portraitUpsideDown, false, 10, 10},
        {"landscape 4, below 90", InterfaceOrientation::landscapeLeft, true, 80, 350},
        {"landscape 4, 90", InterfaceOrientation::landscapeLeft, true, 90, 0},
        {"landscape 3, 270", InterfaceOrientation::landscapeRight, true, 270, 360},
        {"landscape 3, above 270", InterfaceOrientation::landscapeRight, true, 300, 30},
        {"landscape on a phone: portrait", InterfaceOrientation::landscapeRight, false, 300, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.interfaceOrientation = c.orientation;
        controller.isTablet = c.tablet;
        // The second value is the first plus 5, so the default setting can be seen to use the
        // first value.
        source->sendHeading({c.heading, c.heading + 5, 10, Date::fromTimeIntervalSince1970(kNow)});
        EXPECT_DOUBLE_EQ(controller.currentHeading(), c.expected);
    }
    controller.interfaceOrientation = InterfaceOrientation::portrait;
    observer->take();
    // "compassHeading": 1 magnetic, 2 nothing; samples without accuracy are ignored.
    UserDefaults::setInt(1, SettingsKey::compassHeading);
    // Under setting 1 the heading comes from the second value (10). The declination is the first
    // value minus the second, wrapped into ±180: 350−10 = 340 becomes −20.
    source->sendHeading({350, 10, 5, {}});
    EXPECT_EQ(controller.currentHeading(), 10.0);
    EXPECT_DOUBLE_EQ(controller.magneticDeclination(), -20.0);
    // An accuracy of 0 makes the sample ignored, so the declination stays −20.
    source->sendHeading({10, 350, 0, {}});
    EXPECT_DOUBLE_EQ(controller.magneticDeclination(), -20.0);
    UserDefaults::setInt(2, SettingsKey::compassHeading);
    // Under setting 2 the declination is recomputed (10−350 = −340 becomes 20). The heading still
    // reads 10, and no heading callback follows.
    source->sendHeading({10, 350, 5, {}});
    EXPECT_EQ(controller.currentHeading(), 10.0);
    EXPECT_DOUBLE_EQ(controller.magneticDeclination(), 20.0); // the sample is kept
    // Only the setting-1 sample produced a heading callback since the last take.
    EXPECT_EQ(observer->take(), (std::vector<std::string>{"heading 10"}));
    UserDefaults::setBool(true, SettingsKey::displayCompassCalibration);
    EXPECT_TRUE(controller.locationManagerShouldDisplayHeadingCalibration(*source));
}

TEST_F(LocationControllerTest, ActivityTypeSetting) {
    struct Case {
        std::int64_t setting;
        ActivityType expected;
    };
    // Settings 0–4 map to a type. 5 and −1 map to none, so the type set by the row before is kept.
    const std::vector<Case> cases = {
        {0, ActivityType::fitness},         {1, ActivityType::automotiveNavigation},
        {2, ActivityType::otherNavigation}, {3, ActivityType::airborne},
        {4, ActivityType::other},           {5, ActivityType::other}, // unchanged from the row before
        {-1, ActivityType::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        UserDefaults::setInt(c.setting, SettingsKey::gpsActivityType);
        controller.setActivityType();
        EXPECT_EQ(source->activityType, c.expected);
    }
    // Set directly to airborne, a type no out-of-range value maps to, to show that setting 5
    // leaves the current type untouched.
    source->activityType = ActivityType::airborne;
    UserDefaults::setInt(5, SettingsKey::gpsActivityType);
    controller.setActivityType();
    EXPECT_EQ(source->activityType, ActivityType::airborne);
}

TEST_F(LocationControllerTest, BackgroundForegroundAndErrors) {
    source->setHeadingAvailable(true);
    controller.startUpdatingHeading();
    // The arguments read as recording and navigating. Recording alone keeps location running in
    // the background, stops the heading, and lowers accuracy to best.
    controller.enterBackgroundMode(true, false); // recording
    EXPECT_TRUE(source->isUpdatingLocation());
    EXPECT_TRUE(source->allowsBackgroundLocationUpdates);
    EXPECT_FALSE(source->pausesLocationUpdatesAutomatically);
    EXPECT_FALSE(source->isUpdatingHeading());
    EXPECT_EQ(source->desiredAccuracy, kLocationAccuracyBest);
    // Foreground restores the heading, automatic pausing and navigation accuracy.
    controller.enterForegroundMode();
    EXPECT_TRUE(source->isUpdatingHeading());
    EXPECT_TRUE(source->pausesLocationUpdatesAutomatically);
    EXPECT_EQ(source->desiredAccuracy, kLocationAccuracyBestForNavigation);
    // When navigating, the heading and navigation accuracy survive the move to the background.
    controller.enterBackgroundMode(true, true); // navigating: heading and accuracy stay
    EXPECT_TRUE(source->isUpdatingHeading());
    EXPECT_EQ(source->desiredAccuracy, kLocationAccuracyBestForNavigation);
    // Neither recording nor navigating means location updates stop in the background.
    controller.enterBackgroundMode(false, false);
    EXPECT_FALSE(source->isUpdatingLocation());

    LogCapture log;
    // The error name is written into the log line as given.
    source->sendError("kCLErrorLocationUnknown");
    EXPECT_TRUE(log.contains("locationManager did fail with error kCLErrorLocationUnknown"));
}

TEST_F(LocationControllerTest, AveragingListsAndPublishedSpeed) {
    // Only fixes with a horizontal accuracy of at least 0 and below 100 are averaged, so 5 and
    // 99.9 count, while 100 and −1 are left out.
    controller.setAverageCoordinates(true);
    send(fixAt(10, 20, kNow, 5));
    send(fixAt(10.002, 20, kNow, 99.9));
    send(fixAt(50, 50, kNow, 100)); // not below 100 m
    send(fixAt(0, 0, kNow, -1));    // no position: not averaged
    EXPECT_EQ(controller.averageCoordinateArray().size(), 2u);
    EXPECT_EQ(controller.averageIncrementalCoordinateArray().size(), 2u);
    ASSERT_TRUE(controller.averagedCoordinate());
    // Mean of the two kept latitudes: (10 + 10.002)/2 = 10.001.
    EXPECT_NEAR(controller.averagedCoordinate()->latitude, 10.001, 1e-9);

    // VelocityManager publishes through the controller to every observer.
    observer->take();
    // Within two seconds of manual time exactly one average-speed callback reaches the observer.
    time.advance(2.0);
    const auto calls = observer->take();
    EXPECT_EQ(calls, (std::vector<std::string>{"speed"}));
}

} // namespace
} // namespace velmora
