/*
 * Drives the life of a track recording: starting, pausing (by hand or by auto-pause), resuming,
 * saving into a permanent Track, discarding, and restoring an interrupted recording at start-up.
 * The work-in-progress lives in a single CurrentTrack object fetched or created lazily by
 * currentTrack(); course points and speed/altitude samples are attached to it as fixes arrive
 * through recordLocation and the timers, and are saved to the store at a throttled cadence. A save
 * creates a Track, commits it, then hands the current track's points over in one store transaction
 * before deleting the current track. Flags such as isRecordingTrack and autoPauseTrigger are
 * mirrored into user defaults so that setupCurrentTrack, loadCurrentTrack and continueAfterLoad
 * can rebuild the same state after the process ends.
 */
#include "Velmora/recording/RecordingSession.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/recording/DayDistance.hpp"
#include "Velmora/recording/WaypointAlerts.hpp"
#include "Velmora/recording/WorkoutCalories.hpp"
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"
#include "VelmoraKit/live/FriendTrackerManager.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/CurrentTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackFolder.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "VelmoraKit/store/CurrentTrackTransfer.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <cmath>

namespace velmora {

namespace {

constexpr const char* kAppName = "Velmora";

// Short helper that passes a user-visible text through the localization table.
std::string L(const char* text) { return Localization::localized(text); }

// Weekday 0 = Sunday of a local calendar day.
int weekdayOf(const LocalDateTime& local) {
    // Days since 1970-01-01 in the proleptic civil calendar. Example: days 0 gives (0 + 11) % 7 =
    // 4, Thursday; days -1 gives C++'s negative remainder -1, so (-1 + 11) % 7 = 3, Wednesday,
    // which is why 11 rather than 4 is added before the final modulo.
    const long long days = DateFormat::daysFromCivil(local.year, static_cast<unsigned>(local.month),
                                                     static_cast<unsigned>(local.day));
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7) + 11) % 7);
}

} // namespace

// The activity types offered to the user, built once on first call and shared for the program's
// lifetime; the last entry is the catch-all "Other".
const std::vector<std::string>& RecordingSession::trackTypes() {
    static const std::vector<std::string> kTypes{"Running",
                                                 "Walking",
                                                 "Cycling",
                                                 "Mountain Biking",
                                                 "Hiking",
                                                 "Skiing",
                                                 "Snowboarding",
                                                 "Cross Country Skiing",
                                                 "Fishing",
                                                 "Hunting",
                                                 "Sailing",
                                                 "Swimming",
                                                 "Climbing",
                                                 "SUP Boarding",
                                                 "Paddle Sports",
                                                 "Kite Surfing",
                                                 "Offroad",
                                                 "Photography",
                                                 "Touring",
                                                 "Vacation",
                                                 "Skating Sports",
                                                 "Snow Sports",
                                                 "Water Sports",
                                                 "Driving",
                                                 "Flying",
                                                 "Rowing",
                                                 "Cardio Training",
                                                 "Strength Training",
                                                 "Boating",
                                                 "Horseback Riding",
                                                 "Other"};
    return kTypes;
}

// The clock falls back to the run loop's clock and the object context to the store's context; when
// neither a context nor a store is given, context_ is null and every later store access would
// dereference it.
RecordingSession::RecordingSession(Dependencies dependencies)
    : deps_(std::move(dependencies)), clock_(deps_.clock ? deps_.clock : deps_.loop->clock()),
      location_(deps_.location), context_(deps_.context ? deps_.context
                                          : deps_.store ? deps_.store->managedObjectContext()
                                                        : nullptr),
      ui_(deps_.ui), trackTime_(clock_), waypoints_({clock_, context_, location_, deps_.alerts}) {
    // Missing collaborators are replaced by the do-nothing defaults, so later calls never need to
    // test them for null; a default Geocoder never answers, so geocoded names simply stay unset.
    if (!ui_) ui_ = std::make_shared<RecordingUI>();
    if (!deps_.timeZone) deps_.timeZone = TimeZone::shared();
    if (!deps_.geocoder) deps_.geocoder = std::make_shared<Geocoder>();
    if (!deps_.health) deps_.health = std::make_shared<HealthStore>();
    // A session begins paused, so the clock does not run until beginTracking starts or resumes it.
    trackTime_.state = TrackTime::State::paused;
}

RecordingSession::~RecordingSession() {
    // Both timers hold callbacks that capture this; invalidating them here keeps a tick or the
    // start warning from reaching a destroyed session.
    for (auto* timer : {&repeatingTimer_, &warningTimer_})
        if (*timer) (*timer)->invalidate();
}

// False when no alerts object was supplied, which also keeps every ETA and check-in path off.
bool RecordingSession::isNavigating() const { return deps_.alerts && deps_.alerts->isNavigating(); }

// A snapshot for observers: the values are copied at call time, so they do not follow later
// changes.
RecordingProgress RecordingSession::progress() const {
    RecordingProgress progress;
    progress.isTrackingUser = isTrackingUser_;
    progress.autoPauseTrigger = autoPauseTrigger_;
    progress.totalTime = trackTime_.totalTime;
    progress.distanceTraveled = distanceTraveled_;
    progress.avgSpeed = avgSpeed_;
    if (currentTrack_ && !currentTrack_->isDeleted()) {
        // Distance over time of the current track; no time gives a zero divisor, and the resulting
        // infinity or NaN is turned into 0 just below.
        progress.averageSpeed = currentTrack_->distance().value_or(0) / currentTrack_->time().value_or(0);
        if (!std::isfinite(progress.averageSpeed)) progress.averageSpeed = 0;
    }
    return progress;
}

// ---------------------------------------------------------------------------------------------
// The current track

std::shared_ptr<CurrentTrack> RecordingSession::currentTrack() {
    // The cached object is reused unless it was deleted, e.g. by removeCourseLineWithSave.
    if (currentTrack_ && !currentTrack_->isDeleted()) return currentTrack_;
    // With several CurrentTrack rows the newest by date wins; coursePointCount_ is resynced from
    // it so the distance and keep-track thresholds count the stored points.
    auto existing = context_->fetch<CurrentTrack>({}, {SortDescriptor{"date", false}});
    if (!existing.empty()) {
        currentTrack_ = existing.front();
        coursePointCount_ = currentTrack_->coursePointsCount();
        return currentTrack_;
    }
    // Creating the track is kept out of the undo history, as every bulk change of recorded data in
    // this file is.
    ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
    currentTrack_ = context_->insertNewObject<CurrentTrack>();
    currentTrack_->setUniqueID(makeUniqueID());
    currentTrack_->setDate(now());
    coursePointCount_ = 0;
    return currentTrack_;
}

