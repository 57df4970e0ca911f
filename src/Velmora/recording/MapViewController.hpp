#pragma once

#include "Platform/Clock.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/TimeZone.hpp"
#include "Platform/Value.hpp"
#include "Velmora/analysis/TrackTime.hpp"
#include "Velmora/recording/LiveValues.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/RecordingFilter.hpp"
#include "Velmora/recording/RecordingServices.hpp"
#include "Velmora/recording/RecordingUI.hpp"
#include "Velmora/recording/TrackGuide.hpp"
#include "Velmora/recording/WaypointAlerts.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CoreDataManager;
class CoursePoint;
class CurrentTrack;
class ManagedObjectContext;
class SpeedAltitudePoint;
class Track;
class TrackFolder;
class Waypoint;
class WaypointGroup;

// The recording controller: turns the fixes that pass the recording filter into the one
// CurrentTrack of the store, pauses and resumes it by hand and automatically, keeps it
// recoverable across a kill (the store is saved at least every 10-15 s of recording), and saves
// it as a Track or discards it. It also keeps the live values, the waypoint arrival alert, the
// per-day distance and the track guide. Everything runs on the main run loop; the screens hear
// about it through RecordingUI.
class MapViewController final : public LocationControllerObserver {
  public:
    static constexpr double kFreshFixSeconds = 30.0;
    static constexpr double kTrackTimerSeconds = 0.5;
    static constexpr double kPaceTimerSeconds = 5.0;
    static constexpr double kCoursePointSaveSeconds = 15.0;
    static constexpr double kSampleSaveSeconds = 10.0;
    static constexpr double kAutoPauseSpeed = 1.0;  // m/s: slower pauses
    static constexpr double kAutoResumeSpeed = 0.8; // m/s: faster resumes
    static constexpr int kAutoPauseTicks = 6;       // 5-second ticks before auto-pause may fire
    static constexpr std::size_t kSpeedArrayLength = LiveValues::kSpeedArrayLength;
    static constexpr double kDefaultAlertRadius = WaypointAlerts::kDefaultAlertRadius; // metres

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
        std::shared_ptr<ElevationService> elevation;
        std::shared_ptr<HealthStore> health;
    };

    // Registers with the location controller and starts the 5-second tick.
    static std::shared_ptr<MapViewController> create(Dependencies dependencies);
    ~MapViewController() override;
    MapViewController(const MapViewController&) = delete;
    MapViewController& operator=(const MapViewController&) = delete;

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

    // --- Per fix and per tick
    void addCoursePointToCurrentTrackWithLocation(const LocationFix& location);
    void addSpeedAltitudePointToCurrentTrackWithSpeed(double speed, double altitude, Date date);
    void pace5Timer();
    void updateDisplaysWithDistanceChange(double distance);
    void updateSpeedDataDisplays();
    void calculateETAWithSpeed(double speed);
    // Duration and clock texts of an ETA in seconds.
    static std::string etaDurationText(double seconds);
    std::string etaClockText(double seconds) const;
    void checkWaypointsReached();
    void sendWaypointAlertMessageForRegion(const std::string& identifier);
    void setupWaypointAlerts();
    void updateWaypointAlertDistanceForceUpdate(bool force);
    double waypointAlertRadius() const;
    void updateCurrentDayDistance(double distance, Date date);
    double workoutCalories() const;

    // --- Waypoints on the map and the navigation list
    std::shared_ptr<Waypoint> addWaypointAtCurrentLocation();
    std::shared_ptr<Waypoint> addWaypointAtLocation(const LocationFix& location,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> imageName,
                                                    std::shared_ptr<WaypointGroup> waypointGroup);
    std::vector<std::shared_ptr<Waypoint>> waypointsOnMap();
    // The navigation targets, in order; the first is the target.
    void setCurrentWaypoints(std::vector<std::shared_ptr<Waypoint>> waypoints);
    const std::vector<std::shared_ptr<Waypoint>>& currentWaypoints() const {
        return alerts_.currentWaypoints();
    }

    // --- The current track (fetched, or inserted on first use)
    std::shared_ptr<CurrentTrack> currentTrack();
    bool hasCurrentTrack();

    // LocationControllerObserver
    void locationControllerDidUpdateToLocation(const LocationFix& location, const LocationFix& from) override;
    void locationControllerDidUpdateAverageSpeed(double metresPerSecond) override;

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
    const std::deque<double>& speedArray() const { return live_.speedArray(); }
    int addDataCount() const { return addDataCount_; }
    TrackTime& trackTime() { return trackTime_; }
    std::int64_t coursePointCount() const { return coursePointCount_; }
    std::int64_t storeSaveCount() const { return storeSaveCount_; }
    double distanceToNextWaypoint() const { return alerts_.distanceToNextWaypoint(); }
    double waypointAlertTimeDistance() const { return alerts_.waypointAlertTimeDistance(); }
    const std::string& waypointEtaString() const { return alerts_.waypointEtaString(); }
    const std::string& waypointNavigatingEtaString() const { return alerts_.waypointNavigatingEtaString(); }
    WaypointAlerts& waypointAlerts() { return alerts_; }
    bool isForeground = true;
    TrackGuide& trackGuide() { return trackGuide_; }
    LiveValues& liveValues() { return live_; }
    bool trackGuideVisible = false;

  private:
    explicit MapViewController(Dependencies dependencies);
    // Fills the defaults the parts share, then the waypoint alerts' own.
    WaypointAlerts::Dependencies alertDependencies();
    LiveValues::Dependencies liveDependencies();
    RecordingProgress progress() const;
    Date now() const { return clock_->now(); }
    const LocationFix& currentFix() const { return location_->currentLocation(); }
    bool hasFreshFix() const;
    void showDashboardTime();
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
    void removeWaypointsFromMap();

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
    std::shared_ptr<Timer> paceTimer_;
    std::shared_ptr<Timer> warningTimer_;
    std::optional<Date> trackSaveDeltaDate_;
    int addDataCount_ = 0;
    std::int64_t coursePointCount_ = 0;
    std::int64_t storeSaveCount_ = 0;

    WaypointAlerts alerts_;
    LiveValues live_;
    std::optional<LocationFix> lastCurrentLocation_, initialLocation_;
    std::shared_ptr<CoursePoint> currentCoursePoint_;
    std::shared_ptr<SpeedAltitudePoint> currentSpeedAltitudePoint_;
    TrackGuide trackGuide_;
};

} // namespace velmora
