/*
 * Turns a saved track into turn markers and then guides the user along them, one location fix at a
 * time. findTrackMarkersForTrack reads the course points on a background context, builds markers
 * with markersForCoordinates and clears the per-run state. Each later call to
 * updateDirectionsWithUserLocation picks the current marker, works out the correction toward it
 * and the coming turn, and reports them to the delegate and the speech synthesizer. Between calls
 * the guide keeps recent fixes, the last passed marker and what was last spoken, so a fix is
 * always judged against the ones before it.
 */
#include "Velmora/recording/TrackGuide.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
double bearingBetween(GeoCoordinate from, GeoCoordinate to) {
    // getAngleFromLat gives the bearing from its first position to the "old" one.
    return CoordinateDistance::getAngleFromLat(from.latitude, from.longitude, to.latitude, to.longitude);
}
} // namespace

// Example: bearings 10 and 350 give fmod(340, 360) = 340, which folds to 20.
double TrackGuide::findBearingDifferenceFromBearing(double bearing, double averageBearing) {
    double difference = std::fmod(std::fabs(bearing - averageBearing), 360.0);
    if (difference > 180.0) difference = 360.0 - difference;
    return difference;
}

// The first point always gets a marker with turn 0. Each later point gets one when its step
// bearing differs from the reference by more than kTurnDegrees, or when it is the last point.
// Example: reference 90, step 180 gives a marker with turn 90.
std::vector<TrackMarker> TrackGuide::markersForCoordinates(const std::vector<GeoCoordinate>& points) {
    std::vector<TrackMarker> markers;
    double reference = 0; // r: the step bearing at the last turn marker
    double last = 0;      // b: the bearing of the last step
    std::size_t stretchSteps = 0;
    bool turnMade = false;
    // Adds a marker whose position is its index in the list, then restarts the stretch from this
    // step's bearing.
    auto make = [&](std::size_t i, double turn) {
        // The signed turn angle in (-180, 180]: a turn across north is a small turn, not 340°.
        turn = std::fmod(turn, 360.0);
        // Example: 10 - 350 = -340 becomes 20, and 350 - 10 = 340 becomes -20.
        if (turn > 180.0) turn -= 360.0;
        if (turn <= -180.0) turn += 360.0;
        markers.push_back(
            {static_cast<std::int64_t>(i), static_cast<std::int64_t>(markers.size()), points[i], turn});
        turnMade = true;
        stretchSteps = 0;
        reference = last;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool isLast = i + 1 == points.size();
        if (i == 0) {
            // The start marker leaves the reference at 0.
            markers.push_back({0, 0, points[0], 0.0});
            // Without a step bearing yet, the reference stays 0 until the first real step sets it.
            stretchSteps = 0;
            continue;
        }
        const GeoCoordinate p = points[i], q = points[i - 1];
        // A repeated point has no bearing. It is skipped, except that a repeated end point still
        // gets the closing marker.
        if (p == q) {
            if (isLast) make(i, last - reference);
            continue;
        }
        last = CoordinateDistance::getAngleFromLat(p.latitude, p.longitude, q.latitude, q.longitude);
        // Before the first turn there is no turn to measure from: the first step sets the way
        // the track leaves its start, instead of comparing it with north.
        if (!turnMade && stretchSteps == 0 && !isLast) reference = last;
        const double delta = findBearingDifferenceFromBearing(last, reference);
        // stretchSteps > 0 means a step right after a marker never makes a marker, even on a sharp
        // bend; it only starts the new stretch.
        if (isLast || (delta > kTurnDegrees && stretchSteps > 0)) {
            make(i, last - reference);
        } else {
            ++stretchSteps;
        }
    }
    return markers;
}

bool TrackGuide::findTrackMarkersForTrack(CoreDataManager& store, const std::string& uniqueID) {
    auto context = store.createBackgroundContext();
    if (!context) {
        Log::error("{}", "no store context for the track guide");
        return false;
    }
    std::vector<GeoCoordinate> points;
    bool found = false;
    context->performAndWait([&] {
        auto track = context->objectWithUniqueID<Track>(uniqueID);
        if (!track) return;
        // Points missing either latitude or longitude are left out, so marker indexes count only
        // the points that have both.
        const auto status = context->forEachCoursePoint(*track, [&](const CoursePointValues& point) {
            if (point.latitude && point.longitude) points.push_back({*point.latitude, *point.longitude});
            return true;
        });
        if (!status) {
            Log::error("{}", status.error().describe());
            return;
        }
        found = true;
    });
    // Covers a missing track, a failed read and a missing store context. In every one of these
    // cases the markers in place are left as they were.
    if (!found) {
        Log::error("{}", "track " + uniqueID + " could not be read for the track guide");
        return false;
    }
    // Reversing before the markers are built makes the turn angles and the start and end markers
    // follow the reversed direction.
    if (trackGuideReversed) std::reverse(points.begin(), points.end());
    addTrackMarkerArray(markersForCoordinates(points), uniqueID);
    resetTrack();
    return true;
}

