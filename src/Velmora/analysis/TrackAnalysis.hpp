#pragma once

#include "Velmora/analysis/ChartDataDisplayObject.hpp"
#include "Velmora/analysis/CoursePointValues.hpp"
#include "Velmora/analysis/StatsModel.hpp"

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
    // Reads "trackGraphAxis" (1: distance axis), "trackMapColor" (0 none, 2 altitude, other
    // average speed) and "speed" (0 automatic, 1 pace, 2 speed) once. `startDistance` is the
    // first point's distance (the origin of the distance axis); `trackDistance` and `trackTime`
    // are the track's totals, which decide pace or speed in the automatic mode.
    void begin(const CoursePointValues &first, const CoursePointValues &last, std::int64_t coursePointCount,
               double startDistance, std::optional<double> trackDistance, std::optional<double> trackTime);
    void add(const CoursePointValues &point);
    // Finalises the statistics with the track's totals (absent values read 0) and marks the
    // chart as having no data when all altitudes and all average speeds sum to 0.
    void finish(std::optional<double> trackDistance, std::optional<double> trackTime);

    // The whole pass over sorted points; without points nothing is computed (`computed` false).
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
    std::int64_t mapColor_ = 0;
    std::optional<Date> firstDate_;
};

} // namespace velmora
