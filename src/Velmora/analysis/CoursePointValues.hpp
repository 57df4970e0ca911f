#pragma once

#include "Platform/Date.hpp"

#include <optional>
#include <span>
#include <vector>

namespace velmora {

// The values of one stored course point that the track analysis reads, copied out of the store
// so that statistics, splits and chart series are computed on plain numbers. Every field may be
// absent, as in the store; readers default an absent number to 0 where they need one.
struct CoursePointValues {
    std::optional<Date> date;
    std::optional<double> latitude;           // degrees
    std::optional<double> longitude;          // degrees
    std::optional<double> altitude;           // metres
    std::optional<double> horizontalAccuracy; // metres
    std::optional<double> verticalAccuracy;   // metres
    std::optional<double> speed;              // metres per second, as measured at the fix
    std::optional<double> averageSpeed;       // metres per second, running average at the fix
    std::optional<double> course;             // degrees
    std::optional<double> timeElapsed;        // seconds of recording time up to the fix
    std::optional<double> distance;           // metres travelled up to the fix
    std::optional<double> heartRate;          // beats per minute
};

// Sorts course points by date, ascending; a point without a date counts as dated `now` (the
// moment of sorting). Points of equal date keep their relative order.
void sortCoursePointsByDate(std::vector<CoursePointValues> &points, Date now);

} // namespace velmora
