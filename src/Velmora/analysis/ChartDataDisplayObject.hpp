#pragma once

#include "Velmora/analysis/ChartArray.hpp"

#include <optional>
#include <string>

namespace velmora {

// One chart series with its labels.
struct ChartDataDisplayObject {
    std::string title;
    std::string data1Title;
    std::string data1;
    std::string data2Title;
    std::string data2;
    std::string units;
    // The quantity: "speed", "altitude" or "heartRate" (the value axis also knows "pace").
    std::string key;
    ChartArray chartArray;

    // y with the first-value rule of ChartArray::appendArrayWithDouble, then x.
    void appendArrayWithDouble(double value, std::optional<double> time) {
        chartArray.appendArrayWithDouble(value);
        chartArray.addTime(time);
    }
    // y with the rule of ChartArray::appendArray, then x.
    void appendArrayWithNumber(double value, std::optional<double> time) {
        chartArray.appendArray(value);
        chartArray.addTime(time);
    }
};

} // namespace velmora
