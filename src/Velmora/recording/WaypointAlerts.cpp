/*
 * Keeps the navigation target (the first of the current waypoints), estimates the time to reach it
 * and raises the arrival alert. calculateETAWithSpeed runs with each new speed and may rebuild the
 * monitored region when the time-based radius moves. checkWaypointsReached runs with each fix, and
 * sendWaypointAlertMessageForRegion also answers region entries. The shared setting
 * waypointAlertState holds whether the current target has alerted: setupWaypointAlerts sets it to
 * 0 for each new target, the arrival message sets it to 1, and from then on both the check and the
 * message return early.
 */
#include "Velmora/recording/WaypointAlerts.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
// The localized form of a text the user sees.
std::string L(const char* text) { return Localization::localized(text); }
} // namespace

// Fills in the optional dependencies, so later calls use ui and timeZone without null checks;
// clock, location and context are used as given.
WaypointAlerts::WaypointAlerts(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.ui) deps_.ui = std::make_shared<RecordingUI>();
    if (!deps_.timeZone) deps_.timeZone = TimeZone::shared();
}

// The old target's identifier is read before the list is replaced, so the two targets can be
// compared.
void WaypointAlerts::setCurrentWaypoints(std::vector<std::shared_ptr<Waypoint>> waypoints) {
    const std::string previous =
        currentWaypoints_.empty() ? "" : currentWaypoints_.front()->uniqueID().value_or("");
    currentWaypoints_ = std::move(waypoints);
    distanceToNextWaypoint_ = 0;
    const std::string next =
        currentWaypoints_.empty() ? "" : currentWaypoints_.front()->uniqueID().value_or("");
    // Setup runs for any non-empty list. For an empty list it runs only when the old target had a
    // non-empty identifier, so clearing an already empty list does nothing. The leg length
    // restarts from 0 in every case.
    if (next != previous || currentWaypoints_.empty() == false) setupWaypointAlerts();
}

// The list must not be empty; both callers check this first.
double WaypointAlerts::distanceToTarget() const {
    const auto& target = currentWaypoints_.front();
    const LocationFix& fix = deps_.location->currentLocation();
    return CoordinateDistance::getDistanceFromLat(target->latitude(), target->longitude(),
                                                  fix.coordinate.latitude, fix.coordinate.longitude);
}

// ---------------------------------------------------------------------------------------------
// ETA

std::string WaypointAlerts::etaDurationText(double seconds) {
    // The cast cuts the fraction towards zero, and the clamp keeps the minutes of a negative time
    // at 0 before the one is added. Example: 3725 s gives 1 hour and 125 / 60 + 1 = 3 minutes, "1
    // hr 3 m"; 59 s gives "1 m".
    const auto n = static_cast<long long>(seconds);
    const long long hours = n / 3600;
    const long long minutes = std::max(0LL, (n % 3600) / 60) + 1;
    if (n >= 3600) return stringWithFormat(L("%d hr %d m"), hours, minutes);
    return stringWithFormat(L("%d m"), minutes);
}

std::string WaypointAlerts::etaClockText(double seconds) const {
    const LocalDateTime local =
        deps_.timeZone->localDateTime(deps_.clock->now().dateByAddingTimeInterval(seconds));
    // Hour 0 shows as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
    const int hour12 = local.hour % 12 == 0 ? 12 : local.hour % 12;
    return stringWithFormat("%d:%02d %@", hour12, local.minute, local.hour < 12 ? "AM" : "PM");
}

void WaypointAlerts::calculateETAWithSpeed(double speed) {
    if (currentWaypoints_.empty()) {
        waypointEtaString_.clear();
        waypointNavigatingEtaString_.clear();
        return;
    }
    const double d = distanceToTarget();
    // distanceToNextWaypoint_ holds the largest distance seen since the target was set, so r below
    // lies in (0, 1] and is the share of the leg still to go.
    if (d > distanceToNextWaypoint_) distanceToNextWaypoint_ = d;
    const RecordingProgress recording = progress();
    double eta = 0;
    if (recording.isTrackingUser) {
        const double r = d / distanceToNextWaypoint_;
        // p is the recording's mean pace in seconds per metre. While more than half the leg
        // remains, the ETA uses the plain mean of the current pace (1 / speed) and p; nearer the
        // target, the current speed weighs more. Example: d = 1000 m of a 4000 m leg (r = 0.25), p
        // = 0.5 and speed 4 m/s give 1000 x (0.25 x 0.5 + 0.75 x 0.25) = 312.5 s.
        const double p = recording.totalTime / recording.distanceTraveled;
        eta = r > 0.5 ? d * (1 / speed + p) * 0.5 : d * (r * p + (1 - r) / speed);
    } else {
        // Without a recording, a speed of 0.5 m/s or less gives an ETA of 0.
        eta = speed > 0.5 ? d / speed : 0;
    }
    // A recording that has not moved yet has no mean pace: the speed alone estimates.
    if (!std::isfinite(eta)) eta = speed > 0 ? d / speed : 0;
    etaSpeed_ = speed;
    // The alert time times the speed is a distance in metres, the radius used when the alert type
    // is 1. The region is rebuilt only when this distance moves by more than 10 % of the last
    // value used: from 100 m, 115 m rebuilds and 108 m does not; from 0, any positive value
    // rebuilds.
    waypointAlertTimeDistance_ = UserDefaults::checkDoubleDefaults(SettingsKey::waypointAlertTime) * speed;
    if (std::fabs(waypointAlertTimeDistance_ - previousWaypointAlertTimeDistance_) >
        0.1 * previousWaypointAlertTimeDistance_) {
        previousWaypointAlertTimeDistance_ = waypointAlertTimeDistance_;
        updateWaypointAlertDistanceForceUpdate(true);
    }
    const std::string duration = etaDurationText(eta);
    const std::string clockText = etaClockText(eta);
    waypointNavigatingEtaString_ = stringWithFormat("%@ (%@)", duration, clockText);
    // The dashboard shows either the clock time or the duration, as the etaAbsolute setting
    // chooses; the navigating text carries both.
    waypointEtaString_ = UserDefaults::checkDefaults(SettingsKey::etaAbsolute) ? clockText : duration;
    deps_.ui->setDashboardValue("waypointEta", L("Waypoint ETA"), waypointEtaString_);
}