bool RecordingSession::hasCurrentTrack() {
    if (currentTrack_ && !currentTrack_->isDeleted()) return true;
    // Counts stored rows without creating one, unlike currentTrack(), so callers can ask before
    // deciding to load or delete.
    return context_->count(FetchRequest(CurrentTrack::entity())) > 0;
}

void RecordingSession::setTrackFolder(std::shared_ptr<TrackFolder> folder) {
    trackFolder_ = std::move(folder);
}

void RecordingSession::saveContext(const char* failureFormat) {
    // The counter advances on failure as well; a failure is logged and otherwise ignored, leaving
    // the unsaved changes in the context.
    auto status = context_->save();
    ++storeSaveCount_;
    if (!status) Log::error("{}", stringWithFormat(failureFormat, status.error().describe()));
}

// ---------------------------------------------------------------------------------------------
// Start requests

bool RecordingSession::hasFreshFix() const {
    const LocationFix& fix = currentFix();
    // A zero or negative accuracy marks a fix without a valid position, so it never counts as
    // fresh whatever its age.
    if (fix.horizontalAccuracy <= 0) return false;
    return now().timeIntervalSinceDate(fix.timestamp) < kFreshFixSeconds;
}

// Single entry point for start, resume and stop: the branches below are taken in order and each
// ends the call. A running recording is stopped here, so the same button toggles. Type 0 is an
// ordinary request; type 1 skips the watch-mirroring check.
void RecordingSession::startTrackingWithUserInteraction(bool userInteraction, int startTrackingType) {
    // Without location permission nothing else happens; the alert's buttons are ignored by its
    // empty handler.
    if (!location_->beginUpdatingLocationWithRequest(true)) {
        ui_->showAlert(
            {L("Warning, Location access is Disabled!"),
             L("Location access must be Enabled to track your location. To enable Location access, "
               "tap the Open Settings button below. Then ensure Location is set to While Using the "
               "app."),
             {L("Open Settings"), L("Cancel")}},
            [](std::size_t) {});
        return;
    }
    // While the watch app is being mirrored a phone start is refused; only a user-initiated
    // request gets the offer to stop mirroring, which also discards the current track.
    if (startTrackingType == 0 && UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp)) {
        if (userInteraction) {
            ui_->showAlert(
                {L("Warning, Watch Mirroring in Progress!"),
                 L("You are currently mirroring the watch app. You can stop mirroring or cancel this "
                   "action."),
                 {L("Stop Mirroring"), L("Cancel")}},
                [this](std::size_t button) {
                    if (button != 0) return;
                    UserDefaults::setBool(false, SettingsKey::isMirroringWatchApp);
                    stopAndDelete();
                });
        }
        return;
    }
    if (isTrackingUser_) {
        UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
        // Region monitoring is kept alive only when navigating with check-in alerts at level 2 or
        // above.
        const bool watchingAlways =
            isNavigating() && UserDefaults::checkIntDefaults(SettingsKey::displayCheckInAlerts) >= 2;
        if (!watchingAlways) location_->stopMonitoringRegions();
        // The stop closes the running part like a pause (clock paused, closing point written),
        // then leaves the decision to the save menu; isPaused_ makes a later resume go through the
        // paused branch.
        prepareForTrackSaveForPause(true);
        isPaused_ = true;
        ui_->showSaveMenu(SaveMenuMode::stopped, L("Save, Pause, or Discard Track?"));
        return;
    }
    if (!hasFreshFix()) {
        // The request is repeated with the next fix, as it was asked: a recovery that resumes
        // without the user must not end at a menu that waits for one.
        pendingUserInteraction_ = userInteraction;
        startTrackingTrigger_ = true;
        // The warning timer is created once per pending request and only in the foreground; it
        // fires after one second and shows the alert only if the request is still pending and no
        // warning is already on screen.
        if (isForeground() && !warningTimer_) {
            warningTimer_ = deps_.loop->postAfter(1.0, [this] {
                warningTimer_.reset();
                if (!startTrackingTrigger_ || warningShown_) return;
                warningShown_ = true;
                ui_->showAlert(
                    {L("Warning!"),
                     L("Tracking cannot start until a valid location has been established.  When a "
                       "valid location is established tracking will begin/resume."),
                     {L("OK")}},
                    [this](std::size_t) { warningShown_ = false; });
            });
        }
        return;
    }
    // A user resuming from pause is asked first; a resume without the user (recovery, pending
    // retry) goes straight to beginTracking.
    if (isPaused_ && userInteraction) {
        ui_->showSaveMenu(SaveMenuMode::paused, L("Resume, Save, or Discard Track?"));
        return;
    }
    if (isPaused_) {
        ui_->setButtonTitle(L("Stop"));
        beginTracking();
        return;
    }
    // Only a user start with showStartTrackDetails on shows the start menu, pre-filled with the
    // default name; confirmStartTrackDetails then continues the start.
    if (userInteraction && UserDefaults::checkDefaults(SettingsKey::showStartTrackDetails)) {
        defaultTrackName();
        ui_->showSaveMenu(SaveMenuMode::start, trackName_.value_or(""));
        return;
    }
    finishStartTrackDetails();
}

void RecordingSession::startTracking() {
    ui_->playSound("button");
    startTrackingWithUserInteraction(true, 0);
}

void RecordingSession::startTrackingFromShortcut() {
    if (isTrackingUser_) {
        ui_->showSaveMenu(SaveMenuMode::stopped,
                          L("Warning, a Track is Already Being Recorded. To record a new "
                            "track, you must first complete the current track."));
        return;
    }
    startTracking();
}

// Receives the start menu's choices: the name may be empty or absent, a type becomes the
// remembered last activity, and a folder replaces the session's folder only when given.
void RecordingSession::confirmStartTrackDetails(std::optional<std::string> name,
                                                std::optional<std::string> type,
                                                std::shared_ptr<TrackFolder> folder) {
    trackName_ = std::move(name);
    if (type) UserDefaults::setString(*type, SettingsKey::lastUserActivity);
    if (folder) trackFolder_ = std::move(folder);
    finishStartTrackDetails();
}

void RecordingSession::finishStartTrackDetails() {
    // The live tracker is told before the recording begins, so it already knows of the recording
    // when the first course point arrives.
    if (deps_.liveTracker) deps_.liveTracker->startRecordingTrack();
    beginTracking();
}

// ---------------------------------------------------------------------------------------------
// Begin, resume, pause

