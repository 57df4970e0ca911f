#pragma once

#include "VelmoraKit/model/PointValues.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora {

// Repairs of a track's elapsed times, made when the track is opened and before its statistics.
// Recordings resumed after the application ended could leave the first points with elapsed
// times from a later session, and a track's `time` that disagrees with its points.
//
// The check needs only the leading points and the last point's elapsed time, so it can run in
// the same pass that streams the points into a computation (CheckedPointStream):
//   check.repairLeadingPoints(firstPoints);        // the first min(n, 25) points, repaired in place
//   check.checkTrackTime(firstElapsed, lastElapsed, trackTime);
// A point without an elapsed time is never given one by the walk back, and never stands in for a
// value of 0 against its neighbours.
struct TrackCheck {
    // A track's `time` further than this from the span of its points' elapsed times is replaced
    // by that span. Seconds.
    static constexpr double kTimeToleranceSeconds = 20.0;
    // Only the start of a track is walked for elapsed times that run backwards.
    static constexpr std::size_t kLeadingPointCount = 25;

    // Distance of the first point (the origin of the distance axis), metres; 0 without points.
    double startDistance = 0.0;
    // Indices (into the sorted points) whose `timeElapsed` changed, in ascending order.
    std::vector<std::size_t> repairedPoints;
    // The first point's elapsed time was dropped: the track's time becomes the last point's.
    bool firstPointCleared = false;
    // The track's new `time`, when it is set.
    std::optional<double> newTime;
    // Something changed, so the track must be saved and queued for upload.
    bool changed() const { return !repairedPoints.empty() || newTime.has_value(); }

    // Repairs the first min(n, 25) points of a track of n points sorted by date (all of them when
    // there are 25 or fewer; nothing is repaired below 3 points). `now` stands in for absent dates.
    void repairLeadingPoints(std::vector<CoursePointValues>& leadingPoints, Date now);
    // With the first and last points' elapsed times as they were before any repair and the track's
    // `time` as it was (absent values read 0), decides the track's new time.
    void checkTrackTime(double firstElapsed, double lastElapsed, double trackTime);

    // The whole check over all of a track's points sorted by date, repairing them in place.
    static TrackCheck check(std::vector<CoursePointValues>& sortedPoints, std::optional<double> trackTime,
                            Date now);
};

} // namespace velmora
