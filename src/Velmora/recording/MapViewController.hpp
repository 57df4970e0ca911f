#pragma once

#include "Platform/Clock.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/TimeZone.hpp"
#include "Platform/Value.hpp"
#include "Velmora/analysis/TrackTime.hpp"
#include "Velmora/recording/LiveValues.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/RecordingServices.hpp"
#include "Velmora/recording/RecordingSession.hpp"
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

class FriendTrackerManager;

class CoreDataManager;
class CurrentTrack;
class ManagedObjectContext;
class Track;
class TrackFolder;
class Waypoint;
class WaypointGroup;

// The map screen's controller, which owns the recording: it hears the location controller and
// runs the 5-second tick, and hands each fix and each tick to the parts in their order — the
// recording session, the track guide, the live values and the waypoint alerts. The operations
// the screens, shortcuts, widgets, watch and recovery call stay here and go to the part that
// holds them. Everything runs on the main run loop; the screens hear about it through RecordingUI.
class MapViewController final : public LocationControllerObserver {
  public:
    static constexpr double kFreshFixSeconds = RecordingSession::kFreshFixSeconds;
    static constexpr double kTrackTimerSeconds = RecordingSession::kTrackTimerSeconds;
    static constexpr double kPaceTimerSeconds = 5.0;
    static constexpr double kCoursePointSaveSeconds = RecordingSession::kCoursePointSaveSeconds;
    static constexpr double kSampleSaveSeconds = RecordingSession::kSampleSaveSeconds;
    static constexpr double kAutoPauseSpeed = RecordingSession::kAutoPauseSpeed;   // m/s: slower pauses
    static constexpr double kAutoResumeSpeed = RecordingSession::kAutoResumeSpeed; // m/s: faster resumes
    static constexpr int kAutoPauseTicks =
        RecordingSession::kAutoPauseTicks; // 5-second ticks before auto-pause
    static constexpr std::size_t kSpeedArrayLength = LiveValues::kSpeedArrayLength;
    static constexpr double kDefaultAlertRadius = WaypointAlerts::kDefaultAlertRadius; // metres

