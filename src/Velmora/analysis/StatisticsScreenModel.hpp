#pragma once

#include "Velmora/analysis/CoursePointValues.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace velmora {

// The statistics screen's own pass over a track's course points (sorted by date, ascending). It
// differs from StatsModel on purpose: ascent and descent are the sums of the rises and falls of
// the smoothed altitude (the descent is a value of at most 0), speeds are the points' measured
// `speed`, and its texts follow the "speed" setting (0 automatic per value, 1 pace, 2 speed).
struct StatisticsScreenModel {
    double minAltitudeNumber = 0;     // metres
    double maxAltitudeNumber = 0;     // metres
    double averageAltitudeNumber = 0; // metres
    double altitudeAscentNumber = 0;  // metres, >= 0
    double altitudeDescentNumber = 0; // metres, <= 0
    double startStopDeltaNumber = 0;  // metres, last minus first altitude
    double minMaxDeltaNumber = 0;     // metres
    double minSpeedNumber = 0;        // metres per second
    double maxSpeedNumber = 0;        // metres per second
    double averageSpeedNumber = 0;    // metres per second: track distance / track time
    std::int64_t valueCount = 0;      // smoothed altitudes summed into the average

    std::string minAltitude;
    std::string maxAltitude;
    std::string averageAltitude;
    std::string altitudeAscent;
    std::string altitudeDescent;
    std::string startStopDeltaAltitude;
    std::string minMaxDeltaAltitude;
    std::string minSpeed;
    std::string maxSpeed;
    std::string averageSpeed;

    // Computes the numbers and texts; without points every number stays 0 and no text is made.
    // `distance` (metres) and `time` (seconds) are the track's totals.
    static StatisticsScreenModel compute(std::span<const CoursePointValues> sortedPoints, double distance,
                                         double time);
};

} // namespace velmora