void RecordingSession::beginTracking() {
    // The start date written here is what the recording filter compares against, so only fixes
    // stamped after this instant can be recorded.
    UserDefaults::setBool(true, SettingsKey::isRecordingTrack);
    UserDefaults::setObject(Value(now()), SettingsKey::trackRecordingDate);
    location_->startMonitoringSignificantLocationChanges();
    ui_->setShortcutItemTitle(L("Stop Tracking"));
    auto track = currentTrack();
    {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        track->setSaved(false);
        const LocationFix& fix = currentFix();
        // isPaused_ separates a resume, which keeps the clock, name and line, from a fresh start,
        // which resets them.
        if (isPaused_) {
            trackTime_.resume();
            ui_->extendTrackLine(fix);
        } else {
            defaultTrackName();
            // A zero speed is replaced by a tiny positive one before the ETA is computed, keeping
            // the division in the estimate away from zero.
            if (isNavigating()) deps_.alerts->calculateETAWithSpeed(avgSpeed_ > 0 ? avgSpeed_ : 1e-08);
            ui_->setDashboardValue(
                "trackDistance", L("Distance"),
                ConvertTimeDistance::convertMetersToDistance(distanceTraveled_, 0.25, 2).value_or(""));
            location_->velocityManager().resetAltitude();
            track->setDate(now());
            // The name survives a kill with the track; the type the user chose last goes with it.
            if (trackName_ && !trackName_->empty()) track->setName(trackName_);
            if (!track->type()) {
                if (auto type = UserDefaults::checkStringDefaults(SettingsKey::lastUserActivity))
                    track->setType(type);
            }
            // A new TrackTime discards any leftover totals before the clock is started and marked
            // running.
            trackTime_ = TrackTime(clock_);
            trackTime_.start();
            trackTime_.state = TrackTime::State::running;
            track->setExtraTime(0.0);
            ui_->startTrackLine(fix);
        }
    }
    // A copy is taken because the reference above may change while points are added; the first
    // point and sample of each running part come from the current fix without going through the
    // filter.
    const LocationFix fix = currentFix();
    addCoursePointToCurrentTrackWithLocation(fix);
    addSpeedAltitudePointToCurrentTrackWithSpeed(avgSpeed_, fix.altitude, now());
    isPaused_ = false;
    startTrackTimer();
    ui_->setButtonTitle(L("Stop"));
    isTrackingUser_ = true;
    location_->allowsBackgroundLocationUpdates(true);
    // Lets the next passing fix be recorded regardless of distance from the last recorded one.
    filter_.startTracking = true;
    autoPauseTrigger_ = false;
    autoPauseCount_ = 0;
    sendStateToWatch();
    deps_.health->startWorkout();
    ui_->updateLockScreenActivity();
}

// Closes a running part: the timer stops and a closing point and sample are written from the
// current fix. With pause true the clock is paused and its totals are stored on the track, so a
// restore sees them.
void RecordingSession::prepareForTrackSaveForPause(bool pause) {
    ui_->setButtonTitle(L("Start"));
    isTrackingUser_ = false;
    location_->allowsBackgroundLocationUpdates(false);
    stopTrackTimer();
    const LocationFix fix = currentFix();
    addCoursePointToCurrentTrackWithLocation(fix);
    addSpeedAltitudePointToCurrentTrackWithSpeed(avgSpeed_, fix.altitude, now());
    if (pause) {
        trackTime_.pause();
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        currentTrack()->setTime(trackTime_.totalTime);
        currentTrack()->setExtraTime(trackTime_.timeElapsed);
    }
    ui_->extendTrackLine(fix);
    blankDashboard();
}

// isRecordingTrack is cleared so a restart after this pause does not resume recording without the
// user.
void RecordingSession::pauseTracking() {
    prepareForTrackSaveForPause(true);
    UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
    isTrackingUser_ = false;
    showPausedAndSave();
}

void RecordingSession::showPausedAndSave() {
    isPaused_ = true;
    showDashboardTime();
    ui_->setButtonTitle(L("Resume"));
    ui_->setShortcutItemTitle(L("Resume Tracking"));
    sendStateToWatch();
    ui_->updateLockScreenActivity();
    // The clock and the last points of a pause reach the store now: a kill while paused would
    // otherwise restore the time of the last cadence save.
    saveContext("pause error %@");
}

// Runs once per tick. While recording and not paused, the counter climbs by one per call up to
// kAutoPauseTicks, so auto-pause can fire only after that many ticks since the last start or
// resume, and only below kAutoPauseSpeed. A pause made by auto-pause ends itself once the smoothed
// speed exceeds kAutoResumeSpeed.
void RecordingSession::autoPauseCheck() {
    if (!UserDefaults::checkDefaults(SettingsKey::autoPause)) return;
    if ((isTrackingUser_ || autoPauseTrigger_) && !isPaused_) {
        if (avgSpeed_ < kAutoPauseSpeed && autoPauseCount_ >= kAutoPauseTicks && !autoPauseTrigger_)
            autoPauseDetected();
        if (autoPauseCount_ <= kAutoPauseTicks - 1) ++autoPauseCount_;
    }
    if (isPaused_ && autoPauseTrigger_ && avgSpeed_ > kAutoResumeSpeed) autoPauseResumeTracking();
}

// Does the same closing work as a manual pause but leaves isRecordingTrack set and persists
// autoPauseTrigger, so continueAfterLoad can restore the auto-pause after a restart. Nothing
// happens while the watch app is being mirrored.
void RecordingSession::autoPauseDetected() {
    if (UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp)) return;
    isTrackingUser_ = false;
    stopTrackTimer();
    const LocationFix fix = currentFix();
    addCoursePointToCurrentTrackWithLocation(fix);
    addSpeedAltitudePointToCurrentTrackWithSpeed(avgSpeed_, fix.altitude, now());
    trackTime_.pause();
    {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        currentTrack()->setTime(trackTime_.totalTime);
        currentTrack()->setExtraTime(trackTime_.timeElapsed);
    }
    ui_->extendTrackLine(fix);
    blankDashboard();
    isPaused_ = true;
    ui_->setButtonTitle(L("Resume"));
    autoPauseTrigger_ = true;
    autoPauseCount_ = 0;
    UserDefaults::setBool(true, SettingsKey::autoPauseTrigger);
    ui_->updateLockScreenActivity();
    saveContext("pause error %@");
}

// Resumes only the clock and points: unlike beginTracking it does not write a new start date,
// restart the workout or touch the track's name.
void RecordingSession::autoPauseResumeTracking() {
    autoPauseTrigger_ = false;
    UserDefaults::setBool(false, SettingsKey::autoPauseTrigger);
    trackTime_.resume();
    const LocationFix fix = currentFix();
    addCoursePointToCurrentTrackWithLocation(fix);
    addSpeedAltitudePointToCurrentTrackWithSpeed(avgSpeed_, fix.altitude, now());
    ui_->extendTrackLine(fix);
    isPaused_ = false;
    startTrackTimer();
    ui_->setButtonTitle(L("Stop"));
    isTrackingUser_ = true;
    filter_.startTracking = true;
    autoPauseCount_ = 0;
}

