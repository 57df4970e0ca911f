// The recording session's states and transitions on a manual clock over a real store.
#include "Velmora/recording/RecordingFixture.hpp"

#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/model/Waypoint.hpp"

namespace velmora::testing {
namespace {

using State = std::tuple<bool, bool, bool>; // isTrackingUser, isPaused, autoPauseTrigger

// Runs the recording session through start, pause, auto-pause, save, discard, recovery and
// shortcut intents. It uses the fixture's manual time, scripted fixes (sendNorth, walk, holdSpeed)
// and relaunch() over a real store.
class MapViewControllerTest : public RecordingFixture {
  protected:
    // Bundles the three flags so each check pins tracking, pause and auto-pause together.
    State state() const {
        return {controller->isTrackingUser(), controller->isPaused(), controller->autoPauseTrigger()};
    }
    // Starts a recording with a fresh fix at the start position.
    void startRecording() {
        // The fix is sent first so it is fresh when tracking starts, which makes the start
        // immediate.
        sendNorth(0);
        controller->startTracking();
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // running after a failure here.
        ASSERT_TRUE(controller->isTrackingUser());
    }
};

TEST_F(MapViewControllerTest, StartWithAFreshFixRecordsAtOnce) {
    startRecording();
    // Starting with a fresh fix records at once: neither paused nor auto-paused.
    EXPECT_EQ(state(), State(true, false, false));
    EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::isRecordingTrack));
    EXPECT_EQ(ui->button, "Stop");
    EXPECT_EQ(ui->shortcut, "Stop Tracking");
    auto track = controller->currentTrack();
    // One course point and one speed/altitude sample come from the start fix itself.
    EXPECT_EQ(track->coursePointsCount(), 1);
    EXPECT_EQ(track->speedAltitudePointsCount(), 1);
    EXPECT_EQ(track->saved(), std::optional<bool>(false));
    EXPECT_EQ(track->extraTime(), std::optional<double>(0.0));
    // The first point and sample saved the store at once.
    EXPECT_EQ(storedCount("CoursePoint"), 1);
    ASSERT_FALSE(ui->watch.empty());
    // trackState 0 while recording. TrackStateInfoForTheWatch shows 1 for paused and 2 for idle.
    EXPECT_EQ(ui->watch.back().at("trackState").integerValue(), 0);
}

