#include "Velmora/analysis/TrackCheck.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

TrackCheck TrackCheck::check(std::vector<CoursePointValues> &points, std::optional<double> trackTime,
                             Date now) {
    TrackCheck result;
    if (points.empty()) return result;

    result.startDistance = points.front().distance.value_or(0.0);
    const double firstElapsed = points.front().timeElapsed.value_or(0.0);
    const double lastElapsed = points.back().timeElapsed.value_or(0.0);
    const double notedTime = trackTime.value_or(0.0);

    if (points.size() >= 3) {
        const std::size_t leading = std::min(points.size(), kLeadingPointCount);
        std::vector<bool> repaired(leading, false);
        // A first point that is later than the second in elapsed time belongs to no session of
        // this track: its time is dropped and the track lasts as long as its last point says.
        if (points[0].timeElapsed.value_or(0.0) > points[1].timeElapsed.value_or(0.0)) {
            points[0].timeElapsed.reset();
            repaired[0] = true;
            result.newTime = points.back().timeElapsed.value_or(0.0);
        }

        // Walking back from the latest of the leading points, an elapsed time greater than its
        // successor's is rebuilt from the date difference to that latest point.
        const CoursePointValues &reference = points[leading - 1];
        const Date referenceDate = reference.date.value_or(now);
        const double referenceElapsed = reference.timeElapsed.value_or(0.0);
        double previous = referenceElapsed;
        for (std::size_t i = leading; i-- > 0;) {
            CoursePointValues &point = points[i];
            if (point.timeElapsed.value_or(0.0) > previous) {
                const double rebuilt = std::max(
                    0.0, point.date.value_or(now).timeIntervalSinceDate(referenceDate) + referenceElapsed);
                if (point.timeElapsed != rebuilt) {
                    point.timeElapsed = rebuilt;
                    repaired[i] = true;
                }
            }
            previous = point.timeElapsed.value_or(0.0);
        }
        for (std::size_t i = 0; i < repaired.size(); ++i)
            if (repaired[i]) result.repairedPoints.push_back(i);
    }

    const double span = lastElapsed - firstElapsed;
    if (span > 0 && std::fabs(span - notedTime) > kTimeToleranceSeconds) result.newTime = span;
    return result;
}

} // namespace velmora
