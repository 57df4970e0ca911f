#pragma once

#include "VelmoraKit/model/PointValues.hpp"

#include <vector>

namespace velmora::testing {

inline constexpr double kTrackStartSeconds = 1700000000.0;

// Course points one second apart, each with the given altitude (metres).
inline std::vector<CoursePointValues> pointsWithAltitudes(const std::vector<double>& altitudes) {
    std::vector<CoursePointValues> points;
    for (std::size_t i = 0; i < altitudes.size(); ++i) {
        CoursePointValues p;
        p.date = Date::fromTimeIntervalSince1970(kTrackStartSeconds + static_cast<double>(i));
        p.timeElapsed = static_cast<double>(i);
        p.altitude = altitudes[i];
        points.push_back(p);
    }
    return points;
}

// Course points one second apart with the given average speeds (metres per second), at 0 m.
inline std::vector<CoursePointValues> pointsWithAverageSpeeds(const std::vector<double>& speeds) {
    std::vector<CoursePointValues> points(speeds.size());
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        points[i].date = Date::fromTimeIntervalSince1970(kTrackStartSeconds + static_cast<double>(i));
        points[i].timeElapsed = static_cast<double>(i);
        points[i].altitude = 0.0;
        points[i].averageSpeed = speeds[i];
    }
    return points;
}

// A point at `seconds` after the start with cumulative `distance` metres.
inline CoursePointValues pointAt(double seconds, std::optional<double> distance) {
    CoursePointValues p;
    p.date = Date::fromTimeIntervalSince1970(kTrackStartSeconds + seconds);
    p.timeElapsed = seconds;
    p.distance = distance;
    return p;
}

} // namespace velmora::testing
