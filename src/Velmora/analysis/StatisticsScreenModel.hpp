#pragma once

#include "VelmoraKit/model/PointValues.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

namespace velmora {

class Track;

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

    // Streaming: `coursePointCount` points will be added (it chooses the smoothing window: 4
    // below 100 points, otherwise 20).
    void begin(const CoursePointValues& first, std::int64_t coursePointCount);
    void add(const CoursePointValues& point);
    // Drains the window and makes the texts; `distance` (metres) and `time` (seconds) are the
    // track's totals.
    void finish(const CoursePointValues& last, double distance, double time);

    // The whole pass; without points every number stays 0 and no text is made.
    static StatisticsScreenModel compute(std::span<const CoursePointValues> sortedPoints, double distance,
                                         double time);
    // The pass over a stored track's points, streamed in date order on the thread of the track's
    // context; a failed read is logged and gives the empty model.
    static StatisticsScreenModel computeForTrack(const std::shared_ptr<Track>& track);

  private:
    void take(double smoothed);

    std::size_t window_ = 4;
    std::deque<double> held_;
    double heldSum_ = 0;
    double previous_ = 0;
    double firstAltitude_ = 0;
    double altitudeSum_ = 0;
    std::size_t index_ = 0;
};

} // namespace velmora
