/*
 * Builds the open split that starts at a course point, reading 0 elapsed time and `now` for absent
 * values.
 */
#include "Velmora/analysis/TrackSplit.hpp"

namespace velmora {

TrackSplit TrackSplit::fromCoursePoint(const CoursePointValues& point, Date now) {
    TrackSplit split(now);
    split.startTimeElapsed = point.timeElapsed.value_or(0.0);
    split.startDate = point.date.value_or(now);
    if (point.latitude && point.longitude) split.startLocation = Location{*point.latitude, *point.longitude};
    return split;
}

} // namespace velmora
