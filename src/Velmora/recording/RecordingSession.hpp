#pragma once

#include "Platform/Clock.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/TimeZone.hpp"
#include "Platform/Value.hpp"
#include "Velmora/analysis/TrackTime.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/MapWaypoints.hpp"
#include "Velmora/recording/RecordingFilter.hpp"
#include "Velmora/recording/RecordingProgress.hpp"
#include "Velmora/recording/RecordingServices.hpp"
#include "Velmora/recording/RecordingUI.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CoreDataManager;
class FriendTrackerManager;
struct CoursePointValues;
class CoursePoint;
class CurrentTrack;
class ManagedObjectContext;
class SpeedAltitudePoint;
class Track;
class TrackFolder;
class WaypointAlerts;

// One recording: turns the fixes that pass the recording filter into the one CurrentTrack of the
// store, pauses and resumes it by hand and automatically, keeps it recoverable across a kill (the
// store is saved at least every 10-15 s of recording), and saves it as a Track or discards it.
// Its states are idle, waiting for a fix, recording, paused and auto-paused; every request,
// whatever its source (button, save menu, shortcut, widget, watch, recovery), ends in one of its
// operations. Everything runs on the main run loop; the screens hear about it through RecordingUI.
class RecordingSession {
  public:
    static constexpr double kFreshFixSeconds = 30.0;
    static constexpr double kTrackTimerSeconds = 0.5;
    static constexpr double kCoursePointSaveSeconds = 15.0;
    static constexpr double kSampleSaveSeconds = 10.0;
    static constexpr double kAutoPauseSpeed = 1.0;  // m/s: slower pauses
    static constexpr double kAutoResumeSpeed = 0.8; // m/s: faster resumes
    static constexpr int kAutoPauseTicks = 6;       // 5-second ticks before auto-pause may fire

    static const std::vector<std::string>& trackTypes();

    struct Dependencies {
        std::shared_ptr<RunLoop> loop;
        std::shared_ptr<Clock> clock; // the loop's clock when null
        CoreDataManager* store = nullptr;
        std::shared_ptr<ManagedObjectContext> context; // the store's main context when null
        std::shared_ptr<LocationController> location;
        std::shared_ptr<RecordingUI> ui;    // a silent one when null
        std::shared_ptr<TimeZone> timeZone; // TimeZone::shared() when null
        std::shared_ptr<Geocoder> geocoder; // do-nothing services when null
        std::shared_ptr<HealthStore> health;
        // The navigation to waypoints: a start re-estimates its ETA, a stop keeps its regions,
        // a removal forgets its targets. None when null.
        WaypointAlerts* alerts = nullptr;
        // Velmora Live: told when a recording starts and stops and given each course point.
        FriendTrackerManager* liveTracker = nullptr;
        std::function<bool()> isForeground; // always in the foreground when null
    };

    explicit RecordingSession(Dependencies dependencies);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // --- Start, pause, resume, stop
    void startTrackingWithUserInteraction(bool userInteraction, int startTrackingType);
    // The start/stop button.
    void startTracking();
    void startTrackingFromShortcut();
    void finishStartTrackDetails();
    // The start dialog's "Start".
    void confirmStartTrackDetails(std::optional<std::string> name, std::optional<std::string> type,
                                  std::shared_ptr<TrackFolder> folder);
    void beginTracking();
    void prepareForTrackSaveForPause(bool pause);
    void pauseTracking();
    void autoPauseCheck();
    void autoPauseDetected();
    void autoPauseResumeTracking();
    // The widget's toggle (a change of "toggleTrackControl").
    void toggleTrackControl();

    // --- The save menu's answers
    void saveMenuPause();
    void saveMenuResume();
    // "Stop and Save" after the name was entered; saveWaypoints is the menu's switch.
    std::shared_ptr<Track> saveMenuStopAndSave(std::optional<std::string> name,
                                               std::optional<std::string> type,
                                               std::shared_ptr<TrackFolder> folder, bool saveWaypoints);
    void saveMenuStopAndDiscard();

    // --- Save and discard
    std::shared_ptr<Track> saveTrackWithName(std::optional<std::string> name, std::optional<std::string> type,
                                             std::shared_ptr<TrackFolder> folder, bool saveWaypoints);
    std::shared_ptr<Track> stopAndSaveWithName(std::optional<std::string> name);
    void stopTracking();
    void stopAndDelete();
    void removeCourseLineWithSave(bool save);

    // --- Names and waypoint choice
    void defaultTrackName();
    // The default name of a recording started at a local time: weekday, time of day and "Track".
    static std::string weekdayTimeOfDayName(const LocalDateTime& local);
    // "hh a" split at its blank: hour text and marker.
    static std::string timeOfDayWord(const std::string& hourText, const std::string& marker);
    static bool saveWaypointWithTrackDate(std::optional<Date> trackDate, std::optional<Date> waypointDate,
                                          std::int64_t saveType);

    // The values of a fix as the live tracker shares them, headings included.
    static CoursePointValues liveValues(const LocationFix& fix, LocationController& location);

