#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <optional>

namespace velmora {

// One completed stretch of a track of the split distance.
struct TrackSplit {
    // A position of latitude and longitude only, degrees.
    struct Location {
        double latitude = 0;
        double longitude = 0;
        friend bool operator==(const Location&, const Location&) = default;
    };

    double time = 0;             // seconds: end point's timeElapsed − startTimeElapsed
    double timeElapsed = 0;      // seconds of recording time at the end point
    double startTimeElapsed = 0; // seconds of recording time at the start point
    double distance = 0;         // metres travelled up to the end point (cumulative, not the split's length)
    double speed = 0;            // metres per second: split distance / time
    double altitudeAscent = 0;   // declared, not computed
    double altitudeDescent = 0;  // declared, not computed
    Date startDate;
    Date endDate;
    std::optional<Location> startLocation; // absent: the empty location
    std::optional<Location> endLocation;

    // Every number 0, both dates `now` (the moment of construction), both locations empty.
    explicit TrackSplit(Date now) : startDate(now), endDate(now) {}
    // A split starting at `point`: its elapsed time (0 when absent), date (`now` when absent) and
    // position (when it has both coordinates).
    static TrackSplit fromCoursePoint(const CoursePointValues& point, Date now);
};

} // namespace velmora