void RecordingSession::toggleTrackControl() {
    if (isTrackingUser_) {
        pauseTracking();
    } else {
        startTrackingWithUserInteraction(false, 0);
    }
}

// Stopping first ensures at most one repeating timer exists, so repeated starts do not multiply
// ticks.
void RecordingSession::startTrackTimer() {
    stopTrackTimer();
    repeatingTimer_ =
        deps_.loop->scheduleTimer(kTrackTimerSeconds, true, [this](Timer&) { updateTrackTimer(); });
}

void RecordingSession::stopTrackTimer() {
    if (repeatingTimer_) repeatingTimer_->invalidate();
    repeatingTimer_.reset();
}

void RecordingSession::updateTrackTimer() {
    trackTime_.update();
    showDashboardTime();
}

void RecordingSession::showDashboardTime() { ui_->setDashboardValue("time", L("Time"), trackTime_.time()); }

// Empties the distance and time cells while no part is running; showDashboardTime refills the time
// on pause.
void RecordingSession::blankDashboard() {
    ui_->setDashboardValue("trackDistance", L("Distance"), "");
    ui_->setDashboardValue("waypointDistance", L("Waypoint Distance"), "");
    ui_->setDashboardValue("time", L("Time"), "");
}

// ---------------------------------------------------------------------------------------------
// The save menu

void RecordingSession::saveMenuPause() {
    // The stop already closed the running part; the menu's "Pause" keeps it that way.
    showPausedAndSave();
}

// The running state was already closed by the stop, so resuming goes through beginTracking's
// paused branch.
void RecordingSession::saveMenuResume() {
    ui_->setButtonTitle(L("Stop"));
    beginTracking();
}

// trackName_ is set for the duration of the save and cleared inside saveTrackWithName; a given
// folder also becomes the session's folder for later saves.
std::shared_ptr<Track> RecordingSession::saveMenuStopAndSave(std::optional<std::string> name,
                                                             std::optional<std::string> type,
                                                             std::shared_ptr<TrackFolder> folder,
                                                             bool saveWaypoints) {
    ui_->setButtonTitle(L("Start"));
    ui_->setShortcutItemTitle(L("Start Tracking"));
    trackName_ = name;
    if (folder) trackFolder_ = folder;
    UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
    return saveTrackWithName(std::move(name), std::move(type), std::move(folder), saveWaypoints);
}

void RecordingSession::saveMenuStopAndDiscard() { stopAndDelete(); }

// ---------------------------------------------------------------------------------------------
// Save

std::shared_ptr<TrackFolder> RecordingSession::resolveFolder(const std::shared_ptr<TrackFolder>& chosen) {
    // A folder counts only when not deleted; an object just inserted is used as is, any other is
    // looked up again by ID in this context, which yields null when the row no longer exists.
    auto inStore = [&](const std::shared_ptr<TrackFolder>& folder) -> std::shared_ptr<TrackFolder> {
        if (!folder || folder->isDeleted()) return nullptr;
        if (folder->isInserted()) return folder;
        return std::static_pointer_cast<TrackFolder>(context_->existingObjectWithID(folder->objectID()));
    };
    // Preference order: the folder chosen now, then the session's folder, then the newest folder
    // by date, else no folder.
    if (auto folder = inStore(chosen)) return folder;
    if (auto folder = inStore(trackFolder_)) return folder;
    auto recent = context_->fetch<TrackFolder>({}, {SortDescriptor{"date", false}});
    if (!recent.empty()) return recent.front();
    return nullptr;
}

std::shared_ptr<Track> RecordingSession::saveTrackWithName(std::optional<std::string> name,
                                                           std::optional<std::string> type,
                                                           std::shared_ptr<TrackFolder> folder,
                                                           bool saveWaypoints) {
    auto current = currentTrack();
    std::shared_ptr<Track> track;
    {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        track = context_->insertNewObject<Track>();
        // The current track's unique ID is carried over, which is what lets finishInterruptedSave
        // find this Track after an interrupted save.
        track->setUniqueID(current->uniqueID() ? current->uniqueID()
                                               : std::optional<std::string>(makeUniqueID()));
        track->setNotes(current->notes());
        track->setType(type ? type : current->type());
        if (auto chosen = resolveFolder(folder)) {
            track->setTrackFolder(chosen);
            if (!chosen->isInserted())
                UserDefaults::setString(chosen->objectID().description(), SettingsKey::trackFolderObjectID);
        }
        // The health store's figure is used when it reaches 1 kcal; anything lower falls back to
        // the estimate from the track type and distance.
        double calories = deps_.health->workoutCalories();
        if (calories < 1.0) calories = workoutCalories();
        track->setCalories(calories);
        // An empty or absent name keeps the current track's name, which may itself be absent.
        if (name && !name->empty()) {
            track->setName(name);
        } else {
            track->setName(current->name());
        }
        trackName_.reset();
        track->setDate(current->date() ? *current->date() : now());
        track->setDistance(current->distance());
        track->setTime(current->time());
        if (auto colour = UserDefaults::checkObjectDefaults(SettingsKey::defaultTrackColor)) {
            if (const auto* data = colour->ifData()) {
                if (auto decoded = ColorToDataTransformer::reverseTransformedValue(*data))
                    track->setColor(*decoded);
            }
        }
        // Waypoints on the map become track points numbered from 1 in map order, filtered by the
        // saveWaypointsWithTrack mode; with saveWaypoints false none are copied.
        const auto mode = UserDefaults::checkIntDefaults(SettingsKey::saveWaypointsWithTrack);
        std::int64_t position = 1;
        for (const auto& waypoint : waypoints_.waypointsOnMap()) {
            if (!saveWaypoints || !saveWaypointWithTrackDate(track->date(), waypoint->addToMapDate(), mode))
                continue;
            auto point = context_->insertNewObject<TrackPoint>();
            point->setLatitude(waypoint->latitude());
            point->setLongitude(waypoint->longitude());
            point->setAltitude(waypoint->altitude());
            point->setDate(waypoint->date());
            point->setName(waypoint->name());
            point->setNotes(waypoint->notes());
            point->setColor(waypoint->color());
            point->setAddress(waypoint->address());
            point->setHorizontalAccuracy(waypoint->horizontalAccuracy());
            point->setVerticalAccuracy(waypoint->verticalAccuracy());
            point->setPosition(position++);
            point->setIsPreviousWaypoint(false);
            point->setUniqueID(makeUniqueID());
            point->setTrack(track);
        }
    }
    // The track's row and every point recorded so far reach the store first; then the points
    // change owner in one transaction. A kill in between leaves a track without points beside
    // the recording, which the next start completes (finishInterruptedSave).
    auto status = context_->save();
    ++storeSaveCount_;
    if (!status) {
        Log::error("{}", stringWithFormat("save track error %@", status.error().describe()));
        return nullptr;
    }
    // Points are moved only with a store-backed context; with any other context the Track is saved
    // without them.
    if (auto* storeContext = dynamic_cast<StoreContext*>(context_.get())) {
        if (auto moved = CurrentTrackTransfer::movePoints(*storeContext->persistentStore(),
                                                          current->objectID().primaryKey,
                                                          track->objectID().primaryKey);
            !moved) {
            Log::error("{}", stringWithFormat("save track error %@", moved.error().describe()));
            // On failure the current track and its points remain, so the recording is not lost and
            // a later start can finish the move.
            return nullptr;
        }
    }
    DayDistance::updateCurrentDayDistance(track->distance().value_or(0), *track->date());
    ui_->sendWatchMessage({{"currentDayDistance", Value(track->distance().value_or(0))}});
    // Read before removeCourseLineWithSave resets the count, so the keepTracks test below sees the
    // number of points the track was given.
    const std::int64_t savedPoints = coursePointCount_;
    isPaused_ = false;
    removeCourseLineWithSave(true);
    // Fewer than two points cannot draw a line, so such a track is not put on the map.
    if (UserDefaults::checkDefaults(SettingsKey::keepTracks) && savedPoints >= 2) {
        track->setOnMap(true);
        saveContext("save track error %@");
        ui_->showTrackOnMap(track->uniqueID().value_or(""));
    }
    if (UserDefaults::checkIntDefaults(SettingsKey::autoExportService) != 0)
        Log::info("{}", "automatic export of " + track->uniqueID().value_or("") + " is not available");
    deps_.health->endWorkout();
    return track;
}

