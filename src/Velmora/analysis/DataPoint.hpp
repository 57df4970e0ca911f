#pragma once

#include "VelmoraKit/model/PointValues.hpp"

#include <optional>
#include <span>
#include <vector>

namespace velmora {

// One sample of a track being edited: the track editor trims tracks by elapsed time and writes
// the kept samples back as course points.
struct DataPoint {
    // The position fix of the sample, as the platform delivered it.
    struct Location {
        double latitude = 0;            // degrees
        double longitude = 0;           // degrees
        double altitude = 0;            // metres
        double horizontalAccuracy = -1; // metres; negative: invalid
        double verticalAccuracy = -1;   // metres; negative: invalid
        double speed = -1;              // metres per second; negative: invalid
        double course = -1;             // degrees; negative: invalid
        std::optional<Date> timestamp;
        friend bool operator==(const Location&, const Location&) = default;
    };

    std::optional<Date> date;
    double timeElapsed = 0; // seconds
    double distance = 0;    // metres
    Location location;
    double altitude = 0;     // metres
    double averageSpeed = 0; // metres per second

    // From a stored course point; absent numbers read 0, absent accuracies, speed and course
    // read as invalid (-1) in the location.
    static DataPoint initWithCoursePoint(const CoursePointValues& point);
    // From a sample of the speed and altitude series (its date, altitude and speed, which becomes
    // the average speed) with the course point nearest to it (elapsed time, distance, location).
    static DataPoint initWithSpeedAltitudePoint(const SpeedAltitudePointValues& sample,
                                                const CoursePointValues& coursePoint);
    // Back to course point values with the date moved by `timeShift` seconds.
    CoursePointValues createCoursePoint(double timeShift) const;
};

// The points whose timeElapsed lies strictly between `startTime` and `endTime` (seconds), in the
// order given.
std::vector<DataPoint> filterDataPoints(std::span<const DataPoint> points, double startTime, double endTime);

} // namespace velmora