// ---------------------------------------------------------------------------------------------
// The arrival alert

double WaypointAlerts::waypointAlertRadius() const {
    // The time-based radius applies only while it is positive, so a user standing still falls back
    // to the set radius, and a set radius of 0 or less falls back to 50 m.
    if (UserDefaults::checkIntDefaults(SettingsKey::waypointAlertType) == 1 && waypointAlertTimeDistance_ > 0)
        return waypointAlertTimeDistance_;
    const double radius = UserDefaults::checkDoubleDefaults(SettingsKey::waypointAlertRadius);
    return radius > 0 ? radius : kDefaultAlertRadius;
}

void WaypointAlerts::checkWaypointsReached() {
    if (currentWaypoints_.empty()) return;
    // The check runs while a recording tracks the user, or at any time when the check-in alert
    // setting is 2. A non-zero waypointAlertState means this target has already alerted.
    const bool active =
        progress().isTrackingUser || UserDefaults::checkIntDefaults(SettingsKey::displayCheckInAlerts) == 2;
    if (!active || UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState) != 0) return;
    const auto& target = currentWaypoints_.front();
    if (distanceToTarget() >= waypointAlertRadius()) return;
    deps_.ui->playSound("Store_Door_Chime");
    // The message path checks the identifier and the latch again, and sets the latch to 1.
    sendWaypointAlertMessageForRegion(target->uniqueID().value_or(""));
    deps_.ui->endWaypointActivity();
    // Read again: the screens told of the arrival may have changed the recording.
    const RecordingProgress recording = progress();
    // In the background, with no tracking and no auto-pause, location updates stop once the target
    // has been reached.
    if (!isForeground() && !recording.isTrackingUser && !recording.autoPauseTrigger)
        deps_.location->stopUpdatingLocationInBackground();
}

void WaypointAlerts::sendWaypointAlertMessageForRegion(const std::string& identifier) {
    // This also answers the platform's region-entry report, so it checks that the region belongs
    // to the current target and that the latch is still 0. A setting below 1 turns the message
    // off.
    if (currentWaypoints_.empty() || UserDefaults::checkIntDefaults(SettingsKey::displayCheckInAlerts) < 1)
        return;
    const auto& target = currentWaypoints_.front();
    if (identifier != target->uniqueID().value_or("")) return;
    if (UserDefaults::checkIntDefaults(SettingsKey::waypointAlertState) != 0) return;
    deps_.ui->successHaptic();
    UserDefaults::setInt(1, SettingsKey::waypointAlertState);
    deps_.ui->postLocalNotification(
        stringWithFormat("%@ %@", target->name().value_or(""), L("Waypoint Reached.")),
        L("The current waypoint has been reached."), "waypointReached", 5.0);
    Log::info("{}", "message sent");
}

void WaypointAlerts::setupWaypointAlerts() {
    // Not forced: the location controller decides whether the existing region is replaced.
    updateWaypointAlertDistanceForceUpdate(false);
    // Reopens the latch so that the new target can alert once.
    UserDefaults::setInt(0, SettingsKey::waypointAlertState);
    if (!currentWaypoints_.empty()) alertTargetID_ = currentWaypoints_.front()->uniqueID().value_or("");
    // Setting 2 also starts significant-change monitoring, which checkWaypointsReached relies on
    // when no recording is running.
    if (UserDefaults::checkIntDefaults(SettingsKey::displayCheckInAlerts) == 2)
        deps_.location->startMonitoringSignificantLocationChanges();
}

void WaypointAlerts::updateWaypointAlertDistanceForceUpdate(bool force) {
    if (currentWaypoints_.empty()) return;
    auto& target = currentWaypoints_.front();
    // A region needs an identifier. A target without one gets a new one, set with undo
    // registration off so that the change does not enter the undo history.
    if (!target->uniqueID()) {
        ManagedObjectContext::UndoRegistrationDisabled bulk(*deps_.context);
        target->setUniqueID(makeUniqueID());
    }
    const std::string identifier = *target->uniqueID();
    // When the controller answers false, the current region stays and no new one is started.
    if (!deps_.location->stopMonitoringRegionForceUpdate(identifier, force)) return;
    CircularRegion region;
    // A missing coordinate is placed at 0.
    region.center = {target->latitude().value_or(0), target->longitude().value_or(0)};
    region.radius = waypointAlertRadius();
    region.identifier = identifier;
    deps_.location->startMonitoringForRegion(region);
}

} // namespace velmora
