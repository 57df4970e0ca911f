#pragma once

#include "Velmora/analysis/CoursePointValues.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora {

// Repairs of a track's elapsed times, made when the track is opened and before its statistics.
// Recordings resumed after the application ended could leave the first points with elapsed
// times from a later session, and a track's `time` that disagrees with its points.
struct TrackCheck {
    // Points further apart than this in their elapsed-time span and the track's `time` make the
    // span the track's time. Seconds.
    static constexpr double kTimeToleranceSeconds = 20.0;
    // Only the start of a track is walked for elapsed times that run backwards.
    static constexpr std::size_t kLeadingPointCount = 25;

    // Distance of the first point (the origin of the distance axis), metres; 0 without points.
    double startDistance = 0.0;
    // Indices (into the sorted points) whose `timeElapsed` changed, in ascending order.
    std::vector<std::size_t> repairedPoints;
    // The track's new `time`, when it changed.
    std::optional<double> newTime;
    // Something changed, so the track must be saved and queued for upload.
    bool changed() const { return !repairedPoints.empty() || newTime.has_value(); }

    // Checks course points sorted by date (ascending), repairing their `timeElapsed` in place.
    // `trackTime` is the track's `time` (absent reads 0). `now` stands in for absent dates.
    static TrackCheck check(std::vector<CoursePointValues> &sortedPoints, std::optional<double> trackTime,
                            Date now);
};

} // namespace velmora
