// The recording session alone, without the map screen's controller: the test hands it each fix
// and each 5-second tick itself, on the manual clock.
#include "Velmora/recording/RecordingSession.hpp"

#include "Velmora/recording/RecordingFixture.hpp"

namespace velmora::testing {
namespace {

class RecordingSessionTest : public RecordingWorldFixture {
  protected:
    void SetUp() override {
        RecordingWorldFixture::SetUp();
        makeSession();
    }
    void TearDown() override {
        session.reset();
        RecordingWorldFixture::TearDown();
    }
    void makeSession() {
        RecordingSession::Dependencies deps;
        deps.loop = RunLoop::main();
        deps.store = store.get();
        deps.location = location;
        deps.ui = ui;
        deps.isForeground = [this] { return foreground; };
        session = std::make_unique<RecordingSession>(deps);
    }
    // A fix `north` metres north of the start, handed to the session as the map screen does.
    void fixAtNorth(double north) {
        sendNorth(north);
        session->recordLocation(location->currentLocation());
        session->actOnPendingStartRequest();
    }
    // `count` 5-second ticks: the sample, then the auto-pause check.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            time.advance(5.0);
            session->tickSpeedAltitudeSample();
            session->autoPauseCheck();
        }
    }

    bool foreground = true;
    std::unique_ptr<RecordingSession> session;
};

TEST_F(RecordingSessionTest, CoursePointsAndSamplesShareOneSaveCadence) {
    fixAtNorth(0);
    session->startTracking(); // its course point saves at once, its sample 0 s later does not
    ASSERT_TRUE(session->isTrackingUser());
    const Date start = time.clock().now();
    EXPECT_EQ(session->trackSaveDeltaDate(), std::optional<Date>(start));
    EXPECT_EQ(storedCount("CoursePoint"), 1);
    EXPECT_EQ(storedCount("SpeedAltitudePoint"), 0);
    enum Kind { point, sample };
    struct Step {
        double at; // seconds after the start
        Kind kind;
        bool saves;
    };
    // A sample saves once more than 10 s passed since the last save of either kind, a course
    // point once more than 15 s passed.
    for (const Step step :
         {Step{5, point, false}, Step{11, sample, true}, Step{20, point, false}, Step{26, point, false},
          Step{27, point, true}, Step{37, sample, false}, Step{38, sample, true}, Step{47, sample, false},
          Step{48, sample, false}, Step{53, point, false}, Step{53.5, point, true}}) {
        SCOPED_TRACE(step.at);
        time.advance(step.at - time.clock().now().timeIntervalSinceDate(start));
        const auto saves = session->storeSaveCount();
        const auto savedAt = session->trackSaveDeltaDate();
        if (step.kind == point)
            session->addCoursePointToCurrentTrackWithLocation(fixNorth(step.at));
        else
            session->addSpeedAltitudePointToCurrentTrackWithSpeed(1.5, 400.0, time.clock().now());
        EXPECT_EQ(session->storeSaveCount(), saves + (step.saves ? 1 : 0));
        EXPECT_EQ(session->trackSaveDeltaDate(), step.saves ? time.clock().now() : *savedAt);
        if (step.saves) {
            // Everything recorded so far is in the store file.
            EXPECT_EQ(storedCount("CoursePoint"), session->currentTrack()->coursePointsCount());
            EXPECT_EQ(storedCount("SpeedAltitudePoint"), session->currentTrack()->speedAltitudePointsCount());
        }
    }
}

TEST_F(RecordingSessionTest, AutoPauseStopsTheClockAndEachResumeWaitsSixTicksAgain) {
    UserDefaults::setBool(true, SettingsKey::autoPause);
    fixAtNorth(0);
    session->startTracking();
    session->setAvgSpeed(0.5);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ticks(6);
        EXPECT_TRUE(session->isTrackingUser());
        ticks(1);
        ASSERT_TRUE(session->autoPauseTrigger());
        EXPECT_TRUE(session->isPaused());
        EXPECT_FALSE(session->isTrackingUser());
        // A relaunch must find the recording still running and auto-paused.
        EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::isRecordingTrack));
        EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::autoPauseTrigger));
        const double stopped = session->trackTime().totalTime;
        EXPECT_NEAR(stopped, 35.0 * round, 1e-6);
        EXPECT_NEAR(*session->currentTrack()->time(), stopped, 1e-6);
        // Still slow: the clock stays stopped and no samples are taken.
        const auto samples = session->currentTrack()->speedAltitudePointsCount();
        ticks(12);
        EXPECT_TRUE(session->isPaused());
        EXPECT_EQ(session->trackTime().totalTime, stopped);
        EXPECT_EQ(session->currentTrack()->speedAltitudePointsCount(), samples);
        // Between 0.8 and 1.0 m/s a paused recording resumes.
        session->setAvgSpeed(0.9);
        ticks(1);
        EXPECT_TRUE(session->isTrackingUser());
        EXPECT_FALSE(session->autoPauseTrigger());
        EXPECT_FALSE(UserDefaults::checkDefaults(SettingsKey::autoPauseTrigger));
        EXPECT_EQ(session->autoPauseCount(), 0);
        // Slow again: the next round waits another six ticks from the resume.
        session->setAvgSpeed(0.5);
    }
}

TEST_F(RecordingSessionTest, ARequestWaitingForAFixEndsTheWayItWasAsked) {
    struct Case {
        const char* name;
        bool userInteraction;
        bool foreground;
        std::size_t warnings; // shown a second after the request
        bool resumed;         // or the save menu asks
    };
    for (const Case c :
         {Case{"widget in the background", false, false, 0, true},
          Case{"widget in the foreground", false, true, 1, true}, Case{"button", true, true, 1, false}}) {
        SCOPED_TRACE(c.name);
        ui->alerts.clear();
        ui->menus.clear();
        foreground = c.foreground;
        fixAtNorth(0);
        session->startTracking();
        ASSERT_TRUE(session->isTrackingUser());
        time.advance(10.0);
        fixAtNorth(20.0);
        session->pauseTracking();
        const auto points = session->currentTrack()->coursePointsCount();
        time.advance(30.0); // the last fix is now too old to resume from
        session->startTrackingWithUserInteraction(c.userInteraction, 0);
        EXPECT_TRUE(session->startTrackingTrigger());
        time.advance(1.1);
        EXPECT_EQ(ui->alerts.size(), c.warnings);
        fixAtNorth(40.0);
        EXPECT_FALSE(session->startTrackingTrigger());
        EXPECT_EQ(session->isTrackingUser(), c.resumed);
        if (c.resumed) {
            // The resume starts from the fix that ended the wait.
            EXPECT_EQ(session->currentTrack()->coursePointsCount(), points + 1);
            EXPECT_TRUE(ui->menus.empty());
        } else {
            ASSERT_EQ(ui->menus.size(), 1u);
            EXPECT_EQ(ui->menus[0].mode, SaveMenuMode::paused);
            EXPECT_EQ(ui->menus[0].title, "Resume, Save, or Discard Track?");
        }
        session->stopAndDelete();
    }
}

} // namespace
} // namespace velmora::testing
