/*
 * Keeps a chart series and its running statistics up to date as values arrive. Each append method
 * settles the minimum by its own rule, then both share addToSum for the maximum, sum and average.
 */
#include "Velmora/analysis/ChartArray.hpp"

namespace velmora {

void ChartArray::addToSum(double value) {
    dataArray.push_back(value);
    if (!maxValue || *maxValue < value) maxValue = value;
    sumValue += value;
    // The average is recomputed from the running sum on every append, so it stays current without
    // a pass over dataArray.
    avgValue = sumValue / static_cast<double>(dataArray.size());
}

void ChartArray::appendArrayWithDouble(double value) {
    if (!firstNumberRecorded) {
        minValue = value;
        firstNumberRecorded = true;
    } else if (value < minValue.value_or(0.0)) {
        minValue = value;
    }
    addToSum(value);
}

void ChartArray::appendArray(double value) {
    if (!minValue || *minValue > value) minValue = value;
    addToSum(value);
}

void ChartArray::addTime(std::optional<double> time) { timeArray.push_back(time.value_or(0.0)); }

void ChartArray::addDate(Date date) { dateArray.push_back(date); }

void ChartArray::resetArray() {
    dataArray.clear();
    timeArray.clear();
    dateArray.clear();
    minValue.reset();
    maxValue.reset();
    sumValue = 0;
    firstNumberRecorded = false;
}

} // namespace velmora
