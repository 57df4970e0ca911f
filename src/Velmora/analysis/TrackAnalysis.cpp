#include "Velmora/analysis/TrackAnalysis.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/UnitFactors.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cmath>

namespace velmora {

TrackAnalysis::TrackAnalysis() {
    speedChart.key = "speed";
    speedChart.title = Localization::localized("Speed");
    altitudeChart.key = "altitude";
    altitudeChart.title = Localization::localized("Altitude");
    heartRateChart.key = "heartRate";
    heartRateChart.title = Localization::localized("Heart Rate");
}

void TrackAnalysis::readChartSettings() {
    distanceAxis = UserDefaults::checkIntDefaults(SettingsKey::trackGraphAxis) == 1;
    mapColor_ = UserDefaults::checkIntDefaults(SettingsKey::trackMapColor);
    altitudeChart.units = ConvertTimeDistance::altitudeUnits();
}

void TrackAnalysis::begin(const CoursePointValues& first, std::int64_t coursePointCount, double origin) {
    startDistance = origin;
    firstDate_ = first.date;
    firstAltitude_ = first.altitude.value_or(0.0);
    readChartSettings();
    // The last point is known only at the end of the pass; it serves only the start-to-end
    // altitude change, which `finish` sets.
    stats.setupModelWithFirstCoursePoint(first, first, coursePointCount);

    if (coursePointCount > 0) {
        const auto n = static_cast<std::size_t>(coursePointCount);
        for (auto* chart : {&speedChart, &altitudeChart, &heartRateChart}) {
            chart->chartArray.dataArray.reserve(n);
            chart->chartArray.timeArray.reserve(n);
        }
        if (mapColor_ != 0) colorValues.reserve(n);
    }
    computed = true;
}

void TrackAnalysis::add(const CoursePointValues& point) {
    stats.updateStatsWithCoursePoint(point);

    const double altitude = point.altitude.value_or(0.0);
    const double averageSpeed = point.averageSpeed.value_or(0.0);
    // A point without a distance has no place on a distance axis (reading its distance as 0
    // would draw it before the start); on a time axis every point has one.
    if (!distanceAxis || point.distance) {
        double x = 0.0;
        if (distanceAxis) {
            x = *point.distance - startDistance;
        } else if (point.timeElapsed) {
            x = std::trunc(*point.timeElapsed);
        } else if (point.date && firstDate_) {
            x = std::trunc(point.date->timeIntervalSinceDate(*firstDate_));
        }
        altitudeChart.appendArrayWithDouble(altitude, x);
        speedChart.appendArrayWithDouble(averageSpeed, x);
        heartRateChart.appendArrayWithDouble(point.heartRate.value_or(0.0), x);
    }

    if (mapColor_ == 2) {
        colorValues.push_back(altitude);
    } else if (mapColor_ != 0) {
        colorValues.push_back(averageSpeed);
    }
}

void TrackAnalysis::finish(const CoursePointValues& last, std::optional<double> trackDistance,
                           std::optional<double> trackTime) {
    // A track without points still has its (empty) series, labelled in the user's units.
    if (!computed) readChartSettings();
    const double distance = trackDistance.value_or(0.0);
    const double time = trackTime.value_or(0.0);
    // Pace or speed is decided once for the whole track; the automatic mode takes pace for
    // tracks slower on average than 10 mph.
    const std::int64_t mode = UserDefaults::checkIntDefaults(SettingsKey::speed);
    paceDisplay =
        mode == 1 || (mode == 0 && distance / time < UnitFactors::kAutoSpeedThresholdMetresPerSecond);
    stats.pace = paceDisplay;
    speedChart.units = (paceDisplay ? ConvertSpeed::paceUnits() : ConvertSpeed::speedUnits()).value_or("");

    noChartData = altitudeChart.chartArray.sumValue == 0.0 && speedChart.chartArray.sumValue == 0.0;
    if (!computed) return;
    stats.altitudeDelta = last.altitude.value_or(0.0) - firstAltitude_;
    stats.finalizeModelWithDistance(distance, time);
}

TrackAnalysis TrackAnalysis::analyse(std::span<const CoursePointValues> points, double startDistance,
                                     std::optional<double> trackDistance, std::optional<double> trackTime) {
    TrackAnalysis analysis;
    if (points.empty()) {
        analysis.finish({}, trackDistance, trackTime);
        return analysis;
    }
    analysis.begin(points.front(), static_cast<std::int64_t>(points.size()), startDistance);
    for (const auto& point : points)
        analysis.add(point);
    analysis.finish(points.back(), trackDistance, trackTime);
    return analysis;
}

} // namespace velmora