// Saves into the session's folder with waypoints and clears the recording flag afterward; the
// returned track is null when the save failed.
std::shared_ptr<Track> RecordingSession::stopAndSaveWithName(std::optional<std::string> name) {
    trackName_ = name;
    auto track = saveTrackWithName(std::move(name), std::nullopt, trackFolder_, true);
    UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
    ui_->setShortcutItemTitle(L("Start Tracking"));
    return track;
}

// ---------------------------------------------------------------------------------------------
// Discard and clean-up

void RecordingSession::stopTracking() {
    // The question only mentions waypoints when they are not kept; button 0 is Discard.
    const bool keep = UserDefaults::checkDefaults(SettingsKey::keepWaypoints);
    ui_->showAlert({L("Discard Track?"),
                    keep ? L("Are you sure you want to discard the track?")
                         : L("Are you sure you want to discard the track and waypoints?"),
                    {L("Discard"), L("Cancel")}},
                   [this](std::size_t button) {
                       if (button == 0) stopAndDelete();
                   });
}

// Discards without saving: the recording flag is cleared first so a restart does not try to
// restore it, and the workout is cancelled rather than ended.
void RecordingSession::stopAndDelete() {
    UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
    removeCourseLineWithSave(false);
    ui_->setShortcutItemTitle(L("Start Tracking"));
    sendStateToWatch();
    deps_.health->cancelWorkout();
}

// With save true the course points and samples are kept because saveTrackWithName has handed them
// to the Track; only track points are dropped. The state reset at the end runs whether or not a
// current track existed.
void RecordingSession::removeCourseLineWithSave(bool save) {
    if (hasCurrentTrack()) {
        auto track = currentTrack();
        ui_->endLockScreenActivity();
        // Points not yet saved would escape the deletes straight in the store.
        saveContext("remove track error %@");
        if (deps_.store) {
            if (!save) {
                deps_.store->deleteSubEntitiy("CoursePoint", "currentTrack", *track);
                deps_.store->deleteSubEntitiy("SpeedAltitudePoint", "currentTrack", *track);
            }
            deps_.store->deleteSubEntitiy("TrackPoint", "currentTrack", *track);
        }
        {
            ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
            // The attributes are cleared before the delete so no stale date or time can be read
            // from the object if it is still referenced.
            track->setDate(std::nullopt);
            track->setTime(std::nullopt);
            track->setDistance(std::nullopt);
            track->setExtraTime(std::nullopt);
            track->setRecovered(std::nullopt);
            track->setSaved(std::nullopt);
            context_->deleteObject(track);
            currentTrack_.reset();
            // Any other CurrentTrack row is deleted as well; otherwise the next currentTrack()
            // would fetch it and resume an old recording.
            for (auto& other : context_->fetch<CurrentTrack>())
                if (!other->isDeleted()) context_->deleteObject(other);
        }
        saveContext("remove track error %@");
    }
    if (deps_.liveTracker) deps_.liveTracker->stopRecordingTrack();
    resetRecordingState();
}

// Returns every in-memory recording value to the idle state. Clearing the filter's last fix means
// the first fix of the next recording is not measured against an old position.
void RecordingSession::resetRecordingState() {
    isPaused_ = false;
    isTrackingUser_ = false;
    autoPauseTrigger_ = false;
    stopTrackTimer();
    location_->velocityManager().resetAltitude();
    ui_->setDashboardValue("time", L("Time"), "00:00");
    filter_.oldCurrentLocation.reset();
    distanceTraveled_ = 0;
    if (deps_.alerts) deps_.alerts->resetDistanceToNextWaypoint();
    coursePointCount_ = 0;
    currentCoursePoint_.reset();
    currentSpeedAltitudePoint_.reset();
    trackTime_ = TrackTime(clock_);
    trackTime_.state = TrackTime::State::paused;
    ui_->removeTrackLine();
    if (!UserDefaults::checkDefaults(SettingsKey::keepWaypoints)) waypoints_.removeWaypointsFromMap();
}

// ---------------------------------------------------------------------------------------------
// Names and the waypoint choice

std::string RecordingSession::timeOfDayWord(const std::string& hourText, const std::string& marker) {
    // Parses the two-digit 12-hour text; anything unparsable counts as hour 0. Examples: 15:00
    // arrives as "03" PM and gives Afternoon; 17:00 is "05" PM and gives Night; 12:30 is "12" PM,
    // becomes 0 and gives Afternoon; any AM hour gives Morning.
    int hour = 0;
    try {
        hour = std::stoi(hourText);
    } catch (...) {
        hour = 0;
    }
    if (hour == 12) hour = 0;
    if (marker == "AM") return L("Morning");
    if (hour < 5 && marker == "PM") return L("Afternoon");
    if (marker == "PM") return L("Night");
    return "";
}

std::string RecordingSession::weekdayTimeOfDayName(const LocalDateTime& local) {
    static const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
    // Converts the 24-hour hour to 1-12 plus AM/PM; hour 0 becomes 12 AM and hour 12 becomes 12
    // PM.
    const int hour12 = local.hour % 12 == 0 ? 12 : local.hour % 12;
    const std::string hourText = stringWithFormat("%02d", hour12);
    const std::string marker = local.hour < 12 ? "AM" : "PM";
    return stringWithFormat("%@ %@ %@", L(kWeekdays[weekdayOf(local)]), timeOfDayWord(hourText, marker),
                            L("Track"));
}

