#include "Velmora/analysis/TrackCheck.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

void TrackCheck::repairLeadingPoints(std::vector<CoursePointValues>& points, Date now) {
    if (points.empty()) return;
    startDistance = points.front().distance.value_or(0.0);
    if (points.size() < 3) return;

    const std::size_t leading = std::min(points.size(), kLeadingPointCount);
    std::vector<bool> repaired(leading, false);
    // A first point that is later than the second in elapsed time belongs to no session of this
    // track: its time is dropped and the track lasts as long as its last point says.
    if (points[0].timeElapsed.value_or(0.0) > points[1].timeElapsed.value_or(0.0)) {
        points[0].timeElapsed.reset();
        repaired[0] = true;
        firstPointCleared = true;
    }

    // Walking back from the latest of the leading points that has an elapsed time, an elapsed
    // time greater than the one after it is rebuilt from the date difference to that latest
    // point. A point without an elapsed time has nothing to compare or rebuild: it is passed
    // over, and the next earlier point is compared with the last elapsed time seen after it.
    std::size_t referenceIndex = leading;
    while (referenceIndex > 0 && !points[referenceIndex - 1].timeElapsed)
        --referenceIndex;
    if (referenceIndex > 0) {
        const CoursePointValues& reference = points[referenceIndex - 1];
        const Date referenceDate = reference.date.value_or(now);
        const double referenceElapsed = *reference.timeElapsed;
        double previous = referenceElapsed;
        for (std::size_t i = referenceIndex - 1; i-- > 0;) {
            CoursePointValues& point = points[i];
            if (!point.timeElapsed) continue;
            if (*point.timeElapsed > previous) {
                const double rebuilt = std::max(
                    0.0, point.date.value_or(now).timeIntervalSinceDate(referenceDate) + referenceElapsed);
                if (*point.timeElapsed != rebuilt) {
                    point.timeElapsed = rebuilt;
                    repaired[i] = true;
                }
            }
            previous = *point.timeElapsed;
        }
    }
    for (std::size_t i = 0; i < leading; ++i)
        if (repaired[i]) repairedPoints.push_back(i);
}

void TrackCheck::checkTrackTime(double firstElapsed, double lastElapsed, double trackTime) {
    // The last point is never repaired (it is the walk's reference, has no elapsed time to
    // rebuild, or lies beyond the leading points), so its elapsed time is the one noted.
    if (firstPointCleared) newTime = lastElapsed;
    const double span = lastElapsed - firstElapsed;
    if (span > 0 && std::fabs(span - trackTime) > kTimeToleranceSeconds) newTime = span;
}

TrackCheck TrackCheck::check(std::vector<CoursePointValues>& points, std::optional<double> trackTime,
                             Date now) {
    TrackCheck result;
    if (points.empty()) return result;
    const double firstElapsed = points.front().timeElapsed.value_or(0.0);
    const double lastElapsed = points.back().timeElapsed.value_or(0.0);
    const std::size_t leading = std::min(points.size(), kLeadingPointCount);
    std::vector<CoursePointValues> head(points.begin(),
                                        points.begin() + static_cast<std::ptrdiff_t>(leading));
    result.repairLeadingPoints(head, now);
    std::copy(head.begin(), head.end(), points.begin());
    result.checkTrackTime(firstElapsed, lastElapsed, trackTime.value_or(0.0));
    return result;
}

} // namespace velmora
