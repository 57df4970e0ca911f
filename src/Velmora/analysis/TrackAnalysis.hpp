#pragma once

#include "Velmora/analysis/ChartDataDisplayObject.hpp"
#include "Velmora/analysis/StatsModel.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The one pass over an opened track's course points (ascending date) that feeds the statistics
// and builds the speed, altitude and heart-rate chart series and the per-point colour values of
// the track line. Points can be streamed: begin, add each point, finish.
class TrackAnalysis {
  public:
    // The three series with their keys and titles, empty.
    TrackAnalysis();

    // Reads "trackGraphAxis" (1: distance axis) and "trackMapColor" (0 none, 2 altitude, other
    // average speed) once. `coursePointCount` is the number of points that will be added (it
    // chooses the smoothing window); `startDistance` the first point's distance, the origin of
    // the distance axis.
    void begin(const CoursePointValues& first, std::int64_t coursePointCount, double startDistance);
    // On a distance axis a point without a distance has no place: it feeds the statistics and
    // the colour values, not the series.
    void add(const CoursePointValues& point);
    // Finalises the statistics with the last point and the track's totals (absent values read 0),
    // decides pace or speed from "speed" (0 automatic: pace below 10 mph on average, 1 pace,
    // 2 speed), and marks the chart as having no data when all altitudes and all average speeds
    // sum to 0. Without `begin` (a track without points) only the series are labelled and marked:
    // no statistics are computed.
    void finish(const CoursePointValues& last, std::optional<double> trackDistance,
                std::optional<double> trackTime);

    // The whole pass over sorted points; without points no statistics are computed (`computed`
    // false), and the series are empty but labelled.
    static TrackAnalysis analyse(std::span<const CoursePointValues> sortedPoints, double startDistance,
                                 std::optional<double> trackDistance, std::optional<double> trackTime);

    // The key the speed series' value axis is converted with: "pace" or "speed".
    std::string speedAxisKey() const { return paceDisplay ? "pace" : "speed"; }

    StatsModel stats;
    ChartDataDisplayObject speedChart;
    ChartDataDisplayObject altitudeChart;
    ChartDataDisplayObject heartRateChart;
    std::vector<double> colorValues;
    double startDistance = 0;
    bool distanceAxis = false;
    bool paceDisplay = false;
    bool noChartData = false;
    bool computed = false;

  private:
    void readChartSettings();

    std::int64_t mapColor_ = 0;
    std::optional<Date> firstDate_;
    double firstAltitude_ = 0;
};

} // namespace velmora