TEST_F(MapViewControllerTest, StartWithoutAFreshFixWaitsWarnsAndStartsWithTheNextFix) {
    struct Case {
        const char* name;
        bool staleFix; // a fix exists but is 30 s old
    };
    for (const Case c : {Case{"no fix", false}, Case{"fix 30 s old", true}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a relaunched session, so the fix from the previous case cannot
        // count.
        relaunch();
        if (c.staleFix) {
            sendNorth(0);
            // A 30 s old fix is not fresh enough to start on.
            time.advance(30.0);
        }
        controller->startTracking();
        // The request is remembered, but nothing records yet.
        EXPECT_TRUE(controller->startTrackingTrigger());
        EXPECT_EQ(state(), State(false, false, false));
        // The warning appears between 0.9 and 1.1 s after the request, not at once.
        time.advance(0.9);
        EXPECT_TRUE(ui->alerts.empty());
        time.advance(0.2);
        ASSERT_EQ(ui->alerts.size(), 1u);
        EXPECT_EQ(ui->alerts[0].title, "Warning!");
        EXPECT_EQ(ui->alerts[0].message,
                  "Tracking cannot start until a valid location has been established.  When a "
                  "valid location is established tracking will begin/resume.");
        // The first fresh fix clears the trigger, dismisses the warning and starts recording.
        sendNorth(5);
        EXPECT_FALSE(controller->startTrackingTrigger());
        EXPECT_EQ(ui->dismissed, 1);
        EXPECT_EQ(state(), State(true, false, false));
        // Deletes the recording so the next case's relaunch begins with no current track.
        controller->stopAndDelete();
    }
}

TEST_F(MapViewControllerTest, StopWhileRecordingPausesAndOpensTheSaveMenu) {
    startRecording();
    walk(0, 10);
    // A start request while recording acts as stop. The recording pauses, isRecordingTrack is
    // cleared and the stopped save menu opens.
    controller->startTracking();
    EXPECT_EQ(state(), State(false, true, false));
    EXPECT_FALSE(UserDefaults::checkDefaults(SettingsKey::isRecordingTrack));
    ASSERT_EQ(ui->menus.size(), 1u);
    EXPECT_EQ(ui->menus[0].mode, SaveMenuMode::stopped);
    EXPECT_EQ(ui->menus[0].title, "Save, Pause, or Discard Track?");
    EXPECT_EQ(ui->button, "Start");
    auto track = controller->currentTrack();
    // The ten walked seconds make up the track time.
    EXPECT_NEAR(*track->time(), 10.0, 1e-9);
    // A second request while paused with the user present asks to resume.
    controller->startTracking();
    ASSERT_EQ(ui->menus.size(), 2u);
    EXPECT_EQ(ui->menus[1].mode, SaveMenuMode::paused);
    EXPECT_EQ(ui->menus[1].title, "Resume, Save, or Discard Track?");
}

TEST_F(MapViewControllerTest, PauseAndResumeKeepTheClockAndTheStraightDistance) {
    startRecording();
    double north = walk(0, 5, 10.0); // 5 recorded fixes: the first adds nothing
    // Five fixes 10 m apart add four intervals: 4 × 10 = 40 m.
    EXPECT_NEAR(controller->distanceTraveled(), 40.0, 0.01);
    controller->pauseTracking();
    EXPECT_EQ(state(), State(false, true, false));
    EXPECT_EQ(ui->button, "Resume");
    EXPECT_EQ(ui->shortcut, "Resume Tracking");
    EXPECT_FALSE(UserDefaults::checkDefaults(SettingsKey::isRecordingTrack));
    // Fixes during the pause are not recorded, and neither distance nor time grows.
    north = walk(north, 20, 10.0); // paused: nothing recorded, the clock stands
    EXPECT_NEAR(controller->distanceTraveled(), 40.0, 0.01);
    EXPECT_NEAR(controller->trackTime().totalTime, 5.0, 1e-9);
    // Resumes without a user dialog.
    controller->startTrackingWithUserInteraction(false, 0);
    EXPECT_EQ(state(), State(true, false, false));
    time.advance(1.0);
    sendNorth(north + 10.0);
    // From the last fix recorded before the pause, straight across it.
    EXPECT_NEAR(controller->distanceTraveled(), 40.0 + 210.0, 0.05);
    controller->trackTime().update();
    // 5 s before the pause plus 1 s after resuming; the paused span does not count.
    EXPECT_NEAR(controller->trackTime().totalTime, 6.0, 1e-9);
}

TEST_F(MapViewControllerTest, AutoPauseWaitsSixTicksAndFiresAtTheFirstSlowTick) {
    UserDefaults::setBool(true, SettingsKey::autoPause);
    // With ticks every 5 s, the start at 2 s falls between the ticks at 0 and 5.
    time.advance(2.0); // the recording starts between two 5-second ticks
    sendNorth(0);
    holdSpeed(2.0);
    controller->startTracking();
    time.advance(10.0);
    holdSpeed(0.5);
    // The ticks at 5, 10, …, 30 are six ticks, but the sixth is only 28 s after the start at 2, so
    // no pause yet.
    time.advance(20.0); // 30 s after the start: six ticks have passed, the sixth one 28 s after it
    EXPECT_EQ(state(), State(true, false, false));
    // The tick at 35 is 33 s after the start: the first slow tick past 30 s, so it pauses.
    time.advance(5.0); // the first tick at least 30 s after the start
    EXPECT_EQ(state(), State(false, true, true));
    EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::autoPauseTrigger));
    // An auto-pause keeps isRecordingTrack set, unlike a manual pause.
    EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::isRecordingTrack));
    EXPECT_EQ(ui->button, "Resume");
    // Between 0.8 and 1.0 m/s a paused recording resumes.
    holdSpeed(0.9);
    // One tick at 0.9 m/s resumes and clears the auto-pause flag.
    time.advance(5.0);
    EXPECT_EQ(state(), State(true, false, false));
    EXPECT_FALSE(UserDefaults::checkDefaults(SettingsKey::autoPauseTrigger));
    // ... and a running one does not pause, even after six ticks.
    holdSpeed(0.9);
    // Twelve ticks at 0.9 m/s do not pause a running recording.
    time.advance(60.0);
    EXPECT_EQ(state(), State(true, false, false));
}

