#pragma once

#include "Platform/Date.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// One chart series: the y values with their x values (seconds or metres), and the running
// minimum, maximum, sum and average so that a chart scales itself without a second pass.
class ChartArray {
  public:
    // Appends a y value. The first value appended since creation or `resetArray` becomes the
    // minimum whatever the minimum was; later values replace it when smaller.
    void appendArrayWithDouble(double value);
    // Appends a y value; the minimum is replaced when absent or greater (no first-value rule).
    void appendArray(double value);
    // Appends an x value; an absent one is stored as 0.
    void addTime(std::optional<double> time);
    void addDate(Date date);
    // Empties the lists and forgets minimum, maximum, sum and the first-value mark. The average
    // and last value are left as they were.
    void resetArray();

    double minValueOrZero() const { return minValue.value_or(0.0); }
    double maxValueOrZero() const { return maxValue.value_or(0.0); }

    std::vector<double> dataArray;
    std::vector<double> timeArray;
    std::vector<Date> dateArray;
    std::optional<double> minValue;
    std::optional<double> maxValue;
    double sumValue = 0;
    double avgValue = 0;
    double lastValue = 0;
    bool firstNumberRecorded = false;

  private:
    void addToSum(double value);
};

} // namespace velmora
