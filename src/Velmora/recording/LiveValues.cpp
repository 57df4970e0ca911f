/*
 * Fills the recording dashboard from the current fix, the velocity manager, the waypoint
 * navigation and user settings. The constructor puts default instances in place of a null ui,
 * geocoder or elevation service, so later calls use them without checks. The clock and location
 * controller are used without checks and must be supplied. Ground elevation and street address
 * come back through callbacks that store the answer in members, which later calls then display.
 * The speed mean and tick counter are state kept for the 5-second tick.
 */
#include "Velmora/recording/LiveValues.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/recording/WaypointAlerts.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cmath>
#include <numeric>

namespace velmora {

namespace {

// Short form for a localized dashboard label.
std::string L(const char* text) { return Localization::localized(text); }

// Gives the stored default only when it holds a Date. It gives nullopt when the value is absent or
// of another type.
std::optional<Date> settingDate(std::string_view key) {
    const auto value = UserDefaults::checkObjectDefaults(key);
    if (!value) return std::nullopt;
    if (const Date* date = value->ifDate()) return *date;
    return std::nullopt;
}

} // namespace

LiveValues::LiveValues(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.ui) deps_.ui = std::make_shared<RecordingUI>();
    if (!deps_.geocoder) deps_.geocoder = std::make_shared<Geocoder>();
    if (!deps_.elevation) deps_.elevation = std::make_shared<ElevationService>();
}

bool LiveValues::isNavigating() const { return deps_.alerts && deps_.alerts->isNavigating(); }

// ---------------------------------------------------------------------------------------------
// Per fix

void LiveValues::updateDisplaysWithDistanceChange(double distance) {
    // In the background nothing is shown unless a waypoint is being navigated to.
    const bool navigating = isNavigating();
    if (!isForeground() && !navigating) return;
    auto& ui = *deps_.ui;
    // A failed conversion shows an empty string rather than leaving the old value.
    if (!UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp))
        ui.setDashboardValue(
            "trackDistance", L("Distance"),
            ConvertTimeDistance::convertMetersToDistance(progress().distanceTraveled, 0.25, 2).value_or(""));
    const LocationFix& fix = deps_.location->currentLocation();
    // The waypoint distance is refreshed only after a move of more than 0.16 m or on a full
    // refresh (-1). A step of 0.1 m leaves it as it was.
    if (distance > 0.16 || distance == -1) {
        if (navigating) {
            // Navigating means the alerts exist, and the first current waypoint is the target.
            const auto& target = deps_.alerts->currentWaypoints().front();
            const double d = CoordinateDistance::getDistanceFromLat(
                target->latitude(), target->longitude(), fix.coordinate.latitude, fix.coordinate.longitude);
            ui.setDashboardValue("waypointDistance", L("Waypoint Distance"),
                                 ConvertTimeDistance::convertMetersToDistance(d, 0.25, 2).value_or(""));
        } else {
            // Outside navigation the field is cleared and the alerts' running distance is reset.
            ui.setDashboardValue("waypointDistance", L("Waypoint Distance"), "");
            if (deps_.alerts) deps_.alerts->resetDistanceToNextWaypoint();
        }
    }
    // Units setting 1 is metric; any other value shows feet. For example, 5 m shows as "± 16.40
    // ft".
    const bool metric = UserDefaults::checkIntDefaults(SettingsKey::units) == 1;
    auto accuracyText = [&](double accuracy) {
        // A zero or negative accuracy (void or unknown) shows N/A.
        if (accuracy <= 0) return L("N/A");
        return metric ? stringWithFormat("± %0.2f m", accuracy)
                      : stringWithFormat("± %0.2f ft", accuracy * 3.2808399);
    };
    ui.setDashboardValue("altitude", L("Altitude"),
                         ConvertTimeDistance::convertAltitude(fix.altitude) + " " +
                             accuracyText(fix.verticalAccuracy));
    // A new ground elevation is requested only when the last request is at least 10 s old and the
    // fix is more than 50 m from where it was asked. On the first call both are unset, so it is
    // requested.
    if (UserDefaults::checkDefaults(SettingsKey::altitudeAboveGroundIsActive)) {
        const Date now = deps_.clock->now();
        const bool recent =
            elevationReceivedDate_ && now.timeIntervalSinceDate(*elevationReceivedDate_) < kElevationSeconds;
        const bool moved = !previousElevationLocation_ ||
                           fix.distanceFromLocation(*previousElevationLocation_) > kElevationMetres;
        if (!recent && moved) {
            // Time and place are recorded when the request goes out, not when the answer arrives,
            // so a slow reply does not cause repeat requests.
            elevationReceivedDate_ = now;
            previousElevationLocation_ = fix;
            deps_.elevation->getElevationForCoordinate(fix.coordinate,
                                                       [this](double ground) { groundElevation_ = ground; });
        }
        // The last ground elevation received is used, possibly from an earlier place. Nothing is
        // shown until the first answer arrives.
        if (groundElevation_)
            ui.setDashboardValue("altitudeAboveGround", L("Alt abv Gnd"),
                                 ConvertTimeDistance::convertAltitude(fix.altitude - *groundElevation_));
    }
    ui.setDashboardValue("gpsAccuracy", L("GPS Accuracy (Hoz,Vert)"),
                         stringWithFormat("%@   %@", accuracyText(fix.horizontalAccuracy),
                                          accuracyText(fix.verticalAccuracy)));
    // Setting value 2 enables the street address. Its last look-up time is kept in user defaults,
    // so the 120 s gap also holds across instances.
    if (UserDefaults::checkIntDefaults(SettingsKey::showUserCoordinates) == 2) {
        const Date now = deps_.clock->now();
        const auto last = settingDate(SettingsKey::addressDate);
        if (!last || now.timeIntervalSinceDate(*last) > kAddressSeconds) {
            // The call that starts a look-up does not display anything. The stored address appears
            // on later calls within the gap.
            UserDefaults::setObject(Value(now), SettingsKey::addressDate);
            deps_.geocoder->reverseGeocode(fix.coordinate, [this](std::optional<Placemark> place) {
                // Only a placemark with a name replaces the address, so a failed look-up keeps the
                // old one.
                if (place && place->name) address_ = place->name;
            });
        } else if (address_) {
            ui.setDashboardValue("address", L("Address"), *address_);
        }
    }
}