void TrackGuide::addTrackMarkerArray(std::vector<TrackMarker> markers, std::string trackUniqueID) {
    markers_ = std::move(markers);
    trackUniqueID_ = std::move(trackUniqueID);
}

// Clears the run state but keeps the markers, lastCourse_ and the voice flag, so guiding restarts
// from marker 0 on the same track.
void TrackGuide::resetTrack() {
    current_.reset();
    didReachEndPoint_ = false;
    recent_.clear();
    trail_.clear();
    reached_.reset();
    verboseText_.clear();
    spokenMarker_.reset();
    spokenOnCourse_.reset();
}

double TrackGuide::userCourse(const LocationFix& location, double userHeading) const {
    // Below 1 m/s the course from fixes is not used; the device heading stands in for it.
    if (location.speed < 1.0) return userHeading;
    // The mean of the held courses on the circle, so that 350° and 10° average to north.
    double x = 0, y = 0;
    int n = 0;
    for (const auto& fix : recent_) {
        if (fix.course < 0) continue;
        x += std::cos(fix.course * CoordinateDistance::kDegreesToRadians);
        y += std::sin(fix.course * CoordinateDistance::kDegreesToRadians);
        ++n;
    }
    // No held fix has a course, so the last known course is used.
    if (n == 0) return lastCourse_;
    // Example: 350° and 10° give x ≈ 1.97 and y = 0, so atan2 gives 0, which is north.
    double mean = std::atan2(y, x) * CoordinateDistance::kRadiansToDegrees;
    if (mean < 0) mean += 360.0;
    return mean;
}

LocationFix TrackGuide::withTravel(const LocationFix& location) const {
    LocationFix fix = location;
    if (fix.course >= 0 && fix.speed >= 0) return fix;
    // A replayed file without course or speed: the bearing and pace of the last stretch longer
    // than the fix's accuracy radius. A course of 0 in its place would read as "north" and send
    // the user turning at every fix.
    const double radius = std::max(kMinimumTravelMetres, std::max(0.0, location.horizontalAccuracy));
    // Searches from the newest fix backward and uses the newest one farther than the radius. If no
    // fix is that far, the course and speed stay negative.
    for (auto it = trail_.rbegin(); it != trail_.rend(); ++it) {
        const double metres = CoordinateDistance::getDistanceBetween(it->coordinate, location.coordinate);
        if (metres <= radius) continue;
        if (fix.course < 0) fix.course = bearingBetween(it->coordinate, location.coordinate);
        const double seconds = location.timestamp.timeIntervalSinceDate(it->timestamp);
        // Speed is filled only when the interval is positive, so equal or backward time stamps
        // leave it negative.
        if (fix.speed < 0 && seconds > 0) fix.speed = metres / seconds;
        break;
    }
    return fix;
}

void TrackGuide::setCurrent(std::size_t index) { current_ = index; }

TrackGuide::Directions TrackGuide::bearingDirectionsForLocationBearing(double markerBearing,
                                                                       double userCourse) {
    const double delta = findBearingDifferenceFromBearing(markerBearing, userCourse);
    // Within 22.5° counts as on course, with empty text and angle.
    if (delta < 22.5) return {"", "", true};
    const double signedDelta = markerBearing - userCourse;
    // Example: marker 30 and course 350 give a signed difference of -320. That is below -180, so
    // the turn is right, and the folded difference is 40, so the text is "Turn Slight Right 40°".
    const bool right = (signedDelta >= 0 && signedDelta <= 180) || signedDelta < -180;
    const char* text = nullptr;
    if (delta < 45.0) {
        text = right ? "Turn Slight Right" : "Turn Slight Left";
    } else if (delta <= 135.0) {
        text = right ? "Turn Right" : "Turn Left";
    } else {
        text = right ? "Turn Hard Right" : "Turn Hard Left";
    }
    return {Localization::localized(text), stringWithFormat(" %0.0f°", delta), false};
}

TrackGuide::Directions TrackGuide::nextTrackMarkerDirectionsForBearing(double b) {
    const double size = std::fabs(b);
    // Within ±20° reads as straight on. For a turn, onCourse stays true, so callers learn nothing
    // from it here.
    const bool right = b > 20 && b <= 180;
    const bool left = b > -180 && b <= -20;
    if (!right && !left) return {Localization::localized("Go Straight"), "", true};
    const char* text = nullptr;
    if (size < 45.0) {
        text = right ? "Turn Slight Right" : "Turn Slight Left";
    } else if (size > 135.0) {
        text = right ? "Turn Hard Right" : "Turn Hard Left";
    } else {
        text = right ? "Turn Right" : "Turn Left";
    }
    return {Localization::localized(text), stringWithFormat(" %0.0f°", size), true};
}

