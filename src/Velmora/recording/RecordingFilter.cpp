/*
 * Gives the recording controller's per-fix verdict and a printable name for each verdict. consider
 * runs its tests in a fixed order and returns the first that fails: the start date, the filter
 * radius, a valid position, the two accuracy bounds, then whether a recording is running. Only a
 * recorded fix changes the filter's state, so a rejected fix never moves the reference point for
 * the radius test.
 */
#include "Velmora/recording/RecordingFilter.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

namespace velmora {

// Maps each Decision to the text used in logs; a value outside the enumerators falls through the
// switch to the empty string.
const char* RecordingFilter::decisionName(Decision decision) {
    switch (decision) {
    case Decision::recorded:
        return "recorded";
    case Decision::beforeRecordingStart:
        return "before recording start";
    case Decision::withinFilterRadius:
        return "within filter radius";
    case Decision::invalidPosition:
        return "invalid position";
    case Decision::horizontalAccuracy:
        return "horizontal accuracy";
    case Decision::verticalAccuracy:
        return "vertical accuracy";
    case Decision::notRecording:
        return "not recording";
    }
    return "";
}

RecordingFilter::Decision RecordingFilter::consider(const LocationFix& fix, double averageHorizontalAccuracy,
                                                    double averageVerticalAccuracy) {
    // A missing setting, or one that holds something other than a date, yields a null start, and
    // then every fix is reported as before the start.
    const auto started = UserDefaults::checkObjectDefaults(SettingsKey::trackRecordingDate);
    const Date* start = started ? started->ifDate() : nullptr;
    // The interval must be strictly positive, so a fix stamped exactly at the start instant is
    // still rejected.
    if (!start || fix.timestamp.timeIntervalSinceDate(*start) <= 0) return Decision::beforeRecordingStart;

    const double radius = UserDefaults::checkDoubleDefaults(SettingsKey::trackFilterRadius);
    // The radius test is skipped for the first fix after a start (startTracking set) and when
    // nothing was recorded yet; with the radius reading 0 it can never reject, since no distance
    // is below 0.
    if (oldCurrentLocation && !startTracking && fix.distanceFromLocation(*oldCurrentLocation) < radius)
        return Decision::withinFilterRadius;

    if (fix.horizontalAccuracy < 0) return Decision::invalidPosition;
    // Each bound passes when the fix meets either the fixed ceiling or the window's mean plus the
    // margin; e.g. 60 m against a mean of 65 m passes because 60 ≤ 66. The negated form also
    // rejects a NaN accuracy.
    if (!(fix.horizontalAccuracy <= kHorizontalAccuracy ||
          fix.horizontalAccuracy <= averageHorizontalAccuracy + kAverageMargin))
        return Decision::horizontalAccuracy;
    if (!(fix.verticalAccuracy <= kVerticalAccuracy ||
          fix.verticalAccuracy <= averageVerticalAccuracy + kAverageMargin))
        return Decision::verticalAccuracy;
    // Checked last, so while not recording a fix still gets the more specific reason when an
    // earlier test fails.
    if (!isTrackingUser) return Decision::notRecording;

    // Clearing the flag here is what lets the radius test apply again from the second recorded fix
    // on.
    startTracking = false;
    oldCurrentLocation = fix;
    return Decision::recorded;
}

} // namespace velmora