void LiveValues::updateUserCoordinates(const LocationFix& location) {
    // Coordinates are shown only for an accuracy above 0 and below 100 m, and only in the
    // foreground.
    if (isForeground() && location.horizontalAccuracy > 0 && location.horizontalAccuracy < 100.0)
        deps_.ui->setDashboardValue(
            "userCoordinates", L("Coordinates"),
            stringWithFormat("%0.6f, %0.6f", location.coordinate.latitude, location.coordinate.longitude));
}

// ---------------------------------------------------------------------------------------------
// Per smoothed speed

void LiveValues::updateSpeedDataDisplays() {
    if (!isForeground()) return;
    auto& ui = *deps_.ui;
    // Progress is fetched once, so all values below come from the same snapshot.
    const RecordingProgress recording = progress();
    const double avgSpeed = recording.avgSpeed;
    ui.setDashboardValue("speed", L("Speed"),
                         ConvertSpeed::convertMetersPerSecondToSpeed(avgSpeed).value_or(""));
    ui.setDashboardValue("pace", L("Pace"),
                         ConvertSpeed::convertMetersPerSecondToPace(avgSpeed).value_or(""));
    ui.setDashboardValue("speedPace", ConvertSpeed::convertMetersPerSecondToAutoSpeedLabel(avgSpeed),
                         ConvertSpeed::convertMetersPerSecondToAutoSpeed(avgSpeed).value_or(""));
    const double average = recording.averageSpeed;
    ui.setDashboardValue("averageSpeed", L("Average Speed"),
                         ConvertSpeed::convertMetersPerSecondToSpeed(average).value_or(""));
    ui.setDashboardValue("averagePace", L("Average Pace"),
                         ConvertSpeed::convertMetersPerSecondToPace(average).value_or(""));
    auto& velocity = deps_.location->velocityManager();
    ui.setDashboardValue("elevationAscent", L("Elevation Ascent"),
                         ConvertTimeDistance::convertAltitude(velocity.altitudeAscent()));
    ui.setDashboardValue("elevationDescent", L("Elevation Descent"),
                         ConvertTimeDistance::convertAltitude(velocity.altitudeDescent()));
    ui.setDashboardValue("glideRatio", L("Glide Ratio"),
                         stringWithFormat("%0.2f : 1", velocity.glideRatio()));
    ui.setDashboardValue("slope", L("Slope"), stringWithFormat("1 : %0.2f", velocity.slope()));
    ui.setDashboardValue("slopeAngle", L("Slope Angle"), stringWithFormat("%0.2f°", velocity.slopeAngle()));
    const LocationFix& fix = deps_.location->currentLocation();
    std::string glide;
    if (isNavigating()) {
        const auto& targets = deps_.alerts->currentWaypoints();
        const auto& target = targets.front();
        const double horizontal = CoordinateDistance::getDistanceFromLat(
            target->latitude(), target->longitude(), fix.coordinate.latitude, fix.coordinate.longitude);
        // The glide angle is in degrees, with 57.2957… = 180/π, and a waypoint without altitude
        // counts as 0. A target 100 m lower and 1000 m away gives atan(-0.1) ≈ -5.7°.
        const double angle =
            std::atan((target->altitude().value_or(0) - fix.altitude) / horizontal) * 57.29577951308232;
        // Zero height and zero distance give NaN, and the angle is then left empty.
        if (std::isfinite(angle)) glide = stringWithFormat("%0.1f°", angle);
        // The distance to the end is the distance to the first waypoint plus each leg between
        // consecutive waypoints.
        double toEnd = horizontal;
        for (std::size_t i = 1; i < targets.size(); ++i)
            toEnd += CoordinateDistance::getDistanceFromLat(targets[i - 1]->latitude(),
                                                            targets[i - 1]->longitude(),
                                                            targets[i]->latitude(), targets[i]->longitude());
        ui.setDashboardValue("distanceToEndPoint", L("Distance to End Point"),
                             ConvertTimeDistance::convertMetersToDistance(toEnd, 0.5, 2).value_or(""));
        const double etaSpeed = deps_.alerts->etaSpeed();
        // Without a positive ETA speed the ETA is 0.
        const double eta = etaSpeed > 0 ? toEnd / etaSpeed : 0;
        ui.setDashboardValue("etaToEndPoint", L("ETA to End Point"),
                             UserDefaults::checkDefaults(SettingsKey::etaAbsolute)
                                 ? deps_.alerts->etaClockText(eta)
                                 : WaypointAlerts::etaDurationText(eta));
    }
    // Always written, so the glide angle is cleared when not navigating.
    ui.setDashboardValue("glideAngle", L("Glide Angle to Waypoint"), glide);
}

