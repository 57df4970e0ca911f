#pragma once

#include "Platform/Clock.hpp"
#include "Platform/TimeZone.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/RecordingProgress.hpp"
#include "Velmora/recording/RecordingUI.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class Waypoint;

// Navigation to a list of waypoints: the estimated time of arrival at the first of them (the
// target) and the alert when the user arrives there. The alert fires once per target, either
// from the check made with every fix or from the monitored region around the target, which wakes
// the application in the background. Its radius is a distance, or the distance covered at the
// current speed in a set time; a radius that changes with the speed rebuilds the region.
class WaypointAlerts {
  public:
    static constexpr double kDefaultAlertRadius = 50.0; // metres

    struct Dependencies {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<LocationController> location;  // the current fix and region monitoring
        std::shared_ptr<ManagedObjectContext> context; // where a target without an identity gets one
        std::shared_ptr<RecordingUI> ui;               // a silent one when null
        std::shared_ptr<TimeZone> timeZone;            // TimeZone::shared() when null
        std::function<RecordingProgress()> progress;   // no recording when null
        std::function<bool()> isForeground;            // always in the foreground when null
    };

    explicit WaypointAlerts(Dependencies dependencies);

    // The navigation targets, in order; the first is the target. A new target starts its alert
    // afresh; the largest distance seen to the target starts again from 0.
    void setCurrentWaypoints(std::vector<std::shared_ptr<Waypoint>> waypoints);
    const std::vector<std::shared_ptr<Waypoint>>& currentWaypoints() const { return currentWaypoints_; }
    bool isNavigating() const { return !currentWaypoints_.empty(); }
    // Forgets the targets without touching the monitored region (the waypoints left the map).
    void removeAllTargets() { currentWaypoints_.clear(); }
    // Forgets the length of the leg to the target (no target, or the recording was removed).
    void resetDistanceToNextWaypoint() { distanceToNextWaypoint_ = 0; }

    // ETA at `speed` (metres per second) to the target; the texts are empty without one. Also
    // moves the time-based alert radius with the speed.
    void calculateETAWithSpeed(double speed);
    // "%d hr %d m" or "%d m" of an ETA in seconds (minutes counted up by one).
    static std::string etaDurationText(double seconds);
    // The local clock time `seconds` from now ("h:mm AM").
    std::string etaClockText(double seconds) const;

    // The per-fix arrival check.
    void checkWaypointsReached();
    // The arrival message; also the answer to the platform's region-entry report.
    void sendWaypointAlertMessageForRegion(const std::string& identifier);
    void setupWaypointAlerts();
    void updateWaypointAlertDistanceForceUpdate(bool force);
    // Metres: the time-based radius, the set radius, or 50 m.
    double waypointAlertRadius() const;

    double distanceToNextWaypoint() const { return distanceToNextWaypoint_; }
    double etaSpeed() const { return etaSpeed_; }
    double waypointAlertTimeDistance() const { return waypointAlertTimeDistance_; }
    const std::string& waypointEtaString() const { return waypointEtaString_; }
    const std::string& waypointNavigatingEtaString() const { return waypointNavigatingEtaString_; }

  private:
    RecordingProgress progress() const { return deps_.progress ? deps_.progress() : RecordingProgress{}; }
    bool isForeground() const { return deps_.isForeground ? deps_.isForeground() : true; }
    // Metres from the target to the current fix.
    double distanceToTarget() const;

    Dependencies deps_;
    std::vector<std::shared_ptr<Waypoint>> currentWaypoints_;
    std::string alertTargetID_;
    double distanceToNextWaypoint_ = 0;
    double etaSpeed_ = 0;
    double waypointAlertTimeDistance_ = 0;
    double previousWaypointAlertTimeDistance_ = 0;
    std::string waypointEtaString_, waypointNavigatingEtaString_;
};

} // namespace velmora