// Leaves a non-empty name alone. Rule 0 is weekday plus time of day, rule 1 a reverse-geocoded
// place, rules 2-5 date patterns (YYYY-MM-DD HH:MM, ISO form with seconds, a 14-digit stamp, an
// 8-digit date), rule 6 no name; other values change nothing.
void RecordingSession::defaultTrackName() {
    if (trackName_ && !trackName_->empty()) return;
    const auto rule = UserDefaults::checkIntDefaults(SettingsKey::defaultTrackName);
    const LocalDateTime local = deps_.timeZone->localDateTime(now());
    // Seconds are floored, so 59.9 prints as 59 and never rounds up to 60.
    const int second = static_cast<int>(std::floor(local.second));
    switch (rule) {
    case 0:
        trackName_ = weekdayTimeOfDayName(local);
        break;
    case 1: {
        // The name arrives later, whenever the geocoder answers; until then trackName_ keeps its
        // value. A place name wins over sub-locality and locality, which are joined when both
        // exist.
        deps_.geocoder->reverseGeocode(currentFix().coordinate, [this](std::optional<Placemark> place) {
            if (!place) return;
            if (place->name) {
                trackName_ = place->name;
            } else if (place->subLocality && place->locality) {
                trackName_ = stringWithFormat("%@ %@", *place->subLocality, *place->locality);
            } else if (place->subLocality) {
                trackName_ = place->subLocality;
            } else if (place->locality) {
                trackName_ = place->locality;
            }
        });
        break;
    }
    case 2:
        trackName_ = stringWithFormat("%04d-%02d-%02d %02d:%02d", local.year, local.month, local.day,
                                      local.hour, local.minute);
        break;
    case 3:
        trackName_ = stringWithFormat("%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month, local.day,
                                      local.hour, local.minute, second);
        break;
    case 4:
        trackName_ = stringWithFormat("%04d%02d%02d%02d%02d%02d", local.year, local.month, local.day,
                                      local.hour, local.minute, second);
        break;
    case 5:
        trackName_ = stringWithFormat("%04d%02d%02d", local.year, local.month, local.day);
        break;
    case 6:
        trackName_.reset();
        break;
    default:
        break;
    }
}

// Mode 3 keeps nothing, a waypoint without a date is kept, mode 2 keeps waypoints added at or
// after the track's start, mode 1 also keeps those added up to an hour before it, other modes keep
// all. Example: track at 10:00, waypoint at 09:30 gives 1800 s; mode 1 keeps it, mode 2 drops it.
bool RecordingSession::saveWaypointWithTrackDate(std::optional<Date> trackDate,
                                                 std::optional<Date> waypointDate, std::int64_t saveType) {
    if (!trackDate) return false;
    // Mode 3 keeps no waypoint with the track, also none without a date.
    if (saveType == 3) return false;
    if (!waypointDate) return true;
    const double before = trackDate->timeIntervalSinceDate(*waypointDate);
    if (saveType == 2) return before <= 0;
    if (saveType == 1) return before <= 3600.0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Recovery at start-up

void RecordingSession::finishInterruptedSave(const std::shared_ptr<CurrentTrack>& track) {
    // A save that stopped between writing the track and handing it the points: finish it.
    if (!track->uniqueID()) return;
    // Only when a Track with the same unique ID exists and the current track still owns course
    // points did a save stop between its two steps.
    auto saved = context_->objectWithUniqueID<Track>(*track->uniqueID());
    if (!saved || track->coursePointsCount() == 0) return;
    auto* storeContext = dynamic_cast<StoreContext*>(context_.get());
    if (!storeContext) return;
    if (auto moved = CurrentTrackTransfer::movePoints(
            *storeContext->persistentStore(), track->objectID().primaryKey, saved->objectID().primaryKey);
        !moved) {
        Log::error("{}", moved.error().describe());
        return;
    }
    Log::info("{}", "finished saving track " + *track->uniqueID());
    // The recording is finished by this move, so it must not be resumed; refreshing drops the
    // object's cached counts and relations.
    UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
    context_->refreshObject(*track, false);
}

// Runs at start-up. An interrupted save is finished first; a current track left with no course
// points, track points or overlays is then discarded. With nothing on the map either, only the
// watch may be asked for its track; otherwise the data is restored automatically or after the user
// agrees.
void RecordingSession::setupCurrentTrack() {
    std::shared_ptr<CurrentTrack> track;
    if (hasCurrentTrack()) {
        track = currentTrack();
        finishInterruptedSave(track);
        coursePointCount_ = track->coursePointsCount();
        if (coursePointCount_ == 0 && track->trackPointsCount() == 0 && track->overlaysCount() == 0) {
            removeCourseLineWithSave(false);
            track.reset();
        }
    }
    // Stays true when a non-empty current track survived the checks above, which by itself is
    // enough to offer a restore.
    const bool trackHasContent = track != nullptr;
    std::int64_t onMap = 0;
    if (deps_.store) {
        for (const char* entity : {"Track", "Waypoint", "Overlay"})
            onMap += deps_.store->getOnMapCountForEntity(entity, context_.get());
    }
    if (!trackHasContent && onMap == 0) {
        if (UserDefaults::checkDefaults(SettingsKey::mirrorWatchApp))
            ui_->sendWatchMessage({{"sendCurrentTrack", Value("YES")}});
        return;
    }
    if (UserDefaults::checkDefaults(SettingsKey::autoRestoreMapData)) {
        // The restore is posted after a delay rather than run here, so it happens on a later pass
        // of the run loop.
        deps_.loop->postAfter(1.0, [this] {
            loadCurrentTrack();
            continueAfterLoad();
        });
        return;
    }
    const bool hasPoints = coursePointCount_ > 0;
    // The text depends on whether course points exist: refusing deletes a recorded track, whereas
    // refusing a restore of items on the map loses nothing.
    deps_.loop->postAfter(0.5, [this, hasPoints] {
        ui_->showAlert(
            {L("Restore Previous Track or Waypoints?"),
             hasPoints
                 ? L("A previous track was found, you can restore it or continue without restoring it.  If "
                     "you select no, this track will be deleted permanately.")
                 : L("Tracks or waypoints were found on the map, you can restore them or continue without "
                     "restoring.  No data will be lost if they are not restored."),
             {L("Yes"), L("No")}},
            [this](std::size_t button) {
                if (button == 0) {
                    loadCurrentTrack();
                    continueAfterLoad();
                    return;
                }
                // Refusing hides every track shown on the map, clears the recording flag and
                // deletes the current track with its points.
                ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
                for (auto& shown : context_->fetch<Track>(Predicate::equal("onMap", Value(true))))
                    shown->setOnMap(false);
                UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
                removeCourseLineWithSave(false);
            });
    });
}

// Rebuilds the recording from the store: the stored course points are replayed into the track
// line, and the name, distance and clock are restored. A recording with more than a second on its
// clock comes back paused unless it is already running or mirrored.
void RecordingSession::loadCurrentTrack() {
    if (!hasCurrentTrack()) return;
    auto track = currentTrack();
    coursePointCount_ = track->coursePointsCount();
    std::optional<LocationFix> first;
    std::optional<CoursePointValues> lastPoint;
    // The visitor returns true to go on through every point; a read error is logged and whatever
    // was drawn before it is kept.
    const auto read = context_->forEachCoursePoint(*track, [&](const CoursePointValues& point) {
        LocationFix fix;
        fix.coordinate = {point.latitude.value_or(0), point.longitude.value_or(0)};
        fix.altitude = point.altitude.value_or(0);
        fix.timestamp = point.date.value_or(Date());
        if (!first) {
            first = fix;
            ui_->startTrackLine(fix);
        } else {
            ui_->extendTrackLine(fix);
        }
        lastPoint = point;
        return true;
    });
    if (!read) Log::error("{}", read.error().describe());
    {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        track->setRecovered(true);
    }
    trackName_ = track->name();
    distanceTraveled_ = track->distance().value_or(0);
    // The last recorded fix, so that the first fix after the resume adds the straight distance.
    if (lastPoint && lastPoint->latitude && lastPoint->longitude) {
        LocationFix last;
        last.coordinate = {*lastPoint->latitude, *lastPoint->longitude};
        last.timestamp = lastPoint->date.value_or(Date());
        filter_.oldCurrentLocation = last;
    }
    // The clock restarts from the stored total with now as its baseline, so time spent while the
    // process was gone is not counted.
    trackTime_ = TrackTime(clock_);
    trackTime_.startDate = track->date().value_or(now());
    trackTime_.baselineDate = now();
    trackTime_.timeElapsed = trackTime_.totalTime = track->time().value_or(0);
    trackTime_.state = TrackTime::State::running;
    showDashboardTime();
    if (trackTime_.totalTime > 1.0 && !isTrackingUser_ &&
        !UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp)) {
        trackTime_.pause();
        isPaused_ = true;
        ui_->setButtonTitle(L("Resume"));
    }
    saveContext("recover error %@");
    // Clearing the undo history keeps the restore's changes from being undone afterward.
    if (auto* undo = context_->undoManager()) undo->removeAllActions();
}

