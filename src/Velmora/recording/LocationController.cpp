/*
 * Stands between a LocationManager and the rest of the app. It is the delegate of both the manager
 * and its VelocityManager: it filters fixes, tracks the compass heading and forwards results to
 * observers it holds weakly. Fixes flow from `locationManagerDidUpdateLocations` through `filter`,
 * which sorts each fix into good, low-accuracy or invalid and feeds the velocity manager. The
 * velocity manager then calls back with an average speed, which is passed on. A process-wide
 * instance is created on first use with a ScriptedLocationManager on the main run loop, and
 * `setShared` can replace it; both go through one mutex.
 */
#include "Velmora/recording/LocationController.hpp"

#include "Platform/Log.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/recording/ScriptedLocationManager.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <mutex>

namespace velmora {

namespace {
// This mutex guards only the shared slot, not the controller's own state.
std::mutex gSharedMutex;
std::shared_ptr<LocationController>& sharedSlot() {
    static std::shared_ptr<LocationController> controller;
    return controller;
}
} // namespace

LocationController::LocationController(std::shared_ptr<LocationManager> manager,
                                       std::shared_ptr<RunLoop> loop, std::shared_ptr<Clock> clock)
    : manager_(std::move(manager)), loop_(std::move(loop)),
      clock_(clock ? std::move(clock) : std::shared_ptr<Clock>(loop_->clock())),
      velocityManager_(std::make_unique<VelocityManager>(loop_)) {
    // The controller takes over as the manager's delegate, asks for the best navigation accuracy
    // and starts the heading where the hardware has one.
    manager_->setDelegate(this);
    manager_->desiredAccuracy = kLocationAccuracyBestForNavigation;
    if (manager_->headingAvailable()) manager_->startUpdatingHeading();
    velocityManager_->setDelegate(this);
}

LocationController::~LocationController() {
    // The manager's delegate is cleared only if it is still this controller, so a manager passed
    // on to another controller keeps its newer delegate.
    if (manager_->delegate() == this) manager_->setDelegate(nullptr);
    velocityManager_->setDelegate(nullptr);
}

std::shared_ptr<LocationController> LocationController::shared() {
    std::lock_guard lock(gSharedMutex);
    auto& slot = sharedSlot();
    if (!slot) {
        auto loop = RunLoop::main();
        slot = std::make_shared<LocationController>(std::make_shared<ScriptedLocationManager>(loop), loop);
    }
    return slot;
}

void LocationController::setShared(std::shared_ptr<LocationController> controller) {
    std::lock_guard lock(gSharedMutex);
    sharedSlot() = std::move(controller);
}

// Observers are keyed by object address. Adding the same object again refreshes its weak pointer
// instead of adding a duplicate, and null is ignored.
void LocationController::addObserver(const std::shared_ptr<LocationControllerObserver>& observer) {
    if (!observer) return;
    for (auto& entry : observations_) {
        if (entry.identity == observer.get()) {
            entry.observer = observer;
            return;
        }
    }
    observations_.push_back({observer.get(), observer});
}

void LocationController::removeObserver(const LocationControllerObserver* observer) {
    // Removal matches by address, so the observer need not be alive.
    std::erase_if(observations_, [&](const Observation& entry) { return entry.identity == observer; });
}

template <class F> void LocationController::notify(F&& call) {
    // Over a copy: an observer may add or remove observers while it is called.
    const auto snapshot = observations_;
    for (const auto& entry : snapshot) {
        if (auto observer = entry.observer.lock()) {
            call(*observer);
        } else {
            // Only expired entries with that address are removed, so an entry re-added live at the
            // same address during the loop survives.
            std::erase_if(observations_, [&](const Observation& e) {
                return e.identity == entry.identity && e.observer.expired();
            });
        }
    }
}

// With `request`, when-in-use and temporary full accuracy are asked for first. Only denied or
// restricted returns false. Any other status, including not yet determined, starts updates.
bool LocationController::beginUpdatingLocationWithRequest(bool request) {
    if (request) {
        manager_->requestWhenInUseAuthorization();
        if (manager_->accuracyAuthorization() == AccuracyAuthorization::reducedAccuracy)
            manager_->requestTemporaryFullAccuracyAuthorizationWithPurposeKey("WantsToTrack");
    }
    const auto status = manager_->authorizationStatus();
    if (status == AuthorizationStatus::denied || status == AuthorizationStatus::restricted) return false;
    manager_->startUpdatingLocation();
    return true;
}

bool LocationController::beginUpdatingLocationAlways() {
    manager_->requestAlwaysAuthorization();
    if (manager_->accuracyAuthorization() == AccuracyAuthorization::reducedAccuracy)
        manager_->requestTemporaryFullAccuracyAuthorizationWithPurposeKey("WantsToTrack");
    // Updates start, and true is returned, only once always-authorization is granted.
    const bool always = manager_->authorizationStatus() == AuthorizationStatus::authorizedAlways;
    if (always) manager_->startUpdatingLocation();
    return always;
}

void LocationController::startUpdatingLocationInBackground() {
    manager_->startUpdatingLocation();
    manager_->allowsBackgroundLocationUpdates = true;
    manager_->pausesLocationUpdatesAutomatically = false;
}

void LocationController::stopUpdatingLocationInBackground() {
    manager_->stopUpdatingLocation();
    manager_->allowsBackgroundLocationUpdates = false;
    manager_->pausesLocationUpdatesAutomatically = true;
}

void LocationController::stopUpdatingLocation() { manager_->stopUpdatingLocation(); }

void LocationController::setActivityType() {
    // Setting values 0 to 4 index this table; for example, 3 selects airborne. Any other value
    // leaves the activity type unchanged.
    static constexpr ActivityType kTable[] = {ActivityType::fitness, ActivityType::automotiveNavigation,
                                              ActivityType::otherNavigation, ActivityType::airborne,
                                              ActivityType::other};
    const auto value = UserDefaults::checkIntDefaults(SettingsKey::gpsActivityType);
    if (value < 0 || value > 4) return;
    manager_->activityType = kTable[value];
}

void LocationController::startUpdatingHeading() {
    if (manager_->headingAvailable()) manager_->startUpdatingHeading();
}

void LocationController::stopUpdatingHeading() {
    if (manager_->headingAvailable()) manager_->stopUpdatingHeading();
}

bool LocationController::stopMonitoringRegionForceUpdate(const std::string& identifier, bool forceUpdate) {
    const auto regions = manager_->monitoredRegions();
    // With no monitored regions there is nothing to stop.
    if (regions.empty()) return true;
    // A lone region with this identifier is left running unless forced. With several regions, all
    // are stopped even if one matches.
    if (regions.size() == 1 && regions[0].identifier == identifier && !forceUpdate) return false;
    for (const auto& region : regions)
        manager_->stopMonitoringForRegion(region.identifier);
    return true;
}

void LocationController::stopMonitoringRegions() {
    for (const auto& region : manager_->monitoredRegions())
        manager_->stopMonitoringForRegion(region.identifier);
    // Significant-change monitoring is also stopped.
    manager_->stopMonitoringSignificantLocationChanges();
}

void LocationController::enterBackgroundMode(bool keepRunning, bool navigating) {
    // Without `keepRunning`, location updates simply stop and the background settings are not
    // touched.
    if (!keepRunning) {
        manager_->stopUpdatingLocation();
        return;
    }
    pausesLocationUpdatesAutomatically(false);
    allowsBackgroundLocationUpdates(true);
    // The heading and the navigation-grade accuracy are kept in the background only while
    // navigating.
    if (!navigating) {
        stopUpdatingHeading();
        setLocationDesiredAccuracy(kLocationAccuracyBest);
    }
}

void LocationController::enterForegroundMode() {
    // Passing false resumes updates without asking for authorization again.
    beginUpdatingLocationWithRequest(false);
    pausesLocationUpdatesAutomatically(true);
    startUpdatingHeading();
    setLocationDesiredAccuracy(kLocationAccuracyBestForNavigation);
}

double LocationController::magneticDeclination() const {
    // Without a heading of positive accuracy the declination is 0.
    if (!heading_ || heading_->headingAccuracy <= 0) return 0.0;
    return CoordinateDistance::magneticDeclination(heading_->trueHeading, heading_->magneticHeading);
}

void LocationController::clearAverageCoordinates() {
    averageCoordinateArray_.clear();
    averageIncrementalCoordinateArray_.clear();
}

std::optional<GeoCoordinate> LocationController::averagedCoordinate() const {
    std::vector<GeoCoordinate> positions;
    positions.reserve(averageCoordinateArray_.size());
    // Only the averaging array is used, not the incremental one, and `averageValueCoordinates`
    // gives the optional result.
    for (const auto& fix : averageCoordinateArray_)
        positions.push_back(fix.coordinate);
    return CoordinateDistance::averageValueCoordinates(positions);
}

double LocationController::correctedHeading(double h, InterfaceOrientation orientation, bool isTablet) {
    // A phone shows only portrait.
    if (!isTablet) return h;
    switch (orientation) {
    case InterfaceOrientation::portraitUpsideDown:
        // Examples: upside down, 200 becomes 20 and 10 becomes 190.
        return h >= 180.0 ? h - 180.0 : h + 180.0;
    case InterfaceOrientation::landscapeLeft:
        // Landscape left: 30 becomes 300 and 120 becomes 30.
        return h < 90.0 ? h + 270.0 : h - 90.0;
    case InterfaceOrientation::landscapeRight:
        // Landscape right: 100 becomes 190 and 300 becomes 30.
        return h <= 270.0 ? h + 90.0 : h - 270.0;
    default:
        return h;
    }
}

void LocationController::locationManagerDidUpdateLocations(LocationManager&,
                                                           const std::vector<LocationFix>& fixes) {
    for (const auto& fix : fixes) {
        // Each fix is judged against the previously delivered fix, whatever class that fix fell
        // in, because `oldLocation_` is updated every time.
        filter(fix, oldLocation_);
        oldLocation_ = fix;
    }
}

void LocationController::filter(const LocationFix& fix, const LocationFix& previous) {
    ++counts_.delivered;
    // Invalid positions (negative accuracy) would pull the mean to wherever the receiver left its
    // last guess, often 0, 0: only real positions are averaged.
    if (averageCoordinates_ && fix.horizontalAccuracy > 0 && fix.horizontalAccuracy < kAveragingAccuracy) {
        averageCoordinateArray_.push_back(fix);
        averageIncrementalCoordinateArray_.push_back(fix);
    }
    // Only fixes below `kWindowAccuracy` feed the running accuracy averages. The unfiltered notice
    // below goes out for every fix.
    if (fix.horizontalAccuracy < kWindowAccuracy) accuracyTrack_.addLocation(fix);
    notify([&](LocationControllerObserver& o) { o.locationControllerDidUpdateUnfilteredLocation(fix); });

    const double h = fix.horizontalAccuracy, v = fix.verticalAccuracy;
    // A fix is usable when its horizontal accuracy is positive and within either
    // `kUsableHorizontalAccuracy` or the running average.
    const bool usable =
        h > 0 && (h <= kUsableHorizontalAccuracy || h <= accuracyTrack_.averageHorizontalAccuracy());
    const double age = clock_->now().timeIntervalSinceDate(fix.timestamp);
    // A good fix must also be younger than `kFreshSeconds` on the controller's clock, with a
    // vertical accuracy within `kGoodVerticalAccuracy` or the running average.
    const bool good = usable && age < kFreshSeconds &&
                      (v <= kGoodVerticalAccuracy || v <= accuracyTrack_.averageVerticalAccuracy());
    // Only a good fix becomes `currentLocation_`.
    if (good) {
        ++counts_.good;
        currentLocation_ = fix;
        velocityManager_->updateSpeedWithLocation(fix);
        notify(
            [&](LocationControllerObserver& o) { o.locationControllerDidUpdateToLocation(fix, previous); });
    } else if (usable) {
        ++counts_.lowAccuracy;
        notify([&](LocationControllerObserver& o) { o.locationControllerDidUpdateLowAccuracyLocation(fix); });
    } else {
        // A fix that is not usable leaves `currentLocation_` unchanged but still goes to the
        // velocity manager and to the observers' update call.
        ++counts_.invalid;
        velocityManager_->updateSpeedWithLocation(fix);
        notify(
            [&](LocationControllerObserver& o) { o.locationControllerDidUpdateToLocation(fix, previous); });
    }
}

void LocationController::locationManagerDidChangeAuthorization(LocationManager& manager) {
    authorizationStatus_ = manager.authorizationStatus();
    // Either authorized status restarts updates. Anything short of always-authorization also stops
    // region monitoring.
    if (authorizationStatus_ == AuthorizationStatus::authorizedAlways ||
        authorizationStatus_ == AuthorizationStatus::authorizedWhenInUse)
        manager_->startUpdatingLocation();
    if (authorizationStatus_ != AuthorizationStatus::authorizedAlways) stopMonitoringRegions();
    const auto status = authorizationStatus_;
    notify([&](LocationControllerObserver& o) { o.locationControllerDidChangeAuthorization(status); });
}

void LocationController::locationManagerDidFailWithError(LocationManager&, const std::string& error) {
    Log::error("locationManager did fail with error {}", error);
}

void LocationController::locationManagerDidUpdateHeading(LocationManager&, const HeadingSample& sample) {
    // Samples with an accuracy of zero or less are ignored and the previous heading is kept.
    if (sample.headingAccuracy <= 0) return;
    heading_ = sample;
    const auto choice = UserDefaults::checkIntDefaults(SettingsKey::compassHeading);
    double h = 0;
    if (choice == 0) {
        h = sample.trueHeading;
    } else if (choice == 1) {
        h = sample.magneticHeading;
    } else {
        // For a compass setting other than 0 (true) or 1 (magnetic), the sample is stored but
        // `currentHeading_` is not changed and no observer is told.
        return;
    }
    currentHeading_ = correctedHeading(h, interfaceOrientation, isTablet);
    const HeadingSample stored = *heading_;
    const double calculated = currentHeading_;
    notify([&](LocationControllerObserver& o) { o.locationControllerDidUpdateHeading(stored, calculated); });
}

bool LocationController::locationManagerShouldDisplayHeadingCalibration(LocationManager&) {
    return UserDefaults::checkDefaults(SettingsKey::displayCompassCalibration);
}

void LocationController::locationManagerDidEnterRegion(LocationManager&, const CircularRegion&) {
    // Entering a region, or learning that the device is inside one, starts background updates.
    startUpdatingLocationInBackground();
}

void LocationController::locationManagerDidDetermineState(LocationManager&, RegionState state,
                                                          const CircularRegion&) {
    if (state == RegionState::inside) startUpdatingLocationInBackground();
}

void LocationController::velocityManagerDidUpdateSpeed(double averageSpeed) {
    // Average speeds from the velocity manager go straight on to the observers.
    notify([&](LocationControllerObserver& o) { o.locationControllerDidUpdateAverageSpeed(averageSpeed); });
}

} // namespace velmora
