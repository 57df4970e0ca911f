#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/recording/LocationFix.hpp"
#include "Velmora/recording/RecordingServices.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CoreDataManager;

// A turn of a saved track: where the guide leads the user next.
struct TrackMarker {
    std::int64_t index = 0;    // of the course point in the sorted points
    std::int64_t position = 0; // of the marker in the marker list
    GeoCoordinate coordinate;
    double bearing = 0; // degrees, the signed turn angle at this marker (right positive)
};

class TrackGuideDelegate {
  public:
    virtual ~TrackGuideDelegate() = default;
    virtual void trackGuideDelegateDidUpdateTrackMarkerCoordinate(GeoCoordinate, bool /*showLine*/) {}
    virtual void trackGuideDelegateDidUpdateTrackCourse(GeoCoordinate /*marker*/, double /*courseBearing*/,
                                                        const std::string& /*nextTrackMarker*/,
                                                        const std::string& /*nextTrackMarkerBearing*/,
                                                        const std::string& /*verboseText*/) {}
    virtual void trackGuideDelegateDidEndTrack() {}
};

// Leads the user along a saved track: markers at its turns, the correction toward the current
// marker, the coming turn, and the spoken text. Runs on the main thread; the marker search reads
// the track through a background context of its own.
class TrackGuide {
  public:
    static constexpr double kTurnDegrees = 45.0;
    static constexpr double kReachedMetres = 20.0;
    static constexpr double kSkipAheadDegrees = 10.0;
    static constexpr std::size_t kHeldFixes = 5;

    // The markers of course points already sorted in the guide's direction.
    static std::vector<TrackMarker> markersForCoordinates(const std::vector<GeoCoordinate>& points);
    // |a - b| folded into 0..180 degrees.
    static double findBearingDifferenceFromBearing(double bearing, double averageBearing);

    // Reads the points of the track with `uniqueID` and replaces the markers; false (logged)
    // when the track cannot be read.
    bool findTrackMarkersForTrack(CoreDataManager& store, const std::string& uniqueID);
    void addTrackMarkerArray(std::vector<TrackMarker> markers, std::string trackUniqueID);
    void resetTrack();

    void updateDirectionsWithUserLocation(const LocationFix& location, double userHeading);

    // The correction toward a marker bearing for a user course: text ("" for straight on) and
    // the angle text " %0.0f°" ("" for straight on).
    struct Directions {
        std::string text;
        std::string angle;
        bool onCourse = true;
    };
    static Directions bearingDirectionsForLocationBearing(double markerBearing, double userCourse);
    // The turn at a marker from its signed turn angle, and its angle text.
    static Directions nextTrackMarkerDirectionsForBearing(double turnAngle);

    bool trackGuideReversed = false;
    bool showTrackMarkers = true;
    bool visible = true;
    TrackGuideDelegate* delegate = nullptr;
    std::shared_ptr<SpeechSynthesizer> speech = std::make_shared<SpeechSynthesizer>();
    // Speak once more after the voice was switched on.
    void voiceSwitchedOn() { spokenSinceVoiceOn_ = false; }

    const std::vector<TrackMarker>& markers() const { return markers_; }
    const std::string& trackUniqueID() const { return trackUniqueID_; }
    std::optional<std::size_t> currentIndex() const { return current_; }
    bool didReachEndPoint() const { return didReachEndPoint_; }
    const std::string& verboseText() const { return verboseText_; }
    double lastCourse() const { return lastCourse_; }

    // Fixes kept to tell the direction of travel when the receiver gives no course.
    static constexpr std::size_t kTrailFixes = 30;
    // The shortest stretch, metres, whose bearing counts as a direction of travel: below it the
    // fixes' own scatter would turn the user around.
    static constexpr double kMinimumTravelMetres = 5.0;

  private:
    double userCourse(const LocationFix& location, double userHeading) const;
    // The fix with a course and a speed taken from the trail where the receiver gave none.
    LocationFix withTravel(const LocationFix& location) const;
    void setCurrent(std::size_t index);

    std::vector<TrackMarker> markers_;
    std::string trackUniqueID_;
    std::optional<std::size_t> current_;
    bool didReachEndPoint_ = false;
    double lastCourse_ = 0;
    std::deque<LocationFix> recent_;
    std::deque<LocationFix> trail_;
    std::optional<std::size_t> reached_; // the last marker passed within kReachedMetres
    std::string verboseText_;
    std::optional<std::size_t> spokenMarker_;
    std::optional<bool> spokenOnCourse_;
    bool spokenSinceVoiceOn_ = false;
};

} // namespace velmora
