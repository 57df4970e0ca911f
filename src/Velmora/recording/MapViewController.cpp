/*
 * Wires the map screen's recording parts (waypoint alerts, live value displays and the recording
 * session) to shared dependencies and to the location controller. It then fans each location
 * update, and a repeating pace tick, out to those parts in a fixed order. create builds the
 * controller, registers it as a location observer and schedules the pace timer; the destructor
 * undoes both. The parts reach back through callbacks that capture this, such as the session's
 * progress and the foreground flag, which are evaluated on each call rather than when the parts
 * are built.
 */
#include "Velmora/recording/MapViewController.hpp"

#include "VelmoraKit/live/FriendTrackerManager.hpp"

#include "Velmora/recording/DayDistance.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

namespace velmora {

std::shared_ptr<MapViewController> MapViewController::create(Dependencies dependencies) {
    std::shared_ptr<MapViewController> controller(new MapViewController(std::move(dependencies)));
    // Registration needs the shared_ptr, so it happens here and not in the constructor; the
    // location controller holds observers weakly, so this does not keep the screen alive.
    controller->deps_.location->addObserver(controller);
    MapViewController* self = controller.get();
    // The timer callback captures a raw pointer rather than the shared_ptr, so the timer does not
    // keep the controller alive; the destructor invalidates the timer before that pointer would
    // dangle.
    controller->paceTimer_ = controller->deps_.loop->scheduleTimer(kPaceTimerSeconds, true,
                                                                   [self](Timer&) { self->pace5Timer(); });
    return controller;
}

MapViewController::Dependencies MapViewController::withDefaults(Dependencies deps) {
    // Each missing dependency gets a default; the clock falls back to the run loop's, so deps.loop
    // must always be set. The context comes from the store only when a store is given.
    if (!deps.clock) deps.clock = deps.loop->clock();
    if (!deps.context && deps.store) deps.context = deps.store->managedObjectContext();
    if (!deps.ui) deps.ui = std::make_shared<RecordingUI>();
    if (!deps.timeZone) deps.timeZone = TimeZone::shared();
    if (!deps.geocoder) deps.geocoder = std::make_shared<Geocoder>();
    if (!deps.elevation) deps.elevation = std::make_shared<ElevationService>();
    if (!deps.health) deps.health = std::make_shared<HealthStore>();
    return deps;
}

// deps_ is completed with defaults first because alertDependencies, liveDependencies and
// sessionDependencies all copy from it.
MapViewController::MapViewController(Dependencies dependencies)
    : deps_(withDefaults(std::move(dependencies))), clock_(deps_.clock), alerts_(alertDependencies()),
      live_(liveDependencies()), session_(sessionDependencies()) {}

WaypointAlerts::Dependencies MapViewController::alertDependencies() {
    WaypointAlerts::Dependencies alerts;
    alerts.clock = deps_.clock;
    alerts.location = deps_.location;
    alerts.context = deps_.context;
    alerts.ui = deps_.ui;
    alerts.timeZone = deps_.timeZone;
    alerts.progress = [this] { return session_.progress(); };
    alerts.isForeground = [this] { return isForeground; };
    return alerts;
}

LiveValues::Dependencies MapViewController::liveDependencies() {
    LiveValues::Dependencies live;
    live.clock = deps_.clock;
    live.location = deps_.location;
    live.ui = deps_.ui;
    live.geocoder = deps_.geocoder;
    live.elevation = deps_.elevation;
    // live_ and session_ share this one alerts_ object rather than copies, so both act on the same
    // alert state.
    live.alerts = &alerts_;
    live.progress = [this] { return session_.progress(); };
    live.isForeground = [this] { return isForeground; };
    return live;
}

RecordingSession::Dependencies MapViewController::sessionDependencies() {
    RecordingSession::Dependencies session;
    session.loop = deps_.loop;
    session.clock = deps_.clock;
    session.store = deps_.store;
    session.context = deps_.context;
    session.location = deps_.location;
    session.ui = deps_.ui;
    session.timeZone = deps_.timeZone;
    session.geocoder = deps_.geocoder;
    session.health = deps_.health;
    session.alerts = &alerts_;
    session.liveTracker = deps_.liveTracker;
    session.isForeground = [this] { return isForeground; };
    return session;
}

MapViewController::~MapViewController() {
    // Stops the timer callback, which holds a raw pointer to this object.
    if (paceTimer_) paceTimer_->invalidate();
    // Removes the entry by identity at once rather than leaving a dead weak entry until a later
    // notification drops it.
    if (deps_.location) deps_.location->removeObserver(this);
}

void MapViewController::updateCurrentDayDistance(double distance, Date date) {
    DayDistance::updateCurrentDayDistance(distance, date);
}

// Each fix goes to the parts in the order the user's screens expect: the recorded point first,
// so that the displays and the alert see its distance, and a start that waited for a fix last,
// so that the fix which starts a recording is not counted twice.
void MapViewController::locationControllerDidUpdateToLocation(const LocationFix& location,
                                                              const LocationFix& from) {
    // Only fixes with a position reach the live tracker; negative accuracy marks none, and zero is
    // excluded as well.
    if (deps_.liveTracker && location.horizontalAccuracy > 0)
        deps_.liveTracker->addLocation(RecordingSession::liveValues(location, *deps_.location));
    session_.recordLocation(location);
    if (trackGuideVisible)
        trackGuide_.updateDirectionsWithUserLocation(location, deps_.location->currentHeading());
    // The step from the previous fix, e.g. two fixes 0.001 degrees of latitude apart add about 111
    // m.
    live_.updateDisplaysWithDistanceChange(location.distanceFromLocation(from));
    alerts_.checkWaypointsReached();
    live_.updateUserCoordinates(location);
    session_.actOnPendingStartRequest();
    lastCurrentLocation_ = deps_.location->currentLocation();
}

void MapViewController::locationControllerDidUpdateAverageSpeed(double metresPerSecond) {
    // The session stores the new average before the displays refresh, so they read the updated
    // speed.
    session_.setAvgSpeed(metresPerSecond);
    live_.updateSpeedDataDisplays();
}

void MapViewController::pace5Timer() {
    // The session's average joins the speed array, and the mean it returns feeds the ETA below;
    // these steps run in this order on every pace tick.
    const double mean = live_.addToSpeedArray(session_.avgSpeed());
    live_.countExportLocationTick(session_.holdsCurrentTrack());
    session_.tickSpeedAltitudeSample();
    alerts_.calculateETAWithSpeed(mean);
    session_.autoPauseCheck();
    live_.showCalories(session_.workoutCalories());
    deps_.ui->updateLockScreenActivity();
}

} // namespace velmora