    // --- Recovery at start-up
    void setupCurrentTrack();
    void loadCurrentTrack();

    // --- Shortcut actions: the answer to show
    std::string recordTrackIntentDelegateStartRecordingTrackWithName(std::optional<std::string> name,
                                                                     std::optional<std::string> activityType);
    std::string recordTrackIntentDelegatePauseTrack();
    std::string recordTrackIntentDelegateResumeTrack();
    std::string recordTrackIntentDelegateStopTrackWithName(std::optional<std::string> name);

    Value::Dictionary getTrackStateInfo() const;
    // What the parts watching the recording read of it.
    RecordingProgress progress() const;

    // --- Per fix and per tick
    // A fix the location controller passed on: recorded when the recording filter takes it, with
    // the distance from the last recorded fix once the track holds two course points.
    void recordLocation(const LocationFix& location);
    // A start that waited for a fix is asked again now that one came.
    void actOnPendingStartRequest();
    // The 5-second tick while recording: a speed/altitude sample every third tick.
    void tickSpeedAltitudeSample();
    void addCoursePointToCurrentTrackWithLocation(const LocationFix& location);
    void addSpeedAltitudePointToCurrentTrackWithSpeed(double speed, double altitude, Date date);
    // The smoothed speed the velocity manager published last (m/s).
    void setAvgSpeed(double metresPerSecond) { avgSpeed_ = metresPerSecond; }
    // Kilocalories of the recording as the application computes them.
    double workoutCalories() const;

    // The waypoints on the map, which a save chooses from and a removal takes off.
    MapWaypoints& mapWaypoints() { return waypoints_; }

    // --- The current track (fetched, or inserted on first use)
    std::shared_ptr<CurrentTrack> currentTrack();
    bool hasCurrentTrack();
    // The track held in memory, without fetching or inserting one.
    bool holdsCurrentTrack() const { return currentTrack_ != nullptr; }

    // --- State
    bool isTrackingUser() const { return isTrackingUser_; }
    bool isPaused() const { return isPaused_; }
    bool autoPauseTrigger() const { return autoPauseTrigger_; }
    int autoPauseCount() const { return autoPauseCount_; }
    bool startTrackingTrigger() const { return startTrackingTrigger_; }
    const std::optional<std::string>& trackName() const { return trackName_; }
    void setTrackName(std::optional<std::string> name) { trackName_ = std::move(name); }
    void setTrackFolder(std::shared_ptr<TrackFolder> folder);
    double distanceTraveled() const { return distanceTraveled_; }
    double avgSpeed() const { return avgSpeed_; }
    const std::optional<Date>& trackSaveDeltaDate() const { return trackSaveDeltaDate_; }
    int addDataCount() const { return addDataCount_; }
    TrackTime& trackTime() { return trackTime_; }
    std::int64_t coursePointCount() const { return coursePointCount_; }
    std::int64_t storeSaveCount() const { return storeSaveCount_; }

  private:
    Date now() const { return clock_->now(); }
    const LocationFix& currentFix() const { return location_->currentLocation(); }
    bool isForeground() const { return deps_.isForeground ? deps_.isForeground() : true; }
    bool isNavigating() const;
    bool hasFreshFix() const;
    void showDashboardTime();
    // The paused state on every screen (dashboard, button, shortcut, watch, lock screen), then a save.
    void showPausedAndSave();
    void blankDashboard();
    void startTrackTimer();
    void stopTrackTimer();
    void updateTrackTimer();
    void sendStateToWatch();
    void saveContext(const char* failureFormat);
    void resetRecordingState();
    std::shared_ptr<TrackFolder> resolveFolder(const std::shared_ptr<TrackFolder>& chosen);
    void finishInterruptedSave(const std::shared_ptr<CurrentTrack>& track);
    void continueAfterLoad();

    Dependencies deps_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<LocationController> location_;
    std::shared_ptr<ManagedObjectContext> context_;
    std::shared_ptr<RecordingUI> ui_;

    bool isTrackingUser_ = false;
    bool isPaused_ = false;
    bool autoPauseTrigger_ = false;
    int autoPauseCount_ = 0;
    bool startTrackingTrigger_ = false;
    bool pendingUserInteraction_ = true;
    bool warningShown_ = false;
    std::optional<std::string> trackName_;
    std::shared_ptr<TrackFolder> trackFolder_;
    std::shared_ptr<CurrentTrack> currentTrack_;
    TrackTime trackTime_;
    double distanceTraveled_ = 0;
    double avgSpeed_ = 0;
    RecordingFilter filter_;
    std::shared_ptr<Timer> repeatingTimer_;
    std::shared_ptr<Timer> warningTimer_;
    std::optional<Date> trackSaveDeltaDate_;
    int addDataCount_ = 0;
    std::int64_t coursePointCount_ = 0;
    std::int64_t storeSaveCount_ = 0;
    std::optional<LocationFix> initialLocation_;
    std::shared_ptr<CoursePoint> currentCoursePoint_;
    std::shared_ptr<SpeedAltitudePoint> currentSpeedAltitudePoint_;
    MapWaypoints waypoints_;
};

} // namespace velmora
