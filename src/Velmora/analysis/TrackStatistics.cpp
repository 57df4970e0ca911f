/*
 * Builds the statistics rows of a track and the analysis they draw on. analyse streams every
 * stored point of the owner into a CheckedPointStream, and the stream's callback feeds the checked
 * points into TrackAnalysis: begin once with the first point, add for each point, finish after the
 * stream is done. rows then formats the stored distance and time and, once the analysis is
 * computed, its altitude and speed texts.
 */
#include "Velmora/analysis/TrackStatistics.hpp"

#include "Platform/Clock.hpp"
#include "Velmora/analysis/CheckedPointStream.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"

namespace velmora {

std::vector<TrackStatistics::Row> TrackStatistics::rows(std::optional<double> distance,
                                                        std::optional<double> time,
                                                        const TrackAnalysis& analysis) {
    std::vector<Row> rows = {
        {"Distance",
         ConvertTimeDistance::convertMetersToDistance(distance.value_or(0.0), 0.25, 2).value_or("")},
        {"Time", ConvertTimeDistance::convertSecondsToTime(time.value_or(0.0))},
    };
    // Without a computed analysis only Distance and Time are listed; an absent distance or time
    // reads as 0.
    if (!analysis.computed) return rows;
    const StatsModel& s = analysis.stats;
    const std::vector<Row> more = {
        {"Min Altitude", s.minAltitude},
        {"Max Altitude", s.maxAltitude},
        {"Average Altitude", s.averageAltitudeString},
        {"Ascent", s.altitudeAscentString},
        {"Descent", s.altitudeDescentString},
        {"Start to End", s.startStopDeltaAltitude},
        {"Min to Max", s.minMaxDeltaAltitude},
        {s.minSpeedTitle, s.minSpeed},
        {s.maxSpeedTitle, s.maxSpeed},
        {s.averageSpeedTitle, s.averageSpeed},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

Result<TrackStatistics::Analysed> TrackStatistics::analyse(ManagedObjectContext& context,
                                                           const ManagedObject& owner,
                                                           std::int64_t coursePointCount,
                                                           std::optional<double> distance,
                                                           std::optional<double> time) {
    Analysed result;
    CoursePointValues last; // only its altitude is kept
    bool begun = false;
    // The callback gets points after the check, so the analysis counts repaired values;
    // startDistance is read from the check at the moment the first checked point arrives.
    CheckedPointStream stream(Clock::shared()->now(), [&](const CoursePointValues& point) {
        if (!begun) {
            result.analysis.begin(point, coursePointCount, stream.check().startDistance);
            begun = true;
        }
        result.analysis.add(point);
        last.altitude = point.altitude;
    });
    // Returning true keeps the iteration going over every point; a read failure returns its error
    // before the stream is finished, so no analysis comes back.
    const Status read = context.forEachCoursePoint(owner, [&stream](const CoursePointValues& point) {
        stream.add(point);
        return true;
    });
    if (!read) return read.error();
    // The check's newTime is read only after finish, and analysis.finish comes last so it can use
    // the repaired time.
    stream.finish(time.value_or(0.0));
    result.repairedTime = stream.check().newTime;
    // A repaired time takes precedence; when the check gave none, the stored `time` (possibly
    // absent) is used.
    result.analysis.finish(last, distance, result.repairedTime ? result.repairedTime : time);
    return result;
}

} // namespace velmora