// ---------------------------------------------------------------------------------------------
// The 5-second tick

double LiveValues::addToSpeedArray(double speed) {
    speedArray_.push_back(speed);
    // The pop happens when the deque reaches 25, so at most 24 speeds stay. The 25th push is
    // followed at once by dropping the oldest.
    if (speedArray_.size() >= kSpeedArrayLength) speedArray_.pop_front();
    double mean = std::accumulate(speedArray_.begin(), speedArray_.end(), 0.0) /
                  static_cast<double>(speedArray_.size());
    // A mean of exactly 0 becomes 1e-08, so callers can divide by it.
    if (mean == 0.0) mean = 1e-08;
    return mean;
}

void LiveValues::countExportLocationTick(bool hasCurrentTrack) {
    if (!hasCurrentTrack || !UserDefaults::checkDefaults(SettingsKey::exportLocation)) return;
    // Every 12th qualifying tick logs and restarts the count. Ticks without a track or the setting
    // leave the count as it is.
    if (++minuteCount_ >= kExportLocationTicks) {
        Log::info("{}", "export of the current location is not available");
        minuteCount_ = 0;
    }
}

void LiveValues::showCalories(double kilocalories) {
    // Nothing is shown while the watch app is mirroring.
    if (!UserDefaults::checkDefaults(SettingsKey::isMirroringWatchApp))
        deps_.ui->setDashboardValue("calories", L("Calories"), stringWithFormat("%0.1f Cal", kilocalories));
}

} // namespace velmora
