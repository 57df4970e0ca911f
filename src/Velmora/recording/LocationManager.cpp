/*
 * Implements the part of a location service that every source shares: start and stop flags that
 * call the subclass hooks once per change, an authorisation state driven by the status the source
 * is set to grant, and region monitoring over delivered fixes. Subclasses feed fixes, headings and
 * errors through the deliver methods, which call the delegate directly. Authorisation changes are
 * instead posted to the run loop and guarded by a shared liveness flag, so a report queued before
 * destruction is dropped.
 */
#include "Velmora/recording/LocationManager.hpp"

namespace velmora {

LocationManager::LocationManager(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {}

// Posted authorisation reports read this flag through a weak pointer and skip the delegate once
// the manager is destroyed.
LocationManager::~LocationManager() { *alive_ = false; }

void LocationManager::startUpdatingLocation() {
    // Repeated starts are ignored, so beginLocationUpdates runs only on an off-to-on change;
    // stopUpdatingLocation mirrors this for endLocationUpdates.
    if (updatingLocation_) return;
    updatingLocation_ = true;
    beginLocationUpdates();
}

void LocationManager::stopUpdatingLocation() {
    if (!updatingLocation_) return;
    updatingLocation_ = false;
    endLocationUpdates();
}

void LocationManager::startUpdatingHeading() {
    // Without heading hardware (the base class reports none) the request is ignored and
    // isUpdatingHeading stays false.
    if (headingAvailable()) updatingHeading_ = true;
}

void LocationManager::stopUpdatingHeading() { updatingHeading_ = false; }

void LocationManager::requestWhenInUseAuthorization() {
    // Only the first request, from notDetermined, has an effect.
    if (authorization_ != AuthorizationStatus::notDetermined) return;
    // A when-in-use request never yields always: a source set to grant authorizedAlways answers
    // authorizedWhenInUse, and any other configured status, such as denied, is applied as is.
    authorization_ = granted_ == AuthorizationStatus::authorizedAlways
                         ? AuthorizationStatus::authorizedWhenInUse
                         : granted_;
    postAuthorizationChange();
}

void LocationManager::requestAlwaysAuthorization() {
    // Always may be asked for from notDetermined or as an upgrade from authorizedWhenInUse;
    // nothing is posted when the status would not change, e.g. authorizedWhenInUse asked again
    // while granted_ is authorizedWhenInUse.
    const bool undecided = authorization_ == AuthorizationStatus::notDetermined ||
                           authorization_ == AuthorizationStatus::authorizedWhenInUse;
    if (!undecided || authorization_ == granted_) return;
    authorization_ = granted_;
    postAuthorizationChange();
}

void LocationManager::requestTemporaryFullAccuracyAuthorizationWithPurposeKey(const std::string& purposeKey) {
    // Only recorded; accuracyAuthorization_ is not changed by the request.
    purposeKey_ = purposeKey;
}

void LocationManager::changeAuthorization(AuthorizationStatus status) {
    authorization_ = status;
    postAuthorizationChange();
}

void LocationManager::postAuthorizationChange() {
    std::weak_ptr<bool> alive = alive_;
    // The lambda captures the raw this, so it locks the weak flag first; the delegate is read when
    // the loop runs the report, not when it is posted.
    loop_->post([this, alive] {
        const auto living = alive.lock();
        if (living && *living && delegate_) delegate_->locationManagerDidChangeAuthorization(*this);
    });
}

std::vector<CircularRegion> LocationManager::monitoredRegions() const {
    std::vector<CircularRegion> list;
    for (const auto& [identifier, watched] : regions_)
        list.push_back(watched.region);
    return list;
}

void LocationManager::startMonitoringForRegion(const CircularRegion& region) {
    // Adding an identifier again replaces the region and resets its state to unknown, so the next
    // fix reports a determined state again.
    regions_[region.identifier] = Watched{region, RegionState::unknown};
}

void LocationManager::stopMonitoringForRegion(const std::string& identifier) { regions_.erase(identifier); }

void LocationManager::deliverLocations(const std::vector<LocationFix>& fixes) {
    // Fixes that arrive while updates are stopped are dropped entirely, including for the region
    // checks.
    if (!updatingLocation_ || fixes.empty()) return;
    if (delegate_) delegate_->locationManagerDidUpdateLocations(*this, fixes);
    // Region events follow the fixes they come from; only fixes with a position count. They are
    // collected first because a delegate may stop monitoring a region while it hears of it.
    struct Event {
        RegionState before, after;
        CircularRegion region;
    };
    std::vector<Event> events;
    for (const auto& fix : fixes) {
        if (fix.horizontalAccuracy <= 0) continue;
        for (auto& [identifier, watched] : regions_) {
            LocationFix center;
            center.coordinate = watched.region.center;
            // The centre is wrapped in a fix only to reuse the haversine distance; a fix exactly
            // on the radius counts as inside.
            const bool inside = fix.distanceFromLocation(center) <= watched.region.radius;
            const RegionState state = inside ? RegionState::inside : RegionState::outside;
            // Every fix in a batch updates the state, so a batch going outside, inside, outside
            // yields two events.
            if (state != watched.state) events.push_back({watched.state, state, watched.region});
            watched.state = state;
        }
    }
    for (const auto& event : events) {
        // Checked for each event because a callback may clear the delegate.
        if (!delegate_) break;
        // Leaving unknown is reported only as a determined state, never as an entry, even when the
        // first fix is inside; later changes to outside report nothing.
        if (event.before == RegionState::unknown) {
            delegate_->locationManagerDidDetermineState(*this, event.after, event.region);
        } else if (event.after == RegionState::inside) {
            delegate_->locationManagerDidEnterRegion(*this, event.region);
        }
    }
}

void LocationManager::deliverHeading(const HeadingSample& sample) {
    if (updatingHeading_ && delegate_) delegate_->locationManagerDidUpdateHeading(*this, sample);
}

void LocationManager::deliverError(const std::string& message) {
    if (delegate_) delegate_->locationManagerDidFailWithError(*this, message);
}

} // namespace velmora