TEST_F(MapViewControllerTest, AManualPauseIsNeverEndedByAutoResume) {
    UserDefaults::setBool(true, SettingsKey::autoPause);
    startRecording();
    holdSpeed(3.0);
    // A manual pause leaves autoPauseTrigger false, so even 3 m/s for a minute does not resume it.
    controller->pauseTracking();
    time.advance(60.0);
    EXPECT_EQ(state(), State(false, true, false));
}

TEST_F(MapViewControllerTest, SaveChoosesWaypointsByTheirAddToMapDate) {
    struct Case {
        std::int64_t mode;
        std::vector<std::string> saved;
    };
    // Mode 0 keeps every waypoint. Mode 1 keeps those dated within 60 minutes before the start, so
    // 59 min passes and 61 min does not. Mode 2 keeps only those dated at or after the start. Mode
    // 3 keeps none. Undated waypoints are kept in modes 0–2.
    const Case cases[] = {{0, {"59 min before", "61 min before", "after start", "no date"}},
                          {1, {"59 min before", "after start", "no date"}},
                          {2, {"after start", "no date"}},
                          {3, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode starts from a relaunch, so waypoints and tracks from earlier modes are gone.
        relaunch();
        UserDefaults::setInt(c.mode, SettingsKey::saveWaypointsWithTrack);
        const Date start = Clock::shared()->now();
        auto add = [&](const char* name, std::optional<Date> date) {
            auto waypoint =
                controller->addWaypointAtLocation(fixNorth(1), std::string(name), std::nullopt, nullptr);
            waypoint->setAddToMapDate(date);
        };
        // These waypoints exist before recording starts, with their add-to-map dates set relative
        // to the start time.
        add("59 min before", start.dateByAddingTimeInterval(-59 * 60));
        add("61 min before", start.dateByAddingTimeInterval(-61 * 60));
        add("no date", std::nullopt);
        startRecording();
        time.advance(1.0);
        // Added a second after the recording began.
        add("after start", Clock::shared()->now());
        walk(0, 3);
        controller->startTracking();
        auto track = controller->saveMenuStopAndSave(std::string("Walk"), std::nullopt, nullptr, true);
        ASSERT_TRUE(track);
        std::vector<std::string> names;
        for (auto& point : main().fetch<TrackPoint>({}, {SortDescriptor{"position", true}}))
            if (point->track() == track) names.push_back(point->name().value_or(""));
        std::vector<std::string> expected = c.saved;
        // Both lists are sorted, so the comparison ignores the order in which points were stored.
        std::sort(expected.begin(), expected.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
        UserDefaults::setBool(true, SettingsKey::keepWaypoints); // later cases add their own
        for (auto& waypoint : main().fetch<Waypoint>())
            main().deleteObject(waypoint);
        ASSERT_TRUE(main().save());
        UserDefaults::setBool(false, SettingsKey::keepWaypoints);
    }
}

TEST_F(MapViewControllerTest, SaveMovesEveryPointToTheTrackAndClearsTheRecording) {
    UserDefaults::setBool(true, SettingsKey::keepTracks);
    startRecording();
    // 30 fixes 3 m apart: 29 intervals × 3 = 87 m in 30 s.
    walk(0, 30, 3.0);
    controller->startTracking();
    auto track =
        controller->saveMenuStopAndSave(std::string("Morning walk"), std::string("Walking"), nullptr, true);
    ASSERT_TRUE(track);
    EXPECT_EQ(state(), State(false, false, false));
    EXPECT_EQ(ui->button, "Start");
    EXPECT_EQ(ui->shortcut, "Start Tracking");
    EXPECT_EQ(storedCount("CurrentTrack"), 0);
    // 1 at the start, 30 recorded, 1 at the stop.
    EXPECT_EQ(track->coursePointsCount(), 32);
    EXPECT_EQ(storedCount("CoursePoint"), 32);
    EXPECT_GE(track->speedAltitudePointsCount(), 3);
    EXPECT_EQ(track->name(), std::optional<std::string>("Morning walk"));
    EXPECT_EQ(track->type(), std::optional<std::string>("Walking"));
    EXPECT_NEAR(*track->distance(), 87.0, 0.05);
    EXPECT_NEAR(*track->time(), 30.0, 1e-9);
    EXPECT_EQ(track->onMap(), std::optional<bool>(true));
    ASSERT_EQ(ui->shownTracks.size(), 1u);
    // The day's distance for the widgets, under the start time in seconds since 1970.
    auto days = UserDefaults::defaults()->dictionaryForKey(SettingsKey::currentDayDistanceDict);
    ASSERT_TRUE(days);
    // The key is the start time in whole seconds as a string. It equals the manual clock's start
    // value, since no time passed before recording.
    EXPECT_NEAR(days->at("1700000000").doubleValue(), 87.0, 0.05);
    // 70 × 0.087 is 70 per kilometre over 0.087 km.
    EXPECT_NEAR(*track->calories(), 70.0 * 0.087, 0.01);
}

TEST_F(MapViewControllerTest, ATrackWithFewerThanTwoCoursePointsIsNotKeptOnTheMap) {
    UserDefaults::setBool(true, SettingsKey::keepTracks);
    startRecording();
    // Stopping through the intent with only the start point still reports success and saves the
    // track.
    EXPECT_EQ(controller->recordTrackIntentDelegateStopTrackWithName(std::string("Short")),
              "You successfully stopped recording the track.");
    auto tracks = main().fetch<Track>();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->coursePointsCount(), 1);
    // A track with a single course point is stored but not put on the map.
    EXPECT_NE(tracks[0]->onMap(), std::optional<bool>(true));
    EXPECT_TRUE(ui->shownTracks.empty());
}

TEST_F(MapViewControllerTest, DiscardDeletesThePointsAndTheCurrentTrack) {
    startRecording();
    walk(0, 20);
    controller->stopTracking();
    EXPECT_EQ(ui->lastAlertTitle(), "Discard Track?");
    EXPECT_EQ(ui->alerts.back().message, "Are you sure you want to discard the track and waypoints?");
    // Answer 0 confirms the discard. Points, samples and the current track are deleted, and the
    // distance and time reset.
    ui->answer(0);
    EXPECT_EQ(state(), State(false, false, false));
    EXPECT_EQ(storedCount("CurrentTrack"), 0);
    EXPECT_EQ(storedCount("CoursePoint"), 0);
    EXPECT_EQ(storedCount("SpeedAltitudePoint"), 0);
    EXPECT_EQ(controller->distanceTraveled(), 0.0);
    EXPECT_EQ(ui->dashboard["time"], "00:00");
}

TEST_F(MapViewControllerTest, ShortcutActionsAnswerForEachState) {
    struct Step {
        const char* action;
        const char* answer;
    };
    // Maps each step name to its intent call. Any other name means stop.
    auto run = [&](const std::string& action) -> std::string {
        if (action == "record")
            return controller->recordTrackIntentDelegateStartRecordingTrackWithName("Run", "Running");
        if (action == "pause") return controller->recordTrackIntentDelegatePauseTrack();
        if (action == "resume") return controller->recordTrackIntentDelegateResumeTrack();
        return controller->recordTrackIntentDelegateStopTrackWithName(std::nullopt);
    };
    // A fresh fix before the first step, and another on every step, so "record" can always start
    // at once.
    sendNorth(0);
    // The table defines the rules. Pause works only while recording. Resume works only while
    // paused. Record counts paused as recording. Stop is refused while paused and accepted after a
    // resume.
    const Step steps[] = {
        {"pause", "Velmora is not recording a track."},
        {"resume", "Velmora is not paused."},
        {"stop", "Velmora is not recording."},
        {"record", "You successfully started recording a track."},
        {"record", "Velmora is already recording a track."},
        {"resume", "Velmora is not paused."},
        {"pause", "You successfully paused the track."},
        {"record", "Velmora is already recording a track."},
        {"pause", "Velmora is not recording a track."},
        {"stop", "Velmora is not recording."},
        {"resume", "You successfully resumed recording the track."},
        {"stop", "You successfully stopped recording the track."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        // Each step moves time forward so every fix sent is newer than the last.
        time.advance(1.0);
        sendNorth(1.0);
        EXPECT_EQ(run(step.action), step.answer);
    }
    auto tracks = main().fetch<Track>();
    // The refused "record" steps created no second track.
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->name(), std::optional<std::string>("Run"));
    EXPECT_EQ(tracks[0]->type(), std::optional<std::string>("Running"));
}

TEST_F(MapViewControllerTest, DefaultNamesByTimeOfDay) {
    struct Case {
        int day, hour, minute;
        const char* name;
    };
    // 2024-01-01 was a Monday.
    for (const Case c : {Case{1, 9, 15, "Monday Morning Track"}, Case{1, 12, 30, "Monday Afternoon Track"},
                         Case{1, 17, 0, "Monday Night Track"}, Case{2, 0, 30, "Tuesday Morning Track"},
                         Case{7, 16, 59, "Sunday Afternoon Track"}}) {
        // Noon starts the afternoon and 17:00 starts the night: 12:30 and 16:59 are afternoon,
        // 17:00 is night, and 00:30 is morning.
        SCOPED_TRACE(c.name);
        LocalDateTime local;
        local.year = 2024;
        local.month = 1;
        local.day = c.day;
        local.hour = c.hour;
        local.minute = c.minute;
        EXPECT_EQ(MapViewController::weekdayTimeOfDayName(local), c.name);
    }
    // An unrecognised marker gives an empty word.
    EXPECT_EQ(MapViewController::timeOfDayWord("09", "vorm."), "");
    // Through the setting, on the controller's clock and zone: 2024-01-01 09:15 UTC.
    time.clock().set(Date::fromTimeIntervalSince1970(1704100500.0));
    // Rule 0 is the default here and produces the weekday name on the controller's clock and zone.
    controller->defaultTrackName();
    EXPECT_EQ(controller->trackName(), std::optional<std::string>("Monday Morning Track"));
    struct Rule {
        std::int64_t rule;
        std::optional<std::string> name;
    };
    // Rules 3–5 give ISO date-time, compact date-time and date-only names. Rule 6 leaves the name
    // empty.
    for (const Rule& r : {Rule{3, "2024-01-01T09:15:00"}, Rule{4, "20240101091500"}, Rule{5, "20240101"},
                          Rule{6, std::nullopt}}) {
        SCOPED_TRACE(r.rule);
        // Cleared before each rule, because defaultTrackName leaves an existing name alone, as the
        // last check shows.
        controller->setTrackName(std::nullopt);
        UserDefaults::setInt(r.rule, SettingsKey::defaultTrackName);
        controller->defaultTrackName();
        EXPECT_EQ(controller->trackName(), r.name);
    }
    controller->setTrackName(std::string("Kept"));
    controller->defaultTrackName();
    EXPECT_EQ(controller->trackName(), std::optional<std::string>("Kept"));
}

TEST_F(MapViewControllerTest, WaypointChoiceRule) {
    const Date t = Date::fromTimeIntervalSince1970(1700000000.0);
    struct Case {
        std::optional<Date> track, waypoint;
        std::int64_t mode;
        bool saved;
    };
    // Without a track date nothing is saved, even in mode 0. An undated waypoint is saved in mode
    // 1 but not in mode 3. In mode 1 exactly 3600 s before the start is still inside the window
    // (−3540 and −3600 pass, −3660 fails). In mode 2 the start itself counts but one second
    // earlier does not. Mode 0 accepts a day earlier.
    const Case cases[] = {
        {std::nullopt, t, 0, false},
        {t, std::nullopt, 1, true},
        {t, std::nullopt, 3, false},
        {t, t.dateByAddingTimeInterval(-3540), 1, true},
        {t, t.dateByAddingTimeInterval(-3660), 1, false},
        {t, t.dateByAddingTimeInterval(-3600), 1, true},
        {t, t, 2, true},
        {t, t.dateByAddingTimeInterval(-1), 2, false},
        {t, t.dateByAddingTimeInterval(60), 3, false},
        {t, t.dateByAddingTimeInterval(-86400), 0, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        EXPECT_EQ(MapViewController::saveWaypointWithTrackDate(c.track, c.waypoint, c.mode), c.saved);
    }
}

TEST_F(MapViewControllerTest, RecoveryAfterAKillWhileRecordingResumesTheSameTrack) {
    UserDefaults::setBool(true, SettingsKey::autoRestoreMapData);
    startRecording();
    const std::string uniqueID = *controller->currentTrack()->uniqueID();
    walk(0, 40, 2.0);
    const double distanceAtKill = controller->distanceTraveled();
    // The relaunch loses whatever the store had not yet saved.
    relaunch(); // unsaved fixes of the last seconds are lost
    // At least 26 of the 41 points survive, so up to the last 15 fixes can be lost.
    EXPECT_GE(storedCount("CoursePoint"), 41 - 15);
    controller->setupCurrentTrack();
    time.advance(1.0);
    // The recording waits for a fresh fix, then continues by itself.
    EXPECT_TRUE(controller->startTrackingTrigger());
    EXPECT_EQ(controller->currentTrack()->recovered(), std::optional<bool>(true));
    EXPECT_LE(controller->distanceTraveled(), distanceAtKill);
    // Lost fixes remove distance: at most 16 intervals of 2 m below the value at the kill.
    EXPECT_GE(controller->distanceTraveled(), distanceAtKill - 2.0 * 16);
    // With autoRestoreMapData, the first fresh fix resumes the same track, with no question and no
    // menu.
    sendNorth(90.0);
    EXPECT_EQ(state(), State(true, false, false));
    EXPECT_TRUE(ui->menus.empty());
    EXPECT_EQ(*controller->currentTrack()->uniqueID(), uniqueID);
    EXPECT_EQ(storedCount("CurrentTrack"), 1);
}

TEST_F(MapViewControllerTest, RecoveryAfterAKillWhilePausedStaysPaused) {
    startRecording();
    walk(0, 20);
    controller->pauseTracking();
    relaunch();
    controller->setupCurrentTrack();
    time.advance(0.5);
    ASSERT_EQ(ui->lastAlertTitle(), "Restore Previous Track or Waypoints?");
    EXPECT_EQ(
        ui->alerts.back().message,
        "A previous track was found, you can restore it or continue without restoring it.  If you select no, "
        "this track will be deleted permanately.");
    // Answer 0 restores the paused track.
    ui->answer(0);
    sendNorth(50.0);
    // The restored track stays paused after a fix, keeping 20 s and 19 intervals × 2 m = 38 m.
    EXPECT_EQ(state(), State(false, true, false));
    EXPECT_EQ(ui->button, "Resume");
    EXPECT_NEAR(controller->trackTime().totalTime, 20.0, 1e-9);
    EXPECT_NEAR(controller->distanceTraveled(), 38.0, 0.05);
}

TEST_F(MapViewControllerTest, RecoveryAfterAKillWhileAutoPausedPausesAgain) {
    UserDefaults::setBool(true, SettingsKey::autoPause);
    UserDefaults::setBool(true, SettingsKey::autoRestoreMapData);
    sendNorth(0);
    holdSpeed(0.2);
    controller->startTracking();
    // At 0.2 m/s the auto-pause fires within these 40 s.
    time.advance(40.0);
    ASSERT_EQ(state(), State(false, true, true));
    relaunch();
    controller->setupCurrentTrack();
    time.advance(1.0);
    sendNorth(0.0);
    // After recovery the first fix pauses again with the auto-pause flag still set, instead of
    // resuming.
    EXPECT_EQ(state(), State(false, true, true));
}

TEST_F(MapViewControllerTest, AnsweringNoToTheRestoreQuestionDiscardsTheTrack) {
    startRecording();
    walk(0, 20);
    relaunch();
    controller->setupCurrentTrack();
    time.advance(0.5);
    // Answer 1 (No) deletes the previous track and its points.
    ui->answer(1);
    EXPECT_EQ(storedCount("CurrentTrack"), 0);
    EXPECT_EQ(storedCount("CoursePoint"), 0);
}

TEST_F(MapViewControllerTest, AnEmptyCurrentTrackIsRemovedAtStartUp) {
    // Creates an empty current track and saves it, so one exists at the relaunch.
    controller->currentTrack();
    ASSERT_TRUE(main().save());
    relaunch();
    controller->setupCurrentTrack();
    time.advance(2.0);
    // An empty track is removed without asking.
    EXPECT_TRUE(ui->alerts.empty());
    EXPECT_EQ(storedCount("CurrentTrack"), 0);
}

TEST_F(MapViewControllerTest, LocationAccessDeniedOnlyAlerts) {
    sendNorth(0);
    source->changeAuthorization(AuthorizationStatus::denied);
    controller->startTracking();
    // With access denied the only result is an alert offering the settings; recording does not
    // start.
    EXPECT_EQ(ui->lastAlertTitle(), "Warning, Location access is Disabled!");
    EXPECT_EQ(ui->alerts.back().buttons, (std::vector<std::string>{"Open Settings", "Cancel"}));
    EXPECT_EQ(state(), State(false, false, false));
}

TEST_F(MapViewControllerTest, TheStartDialogNamesTheTrack) {
    UserDefaults::setBool(true, SettingsKey::showStartTrackDetails);
    sendNorth(0);
    // With showStartTrackDetails on, the start menu opens first and recording waits for
    // confirmation.
    controller->startTracking();
    ASSERT_EQ(ui->menus.size(), 1u);
    EXPECT_EQ(ui->menus[0].mode, SaveMenuMode::start);
    EXPECT_FALSE(controller->isTrackingUser());
    // Confirming starts the recording, stores the activity as lastUserActivity and names the
    // track.
    controller->confirmStartTrackDetails(std::string("Ridge"), std::string("Hiking"), nullptr);
    EXPECT_TRUE(controller->isTrackingUser());
    EXPECT_EQ(UserDefaults::checkStringDefaults(SettingsKey::lastUserActivity),
              std::optional<std::string>("Hiking"));
    EXPECT_EQ(controller->currentTrack()->name(), std::optional<std::string>("Ridge"));
}

TEST_F(MapViewControllerTest, TrackStateInfoForTheWatch) {
    auto info = controller->getTrackStateInfo();
    // Idle gives state 2 and no timeDate entry.
    EXPECT_EQ(info.at("trackState").integerValue(), 2);
    EXPECT_EQ(info.count("timeDate"), 0u);
    startRecording();
    walk(0, 4, 5.0);
    controller->pauseTracking();
    info = controller->getTrackStateInfo();
    EXPECT_EQ(info.at("trackState").integerValue(), 1);
    EXPECT_NEAR(info.at("extraTime").doubleValue(), 4.0, 1e-9);
    // Four fixes 5 m apart: 3 × 5 = 15 m over 4 s.
    EXPECT_NEAR(info.at("trackDistance").doubleValue(), 15.0, 0.01);
    EXPECT_EQ(info.count("timeDate"), 1u);
}

TEST_F(MapViewControllerTest, TheWidgetToggleStartsAndPauses) {
    sendNorth(0);
    controller->toggleTrackControl();
    EXPECT_EQ(state(), State(true, false, false));
    controller->toggleTrackControl();
    EXPECT_EQ(state(), State(false, true, false));
    // Unlike startTracking while paused, the toggle resumes directly with no menu.
    controller->toggleTrackControl(); // without the user: resumes at once
    EXPECT_EQ(state(), State(true, false, false));
}

} // namespace
} // namespace velmora::testing
