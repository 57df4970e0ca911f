#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/model/ObjectID.hpp"

#include <optional>

namespace velmora {

// The values of one stored CoursePoint without the weight of a stored object: what streaming
// reads hand out, one at a time, for tracks of millions of points. Absent stays absent.
struct CoursePointValues {
    ObjectID objectID;
    std::optional<Date> date;
    std::optional<double> latitude;           // degrees
    std::optional<double> longitude;          // degrees
    std::optional<double> altitude;           // metres
    std::optional<double> horizontalAccuracy; // metres
    std::optional<double> verticalAccuracy;   // metres
    std::optional<double> speed;              // metres per second
    std::optional<double> averageSpeed;       // metres per second
    std::optional<double> course;             // degrees from true north
    std::optional<double> trueHeading;        // degrees
    std::optional<double> magneticHeading;    // degrees
    std::optional<double> headingAccuracy;    // degrees
    std::optional<double> timeElapsed;        // seconds
    std::optional<double> distance;           // metres travelled up to this fix
    std::optional<double> glideRatio;
    std::optional<double> heartRate; // beats per minute

    friend bool operator==(const CoursePointValues&, const CoursePointValues&) = default;
};

// The values of one stored SpeedAltitudePoint.
struct SpeedAltitudePointValues {
    ObjectID objectID;
    std::optional<Date> date;
    std::optional<double> speed;    // metres per second
    std::optional<double> altitude; // metres

    friend bool operator==(const SpeedAltitudePointValues&, const SpeedAltitudePointValues&) = default;
};

} // namespace velmora