// Only a recording that was running when the process ended is resumed; a mirrored one is fetched
// from the watch instead.
void RecordingSession::continueAfterLoad() {
    if (!UserDefaults::checkDefaults(SettingsKey::isRecordingTrack)) return;
    if (UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp)) {
        ui_->sendWatchMessage({{"sendCurrentTrack", Value("YES")}});
        return;
    }
    // A resume without the user: with no fresh fix yet this only registers the pending request.
    startTrackingWithUserInteraction(false, 0);
    if (UserDefaults::checkDefaults(SettingsKey::autoPauseTrigger)) {
        if (isTrackingUser_) {
            autoPauseDetected();
        } else {
            // Still waiting for a fix: auto-paused as soon as the recording resumes.
            isPaused_ = true;
            autoPauseTrigger_ = true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Shortcut actions

std::string RecordingSession::recordTrackIntentDelegateStartRecordingTrackWithName(
    std::optional<std::string> name, std::optional<std::string> activityType) {
    // A paused recording counts as already recording, so a shortcut cannot start a second track
    // over it.
    if (isTrackingUser_ || isPaused_)
        return stringWithFormat(L("%@ is already recording a track."), kAppName);
    // The track's name and type are set even when the start itself is waiting for a fix, since
    // currentTrack() creates or fetches the track regardless; the reply is the same in both cases.
    startTrackingFromShortcut();
    ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
    auto track = currentTrack();
    if (name) {
        track->setName(name);
        trackName_ = name;
    }
    if (activityType) track->setType(activityType);
    return L("You successfully started recording a track.");
}

std::string RecordingSession::recordTrackIntentDelegatePauseTrack() {
    if (!isTrackingUser_) return stringWithFormat(L("%@ is not recording a track."), kAppName);
    pauseTracking();
    return L("You successfully paused the track.");
}

// Closes the paused part again, then goes through beginTracking's paused branch, which restarts
// the clock and timers.
std::string RecordingSession::recordTrackIntentDelegateResumeTrack() {
    if (!isPaused_) return stringWithFormat(L("%@ is not paused."), kAppName);
    UserDefaults::setBool(false, SettingsKey::isRecordingTrack);
    prepareForTrackSaveForPause(true);
    isPaused_ = true;
    ui_->setButtonTitle(L("Stop"));
    beginTracking();
    return L("You successfully resumed recording the track.");
}

std::string RecordingSession::recordTrackIntentDelegateStopTrackWithName(std::optional<std::string> name) {
    if (!isTrackingUser_) return stringWithFormat(L("%@ is not recording."), kAppName);
    // Without a name given, the current track's own name is passed on to the save.
    stopAndSaveWithName(name ? name : currentTrack()->name());
    return L("You successfully stopped recording the track.");
}

Value::Dictionary RecordingSession::getTrackStateInfo() const {
    Value::Dictionary info;
    // State codes for the watch: 0 recording, 1 paused, 2 idle; the baseline date is sent only in
    // the first two.
    const int state = isTrackingUser_ ? 0 : (isPaused_ ? 1 : 2);
    info["trackState"] = Value(state);
    info["extraTime"] = Value(trackTime_.totalTime);
    if (isTrackingUser_ || isPaused_) info["timeDate"] = Value(trackTime_.baselineDate);
    info["trackDistance"] = Value(distanceTraveled_);
    info["trackSpeed"] = Value(avgSpeed_);
    return info;
}

void RecordingSession::sendStateToWatch() { ui_->sendWatchState(getTrackStateInfo()); }

// ---------------------------------------------------------------------------------------------
// Per fix: distance, course points and samples, live values

void RecordingSession::recordLocation(const LocationFix& location) {
    // The filter reads the running state from the session at each call rather than keeping its
    // own.
    filter_.isTrackingUser = isTrackingUser_;
    // Taken before consider, because a recorded fix replaces the filter's last fix with the new
    // one.
    const std::optional<LocationFix> previous = filter_.oldCurrentLocation;
    const auto decision = filter_.consider(location, location_->averageHorizontalAccuracy(),
                                           location_->averageVerticalAccuracy());
    if (decision != RecordingFilter::Decision::recorded) return;
    // Distance is added only from the third course point on, measured straight from the last
    // recorded fix.
    if (coursePointCount_ >= 2 && previous) {
        distanceTraveled_ += location.distanceFromLocation(*previous);
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        currentTrack()->setDistance(distanceTraveled_);
    }
    addCoursePointToCurrentTrackWithLocation(location);
    sendStateToWatch();
    ui_->updateLockScreenActivity();
    // While paused the fix is still stored but the drawn line is not extended.
    if (!isPaused_) ui_->extendTrackLine(location);
}

// Retries a start that waited for a fix. The pending flag is cleared first, so a retry that still
// lacks a fix sets it again; any warning timer or alert is withdrawn.
void RecordingSession::actOnPendingStartRequest() {
    if (!startTrackingTrigger_) return;
    startTrackingTrigger_ = false;
    if (warningTimer_) {
        warningTimer_->invalidate();
        warningTimer_.reset();
    }
    if (warningShown_) {
        warningShown_ = false;
        ui_->dismissWarning();
    }
    const bool mirroring = UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp);
    const bool restoreAutoPause = isPaused_ && autoPauseTrigger_ && !isTrackingUser_;
    // While mirroring the retry uses type 1, which skips the mirroring refusal, and never counts
    // as user-initiated.
    startTrackingWithUserInteraction(mirroring ? false : pendingUserInteraction_, mirroring ? 1 : 0);
    // An auto-pause that was pending before the retry is reapplied once the retry has set the
    // recording running.
    if (restoreAutoPause && isTrackingUser_) autoPauseDetected();
}

void RecordingSession::addCoursePointToCurrentTrackWithLocation(const LocationFix& location) {
    // A fix with no valid accuracy and a default timestamp carries no data worth storing and is
    // skipped.
    if (location.horizontalAccuracy <= 0 && location.timestamp == Date()) return;
    auto track = currentTrack();
    // The clock is brought up to date first so the point's elapsed time matches the moment it was
    // added.
    if (trackTime_.state == TrackTime::State::running) trackTime_.update();
    std::shared_ptr<CoursePoint> point;
    {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        point = context_->insertNewObject<CoursePoint>();
        CoursePointValues values;
        values.date = location.timestamp;
        values.latitude = location.coordinate.latitude;
        values.longitude = location.coordinate.longitude;
        values.altitude = location.altitude;
        values.horizontalAccuracy = location.horizontalAccuracy;
        values.verticalAccuracy = location.verticalAccuracy;
        values.speed = location.speed;
        values.averageSpeed = avgSpeed_;
        values.course = location.course;
        // The heading is adjusted by the correction for the interface orientation and device kind
        // before it is stored.
        if (const auto& heading = location_->heading()) {
            const double correction = LocationController::correctedHeading(
                0.0, location_->interfaceOrientation, location_->isTablet);
            values.trueHeading = heading->trueHeading + correction;
            values.magneticHeading = heading->magneticHeading + correction;
            values.headingAccuracy = heading->headingAccuracy;
        }
        values.timeElapsed = trackTime_.totalTime;
        values.distance = distanceTraveled_;
        values.glideRatio = location_->velocityManager().glideRatio();
        point->setValues(values);
        point->setCurrentTrack(track);
        track->setTime(trackTime_.totalTime);
    }
    ++coursePointCount_;
    // Saves are throttled: the first point saves at once, later ones only when more than
    // kCoursePointSaveSeconds passed since the last save of a point or sample; the save also
    // writes any samples pending.
    if (!trackSaveDeltaDate_ || now().timeIntervalSinceDate(*trackSaveDeltaDate_) > kCoursePointSaveSeconds) {
        trackSaveDeltaDate_ = now();
        saveContext("acp error %@");
    }
    currentCoursePoint_ = point;
    if (deps_.liveTracker) deps_.liveTracker->addCoursePoint(point->values(), track->uniqueID().value_or(""));
    ui_->didAddCoursePoint(location, distanceTraveled_);
}

// Builds point values for display without storing anything; a negative speed or course is left
// unset, and the heading is stored uncorrected.
CoursePointValues RecordingSession::liveValues(const LocationFix& fix, LocationController& location) {
    CoursePointValues values;
    values.date = fix.timestamp;
    values.latitude = fix.coordinate.latitude;
    values.longitude = fix.coordinate.longitude;
    values.altitude = fix.altitude;
    values.horizontalAccuracy = fix.horizontalAccuracy;
    values.verticalAccuracy = fix.verticalAccuracy;
    if (fix.speed >= 0) values.speed = fix.speed;
    if (fix.course >= 0) values.course = fix.course;
    if (const auto& heading = location.heading()) {
        values.trueHeading = heading->trueHeading;
        values.magneticHeading = heading->magneticHeading;
        values.headingAccuracy = heading->headingAccuracy;
    }
    return values;
}

void RecordingSession::addSpeedAltitudePointToCurrentTrackWithSpeed(double speed, double altitude,
                                                                    Date date) {
    auto track = currentTrack();
    std::shared_ptr<SpeedAltitudePoint> sample;
    {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*context_);
        sample = context_->insertNewObject<SpeedAltitudePoint>();
        sample->setSpeed(speed);
        sample->setAltitude(altitude);
        sample->setDate(date);
        sample->setCurrentTrack(track);
    }
    // Same throttle as course points with its own interval; both share one last-save date, so
    // either kind's save resets the other's wait.
    if (!trackSaveDeltaDate_ || now().timeIntervalSinceDate(*trackSaveDeltaDate_) > kSampleSaveSeconds) {
        trackSaveDeltaDate_ = now();
        saveContext("asap error %@");
    }
    currentSpeedAltitudePoint_ = sample;
}

// ---------------------------------------------------------------------------------------------
// The 5-second tick and the calories

double RecordingSession::workoutCalories() const {
    // No current track, or a deleted one, gives 0; otherwise the estimate uses the track's type
    // and the distance recorded so far.
    if (!currentTrack_ || currentTrack_->isDeleted()) return 0.0;
    return WorkoutCalories::calories(currentTrack_->type(), distanceTraveled_);
}

// Called each tick while recording; adds a sample on every third call. The count runs 0, 1, 2,
// then the sample resets it to 0; on count 0 the current fix is kept as the initial location.
void RecordingSession::tickSpeedAltitudeSample() {
    if (!isTrackingUser_) return;
    if (addDataCount_ == 0) initialLocation_ = currentFix();
    if (addDataCount_ <= 1) {
        ++addDataCount_;
    } else {
        addSpeedAltitudePointToCurrentTrackWithSpeed(avgSpeed_, currentFix().altitude, now());
        addDataCount_ = 0;
    }
}

} // namespace velmora