void TrackGuide::updateDirectionsWithUserLocation(const LocationFix& received, double userHeading) {
    // Once the end is reached, nothing changes until resetTrack. An empty marker list also makes
    // the call do nothing.
    if (didReachEndPoint_ || markers_.empty()) return;
    if (!current_) setCurrent(0);
    const LocationFix location = withTravel(received);
    // The trail keeps the raw fix, not the filled one, so derived courses are always measured
    // between received positions.
    trail_.push_back(received);
    if (trail_.size() > kTrailFixes) trail_.pop_front();
    // A course of exactly 0 does not replace lastCourse_.
    if (location.course > 0) lastCourse_ = location.course;
    recent_.push_back(location);
    if (recent_.size() > kHeldFixes) recent_.pop_front();
    const double course = userCourse(location, userHeading);
    const std::size_t lastIndex = markers_.size() - 1;

    auto distanceTo = [&](std::size_t i) {
        return CoordinateDistance::getDistanceBetween(location.coordinate, markers_[i].coordinate);
    };
    const double currentDistance = distanceTo(*current_);
    // Farther than kReachedMetres from the current marker: the guide looks for a nearer marker.
    // Candidates are the next one, or any later marker lying within kSkipAheadDegrees of the
    // direction of travel.
    if (currentDistance > kReachedMetres) {
        const double headingForSearch = location.course >= 0 ? location.course : lastCourse_;
        std::optional<std::size_t> best;
        double bestDistance = currentDistance;
        for (std::size_t i = 0; i < markers_.size(); ++i) {
            if (i == *current_) continue;
            // A marker just passed stays passed: near a turn, the one behind can be nearer than
            // the next, and going back to it would flip the guide between the two on every fix.
            if (reached_ && i <= *reached_) continue;
            const double d = distanceTo(i);
            if (d >= bestDistance) continue;
            const double off = findBearingDifferenceFromBearing(
                bearingBetween(location.coordinate, markers_[i].coordinate), headingForSearch);
            if (i == *current_ + 1 || off < kSkipAheadDegrees) {
                best = i;
                bestDistance = d;
            }
        }
        // The search never jumps to the last marker, so the end can only be reached by passing
        // markers one after another.
        if (best && *best < lastIndex) setCurrent(*best);
    } else if (*current_ == lastIndex) {
        didReachEndPoint_ = true;
        if (delegate) delegate->trackGuideDelegateDidEndTrack();
        return;
    } else {
        // Within reach of a marker that is not the last: it counts as passed, and the guide moves
        // on to the next one.
        reached_ = *current_;
        setCurrent(*current_ + 1);
    }

    const TrackMarker& marker = markers_[*current_];
    const double beta = bearingBetween(location.coordinate, marker.coordinate);
    bool between = false;
    // The user counts as between the previous and current markers when their bearings are roughly
    // opposite, 160° to 200° apart. Example: 90° and 270° give 180. In that case the marker
    // coordinate update is not sent.
    if (marker.position >= 1) {
        const double betaPrevious = bearingBetween(location.coordinate, markers_[*current_ - 1].coordinate);
        const double delta = beta <= 180.0 ? betaPrevious - beta : beta - betaPrevious;
        between = delta >= 160.0 && delta <= 200.0;
    }
    if (!between && delegate)
        delegate->trackGuideDelegateDidUpdateTrackMarkerCoordinate(marker.coordinate, showTrackMarkers);

    const Directions correction = bearingDirectionsForLocationBearing(beta, course);
    Directions turn = nextTrackMarkerDirectionsForBearing(marker.bearing);
    // The first and last markers replace the turn text with Begin and End, and their angle text is
    // dropped.
    if (*current_ == 0) turn = {Localization::localized("Begin Track"), "", true};
    if (*current_ == lastIndex) turn = {Localization::localized("End Track"), "", true};
    // On course, the text gives the distance and the coming turn. Off course, it gives only the
    // correction. The distance becomes empty when it cannot be converted.
    if (correction.onCourse) {
        const auto distance =
            ConvertTimeDistance::convertMetersToDistance(distanceTo(*current_), 0.1, 2).value_or("");
        verboseText_ =
            stringWithFormat("%@ %@ %@%@", Localization::localized("In"), distance, turn.text, turn.angle);
    } else {
        verboseText_ = stringWithFormat("%@%@", correction.text, correction.angle);
    }
    if (delegate)
        delegate->trackGuideDelegateDidUpdateTrackCourse(marker.coordinate, beta, turn.text, turn.angle,
                                                         verboseText_);

    // Speech repeats only when the marker changes, when on-course flips, or after voiceSwitchedOn.
    // State is recorded only when speaking, so a change seen while not visible is still spoken
    // later.
    const bool changed =
        spokenMarker_ != current_ || spokenOnCourse_ != correction.onCourse || !spokenSinceVoiceOn_;
    if (changed && visible && UserDefaults::checkDefaults(SettingsKey::trackGuideVoiceEnabled)) {
        if (speech) speech->speak(verboseText_);
        spokenMarker_ = current_;
        spokenOnCourse_ = correction.onCourse;
        spokenSinceVoiceOn_ = true;
    }
}

} // namespace velmora
