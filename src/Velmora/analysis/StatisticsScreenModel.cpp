/*
 * Computes the statistics screen's altitude and speed numbers in one streaming pass and formats
 * them for display. begin seeds the minima, maxima and smoothing window from the first point. add
 * pushes each altitude into a moving average and feeds every average to take. finish drains the
 * window, derives the averages and deltas and makes the texts. Calls must come in that order, with
 * begin once before any add; compute runs the pass over a span, and computeForTrack runs it over
 * stored points as they are read.
 */
#include "Velmora/analysis/StatisticsScreenModel.hpp"

#include "Platform/Log.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cmath>

namespace velmora {

namespace {

// Mode 1 gives pace, 2 gives speed, and any other value the automatic choice; a unit system with
// no text gives an empty string.
std::string speedText(double metersPerSecond, std::int64_t mode) {
    std::optional<std::string> text;
    if (mode == 1) {
        text = ConvertSpeed::convertMetersPerSecondToPace(metersPerSecond);
    } else if (mode == 2) {
        text = ConvertSpeed::convertMetersPerSecondToSpeed(metersPerSecond);
    } else {
        text = ConvertSpeed::convertMetersPerSecondToAutoSpeed(metersPerSecond);
    }
    return text.value_or("");
}

} // namespace

void StatisticsScreenModel::begin(const CoursePointValues& first, std::int64_t coursePointCount) {
    const double firstAltitude = first.altitude.value_or(0.0);
    minAltitudeNumber = maxAltitudeNumber = firstAltitude;
    minSpeedNumber = maxSpeedNumber = first.speed.value_or(0.0);
    window_ = coursePointCount < 100 ? 4 : 20;
    // The first delta is taken against the first raw altitude, which equals the first smoothed
    // value, so that delta is 0.
    previous_ = firstAltitude;
    firstAltitude_ = firstAltitude;
}

void StatisticsScreenModel::take(double smoothed) {
    // While the window fills, the average still jumps with every raw altitude; rises and falls
    // count only from half a window on.
    const double delta = smoothed - previous_;
    // index_ counts smoothed values from 0. With a window of 4, rises and falls count from the
    // fourth value (index 3); with a window of 20, from the twelfth (index 11).
    if (index_ > window_ / 2) {
        if (delta > 0) {
            altitudeAscentNumber += delta;
        } else if (delta < 0) {
            altitudeDescentNumber += delta;
        }
    }
    if (smoothed < minAltitudeNumber) minAltitudeNumber = smoothed;
    if (smoothed > maxAltitudeNumber) maxAltitudeNumber = smoothed;
    altitudeSum_ += smoothed;
    valueCount += 1;
    previous_ = smoothed;
    index_ += 1;
}

void StatisticsScreenModel::add(const CoursePointValues& point) {
    const double altitude = point.altitude.value_or(0.0);
    held_.push_back(altitude);
    heldSum_ += altitude;
    // Only the last window_ altitudes stay, with their sum kept in step. Example with window 4 and
    // altitudes 100, 104, 108, 112, 116: the smoothed values are 100, 102, 104, 106, then 110.
    if (held_.size() > window_) {
        heldSum_ -= held_.front();
        held_.pop_front();
    }
    take(heldSum_ / static_cast<double>(held_.size()));

    const double speed = point.speed.value_or(0.0);
    if (speed < minSpeedNumber) minSpeedNumber = speed;
    if (speed > maxSpeedNumber) maxSpeedNumber = speed;
}

void StatisticsScreenModel::finish(const CoursePointValues& last, double distance, double time) {
    // Drain the window: every removal that leaves values behind gives one more smoothed value.
    while (held_.size() > 1) {
        heldSum_ -= held_.front();
        held_.pop_front();
        // With a window of 4 and four held values, three more averages follow (of the last three,
        // two and one). valueCount therefore ends as the number of points plus min(points, window)
        // minus 1.
        take(heldSum_ / static_cast<double>(held_.size()));
    }
    held_.clear();

    // Uses the raw last and first altitudes, not smoothed ones.
    startStopDeltaNumber = last.altitude.value_or(0.0) - firstAltitude_;
    // valueCount is at least 1 here once begin and one add have run.
    averageAltitudeNumber = altitudeSum_ / static_cast<double>(valueCount);
    minMaxDeltaNumber = maxAltitudeNumber - minAltitudeNumber;
    // A time of 0 gives an infinite or NaN quotient, which is checked before the text is made.
    averageSpeedNumber = distance / time;

    minAltitude = ConvertTimeDistance::convertAltitude(minAltitudeNumber);
    maxAltitude = ConvertTimeDistance::convertAltitude(maxAltitudeNumber);
    averageAltitude = ConvertTimeDistance::convertAltitude(averageAltitudeNumber);
    altitudeAscent = ConvertTimeDistance::convertAltitude(altitudeAscentNumber);
    // The descent is at most 0, so its text shows a negative or zero altitude.
    altitudeDescent = ConvertTimeDistance::convertAltitude(altitudeDescentNumber);
    startStopDeltaAltitude = ConvertTimeDistance::convertAltitude(startStopDeltaNumber);
    minMaxDeltaAltitude = ConvertTimeDistance::convertAltitude(minMaxDeltaNumber);

    const std::int64_t mode = UserDefaults::checkIntDefaults(SettingsKey::speed);
    minSpeed = speedText(minSpeedNumber, mode);
    maxSpeed = speedText(maxSpeedNumber, mode);
    // A track of zero time has no average speed: no number is shown, as in the summary.
    averageSpeed = std::isfinite(averageSpeedNumber) ? speedText(averageSpeedNumber, mode) : std::string();
}

StatisticsScreenModel StatisticsScreenModel::compute(std::span<const CoursePointValues> points,
                                                     double distance, double time) {
    StatisticsScreenModel m;
    if (points.empty()) return m;
    m.begin(points.front(), static_cast<std::int64_t>(points.size()));
    for (const auto& point : points)
        m.add(point);
    m.finish(points.back(), distance, time);
    return m;
}

StatisticsScreenModel StatisticsScreenModel::computeForTrack(const std::shared_ptr<Track>& track) {
    StatisticsScreenModel m;
    auto context = track ? track->managedObjectContext() : nullptr;
    if (!context) return m;
    const std::int64_t count = track->coursePointsCount();
    CoursePointValues last; // only its altitude is kept
    bool begun = false;
    const Status read = context->forEachCoursePoint(*track, [&](const CoursePointValues& point) {
        if (!begun) {
            m.begin(point, count);
            begun = true;
        }
        m.add(point);
        last.altitude = point.altitude;
        return true;
    });
    // A failed read discards everything gathered so far and returns a fresh model.
    if (!read) {
        Log::error("track points could not be read: {}", read.error().describe());
        return StatisticsScreenModel{};
    }
    // When the read delivered no points the pass never began, so every number stays 0 and every
    // text stays empty.
    if (begun) m.finish(last, track->distance().value_or(0.0), track->time().value_or(0.0));
    return m;
}

} // namespace velmora
