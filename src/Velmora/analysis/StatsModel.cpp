#include "Velmora/analysis/StatsModel.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/UnitFactors.hpp"

#include <cmath>

namespace velmora {

void StatsModel::setupModelWithFirstCoursePoint(const CoursePointValues& first, const CoursePointValues& last,
                                                std::int64_t coursePointCount) {
    if (coursePointCount >= 1) {
        const double firstAltitude = first.altitude.value_or(0.0);
        lastAltitude = firstAltitude;
        minAltitudeNumber = firstAltitude;
        maxAltitudeNumber = firstAltitude;
        // The speed range starts from the first fix's measured speed and its running average.
        minSpeedNumber = first.speed.value_or(0.0);
        maxSpeedNumber = first.averageSpeed.value_or(0.0);
        altitudeDelta = last.altitude.value_or(0.0) - firstAltitude;
    }
    period = coursePointCount >= kLongTrackPointCount ? kLongTrackPeriod : kShortTrackPeriod;
}

void StatsModel::updateAscentAndDescent(double altitude) {
    rollingAverageAltitudeArray.push_front(altitude);
    if (rollingAverageAltitudeArray.size() >= 4) rollingAverageAltitudeArray.pop_back();
    double sum = 0.0;
    for (double value : rollingAverageAltitudeArray)
        sum += value;
    averageAltitude = sum / static_cast<double>(rollingAverageAltitudeArray.size());

    const double mean = averageAltitude;
    if (!altitudeInitialized) {
        lastMeasuredAltitude = mean;
        altitudeInitialized = true;
    }
    if (mean - lastMeasuredAltitude >= kAscentThresholdMetres) {
        altitudeAscent += mean - lastMeasuredAltitude;
        lastMeasuredAltitude = mean;
    } else if (lastMeasuredAltitude - mean >= kAscentThresholdMetres) {
        altitudeDescent += lastMeasuredAltitude - mean;
        lastMeasuredAltitude = mean;
    }
}

void StatsModel::updateStatsWithCoursePoint(const CoursePointValues& point) {
    const double altitude = point.altitude.value_or(0.0);
    const double speed = point.averageSpeed.value_or(0.0);

    updateAscentAndDescent(altitude);

    queue.push_back(altitude);
    movingAverageSum += altitude;
    double divisor = 0.0;
    if (count >= period) {
        movingAverageSum -= queue.front();
        if (static_cast<std::int64_t>(queue.size()) > period) queue.pop_front();
        divisor = static_cast<double>(period);
    } else {
        divisor = static_cast<double>(count + 1);
    }
    movingAverage = movingAverageSum / divisor;

    if (movingAverage > maxAltitudeNumber) {
        maxAltitudeNumber = movingAverage;
    } else if (movingAverage < minAltitudeNumber) {
        minAltitudeNumber = movingAverage;
    }
    sumAltitude += movingAverage;
    lastAltitude = movingAverage;

    if (speed > maxSpeedNumber) {
        maxSpeedNumber = speed;
    } else if (speed < minSpeedNumber) {
        minSpeedNumber = speed;
    }
    sumSpeed += speed;
    count += 1;
}

void StatsModel::finalizeModelWithDistance(double distance, double time) {
    // The raw altitudes still in the window count once more, unsmoothed: the last few points
    // of a track would otherwise weigh less than the others.
    while (!queue.empty()) {
        const double value = queue.front();
        queue.pop_front();
        movingAverageSum -= value;
        if (value > maxAltitudeNumber) {
            maxAltitudeNumber = value;
        } else if (value < minAltitudeNumber) {
            minAltitudeNumber = value;
        }
        sumAltitude += value;
        count += 1;
    }
    avgAltitude = sumAltitude / static_cast<double>(count);
    minMaxDelta = maxAltitudeNumber - minAltitudeNumber;
    avgSpeedBase = distance / time;
    updateModel();
}

void StatsModel::updateModel() {
    minAltitude = ConvertTimeDistance::convertAltitude(minAltitudeNumber);
    maxAltitude = ConvertTimeDistance::convertAltitude(maxAltitudeNumber);
    averageAltitudeString = ConvertTimeDistance::convertAltitude(avgAltitude);
    altitudeAscentString = ConvertTimeDistance::convertAltitude(altitudeAscent);
    altitudeDescentString = ConvertTimeDistance::convertAltitude(altitudeDescent);
    startStopDeltaAltitude = ConvertTimeDistance::convertAltitude(altitudeDelta);
    minMaxDeltaAltitude = ConvertTimeDistance::convertAltitude(minMaxDelta);

    auto convert =
        pace ? &ConvertSpeed::convertMetersPerSecondToPace : &ConvertSpeed::convertMetersPerSecondToSpeed;
    averageSpeedTitle = Localization::localized(pace ? "Average Pace" : "Average Speed");
    minSpeedTitle = Localization::localized(pace ? "Min Pace" : "Min Speed");
    maxSpeedTitle = Localization::localized(pace ? "Max Pace" : "Max Speed");
    // Below the slowest speed a pace has no finite value (a track that stood still at some point):
    // no number is shown, as the summary shows none for a speed it cannot compute, instead of a
    // "00:00" that would read as the fastest pace of all.
    auto shown = [&](double metersPerSecond) {
        if (pace && !(metersPerSecond >= UnitFactors::kSlowestPaceSpeedMetresPerSecond)) return std::string();
        return convert(metersPerSecond).value_or("");
    };
    minSpeed = shown(minSpeedNumber);
    maxSpeed = shown(maxSpeedNumber);
    // A track of zero time has no average speed: no number is shown, as in the summary.
    averageSpeed = std::isfinite(avgSpeedBase) ? shown(avgSpeedBase) : std::string();
}

} // namespace velmora
