#pragma once

#include "VelmoraKit/model/PointValues.hpp"

#include <cstdint>
#include <deque>
#include <string>

namespace velmora {

// The running statistics of one opened track: smoothed altitude extremes and average, total
// ascent and descent, speed extremes and the average speed, and their display texts. Fed once
// per course point in ascending date order, with constant work per point.
//
//   model.setupModelWithFirstCoursePoint(first, last, count);
//   for (point : points) model.updateStatsWithCoursePoint(point);
//   model.finalizeModelWithDistance(trackDistance, trackTime);
class StatsModel {
  public:
    // Climbs and drops smaller than this accumulate until they reach it in one direction, so
    // that altitude noise of a few metres adds nothing. Metres.
    static constexpr double kAscentThresholdMetres = 6.0;
    // Smoothing window: 20 altitudes for tracks of at least 100 points, otherwise 4.
    static constexpr std::int64_t kLongTrackPointCount = 100;
    static constexpr std::int64_t kLongTrackPeriod = 20;
    static constexpr std::int64_t kShortTrackPeriod = 4;

    void setupModelWithFirstCoursePoint(const CoursePointValues& first, const CoursePointValues& last,
                                        std::int64_t coursePointCount);
    void updateStatsWithCoursePoint(const CoursePointValues& point);
    // `distance` in metres and `time` in seconds are the track's own totals; a time of 0 gives an
    // average speed that is not a finite number, and an empty average speed text.
    void finalizeModelWithDistance(double distance, double time);
    // Turns the numbers into the display texts in the user's units.
    void updateModel();

    std::int64_t period = 0;
    std::deque<double> queue; // the last `period` raw altitudes, oldest first
    double movingAverageSum = 0;
    double movingAverage = 0;
    std::deque<double> rollingAverageAltitudeArray; // the last 3 raw altitudes, newest first
    double averageAltitude = 0;
    bool altitudeInitialized = false;
    double lastMeasuredAltitude = 0;
    double altitudeAscent = 0;
    double altitudeDescent = 0;
    double maxAltitudeNumber = 0;
    double minAltitudeNumber = 0;
    double sumAltitude = 0;
    std::int64_t count = 0;
    double avgAltitude = 0;
    double altitudeDelta = 0;
    double minMaxDelta = 0;
    double minSpeedNumber = 0;
    double maxSpeedNumber = 0;
    double sumSpeed = 0;
    double avgSpeedBase = 0;
    bool pace = false;
    double lastAltitude = 0;

    std::string minAltitude;
    std::string maxAltitude;
    std::string averageAltitudeString;
    std::string altitudeAscentString;
    std::string altitudeDescentString;
    std::string startStopDeltaAltitude;
    std::string minMaxDeltaAltitude;
    std::string minSpeed;
    std::string maxSpeed;
    std::string averageSpeed;
    std::string averageSpeedTitle;
    std::string minSpeedTitle;
    std::string maxSpeedTitle;

  private:
    void updateAscentAndDescent(double altitude);
};

} // namespace velmora