    static const std::vector<std::string>& trackTypes() { return RecordingSession::trackTypes(); }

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
        // Velmora Live: hears every fix, the start and end of a recording and its course points.
        // None when null.
        FriendTrackerManager* liveTracker = nullptr;
    };

    // Registers with the location controller and starts the 5-second tick.
    static std::shared_ptr<MapViewController> create(Dependencies dependencies);
    ~MapViewController() override;
    MapViewController(const MapViewController&) = delete;
    MapViewController& operator=(const MapViewController&) = delete;

    // The parts.
    RecordingSession& recordingSession() { return session_; }
    WaypointAlerts& waypointAlerts() { return alerts_; }
    MapWaypoints& mapWaypoints() { return session_.mapWaypoints(); }
    LiveValues& liveValues() { return live_; }
    TrackGuide& trackGuide() { return trackGuide_; }

    // --- Start, pause, resume, stop (the recording session)
    void startTrackingWithUserInteraction(bool userInteraction, int startTrackingType) {
        session_.startTrackingWithUserInteraction(userInteraction, startTrackingType);
    }
    // The start/stop button.
    void startTracking() { session_.startTracking(); }
    void startTrackingFromShortcut() { session_.startTrackingFromShortcut(); }
    void finishStartTrackDetails() { session_.finishStartTrackDetails(); }
    // The start dialog's "Start".
    void confirmStartTrackDetails(std::optional<std::string> name, std::optional<std::string> type,
                                  std::shared_ptr<TrackFolder> folder) {
        session_.confirmStartTrackDetails(std::move(name), std::move(type), std::move(folder));
    }
    void beginTracking() { session_.beginTracking(); }
    void prepareForTrackSaveForPause(bool pause) { session_.prepareForTrackSaveForPause(pause); }
    void pauseTracking() { session_.pauseTracking(); }
    void autoPauseCheck() { session_.autoPauseCheck(); }
    void autoPauseDetected() { session_.autoPauseDetected(); }
    void autoPauseResumeTracking() { session_.autoPauseResumeTracking(); }
    // The widget's toggle (a change of "toggleTrackControl").
    void toggleTrackControl() { session_.toggleTrackControl(); }

    // --- The save menu's answers
    void saveMenuPause() { session_.saveMenuPause(); }
    void saveMenuResume() { session_.saveMenuResume(); }
    // "Stop and Save" after the name was entered; saveWaypoints is the menu's switch.
    std::shared_ptr<Track> saveMenuStopAndSave(std::optional<std::string> name,
                                               std::optional<std::string> type,
                                               std::shared_ptr<TrackFolder> folder, bool saveWaypoints) {
        return session_.saveMenuStopAndSave(std::move(name), std::move(type), std::move(folder),
                                            saveWaypoints);
    }
    void saveMenuStopAndDiscard() { session_.saveMenuStopAndDiscard(); }

    // --- Save and discard
    std::shared_ptr<Track> saveTrackWithName(std::optional<std::string> name, std::optional<std::string> type,
                                             std::shared_ptr<TrackFolder> folder, bool saveWaypoints) {
        return session_.saveTrackWithName(std::move(name), std::move(type), std::move(folder), saveWaypoints);
    }
    std::shared_ptr<Track> stopAndSaveWithName(std::optional<std::string> name) {
        return session_.stopAndSaveWithName(std::move(name));
    }
    void stopTracking() { session_.stopTracking(); }
    void stopAndDelete() { session_.stopAndDelete(); }
    void removeCourseLineWithSave(bool save) { session_.removeCourseLineWithSave(save); }

    // --- Names and waypoint choice
    void defaultTrackName() { session_.defaultTrackName(); }
    static std::string weekdayTimeOfDayName(const LocalDateTime& local) {
        return RecordingSession::weekdayTimeOfDayName(local);
    }
    static std::string timeOfDayWord(const std::string& hourText, const std::string& marker) {
        return RecordingSession::timeOfDayWord(hourText, marker);
    }
    static bool saveWaypointWithTrackDate(std::optional<Date> trackDate, std::optional<Date> waypointDate,
                                          std::int64_t saveType) {
        return RecordingSession::saveWaypointWithTrackDate(trackDate, waypointDate, saveType);
    }

    // --- Recovery at start-up
    void setupCurrentTrack() { session_.setupCurrentTrack(); }
    void loadCurrentTrack() { session_.loadCurrentTrack(); }

    // --- Shortcut actions: the answer to show
    std::string
    recordTrackIntentDelegateStartRecordingTrackWithName(std::optional<std::string> name,
                                                         std::optional<std::string> activityType) {
        return session_.recordTrackIntentDelegateStartRecordingTrackWithName(std::move(name),
                                                                             std::move(activityType));
    }
    std::string recordTrackIntentDelegatePauseTrack() {
        return session_.recordTrackIntentDelegatePauseTrack();
    }
    std::string recordTrackIntentDelegateResumeTrack() {
        return session_.recordTrackIntentDelegateResumeTrack();
    }
    std::string recordTrackIntentDelegateStopTrackWithName(std::optional<std::string> name) {
        return session_.recordTrackIntentDelegateStopTrackWithName(std::move(name));
    }

    Value::Dictionary getTrackStateInfo() const { return session_.getTrackStateInfo(); }

    // --- Per fix and per tick
    void addCoursePointToCurrentTrackWithLocation(const LocationFix& location) {
        session_.addCoursePointToCurrentTrackWithLocation(location);
    }
    void addSpeedAltitudePointToCurrentTrackWithSpeed(double speed, double altitude, Date date) {
        session_.addSpeedAltitudePointToCurrentTrackWithSpeed(speed, altitude, date);
    }
    // The 5-second tick: speed mean, location export, sample, ETA, auto-pause, calories.
    void pace5Timer();
    void updateDisplaysWithDistanceChange(double distance) {
        live_.updateDisplaysWithDistanceChange(distance);
    }
    void updateSpeedDataDisplays() { live_.updateSpeedDataDisplays(); }
    double workoutCalories() const { return session_.workoutCalories(); }

    // --- ETA and the waypoint arrival alert
    void calculateETAWithSpeed(double speed) { alerts_.calculateETAWithSpeed(speed); }
    // Duration and clock texts of an ETA in seconds.
    static std::string etaDurationText(double seconds) { return WaypointAlerts::etaDurationText(seconds); }
    std::string etaClockText(double seconds) const { return alerts_.etaClockText(seconds); }
    void checkWaypointsReached() { alerts_.checkWaypointsReached(); }
    void sendWaypointAlertMessageForRegion(const std::string& identifier) {
        alerts_.sendWaypointAlertMessageForRegion(identifier);
    }
    void setupWaypointAlerts() { alerts_.setupWaypointAlerts(); }
    void updateWaypointAlertDistanceForceUpdate(bool force) {
        alerts_.updateWaypointAlertDistanceForceUpdate(force);
    }
    double waypointAlertRadius() const { return alerts_.waypointAlertRadius(); }
    static void updateCurrentDayDistance(double distance, Date date);

    // --- Waypoints on the map and the navigation list
    std::shared_ptr<Waypoint> addWaypointAtCurrentLocation() {
        return session_.mapWaypoints().addWaypointAtCurrentLocation();
    }
    std::shared_ptr<Waypoint> addWaypointAtLocation(const LocationFix& location,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> imageName,
                                                    std::shared_ptr<WaypointGroup> waypointGroup) {
        return session_.mapWaypoints().addWaypointAtLocation(location, std::move(name), std::move(imageName),
                                                             std::move(waypointGroup));
    }
    std::vector<std::shared_ptr<Waypoint>> waypointsOnMap() {
        return session_.mapWaypoints().waypointsOnMap();
    }
    // The navigation targets, in order; the first is the target.
    void setCurrentWaypoints(std::vector<std::shared_ptr<Waypoint>> waypoints) {
        alerts_.setCurrentWaypoints(std::move(waypoints));
    }
    const std::vector<std::shared_ptr<Waypoint>>& currentWaypoints() const {
        return alerts_.currentWaypoints();
    }

    // --- The current track (fetched, or inserted on first use)
    std::shared_ptr<CurrentTrack> currentTrack() { return session_.currentTrack(); }
    bool hasCurrentTrack() { return session_.hasCurrentTrack(); }

    // LocationControllerObserver
    void locationControllerDidUpdateToLocation(const LocationFix& location, const LocationFix& from) override;
    void locationControllerDidUpdateAverageSpeed(double metresPerSecond) override;

    // --- State
    bool isTrackingUser() const { return session_.isTrackingUser(); }
    bool isPaused() const { return session_.isPaused(); }
    bool autoPauseTrigger() const { return session_.autoPauseTrigger(); }
    int autoPauseCount() const { return session_.autoPauseCount(); }
    bool startTrackingTrigger() const { return session_.startTrackingTrigger(); }
    const std::optional<std::string>& trackName() const { return session_.trackName(); }
    void setTrackName(std::optional<std::string> name) { session_.setTrackName(std::move(name)); }
    void setTrackFolder(std::shared_ptr<TrackFolder> folder) { session_.setTrackFolder(std::move(folder)); }
    double distanceTraveled() const { return session_.distanceTraveled(); }
    double avgSpeed() const { return session_.avgSpeed(); }
    const std::optional<Date>& trackSaveDeltaDate() const { return session_.trackSaveDeltaDate(); }
    const std::deque<double>& speedArray() const { return live_.speedArray(); }
    int addDataCount() const { return session_.addDataCount(); }
    TrackTime& trackTime() { return session_.trackTime(); }
    std::int64_t coursePointCount() const { return session_.coursePointCount(); }
    std::int64_t storeSaveCount() const { return session_.storeSaveCount(); }
    double distanceToNextWaypoint() const { return alerts_.distanceToNextWaypoint(); }
    double waypointAlertTimeDistance() const { return alerts_.waypointAlertTimeDistance(); }
    const std::string& waypointEtaString() const { return alerts_.waypointEtaString(); }
    const std::string& waypointNavigatingEtaString() const { return alerts_.waypointNavigatingEtaString(); }
    bool isForeground = true;
    bool trackGuideVisible = false;

  private:
    explicit MapViewController(Dependencies dependencies);
    // The shared services every part gets, with their defaults filled in.
    static Dependencies withDefaults(Dependencies dependencies);
    WaypointAlerts::Dependencies alertDependencies();
    LiveValues::Dependencies liveDependencies();
    RecordingSession::Dependencies sessionDependencies();

    Dependencies deps_;
    std::shared_ptr<Clock> clock_;
    WaypointAlerts alerts_;
    LiveValues live_;
    RecordingSession session_;
    TrackGuide trackGuide_;
    std::shared_ptr<Timer> paceTimer_;
    std::optional<LocationFix> lastCurrentLocation_;
};

} // namespace velmora
