#pragma once

#include <optional>

namespace velmora::data {

// The measured values every uploaded or downloaded point carries (metres, metres per second,
// degrees, seconds), shared by the position and course-point records.
struct PointMeasures {
    std::optional<double> altitude, averageSpeed, course, distance, glideRatio, headingAccuracy, heartRate,
        horizontalAccuracy, latitude, longitude, magneticHeading, speed, timeElapsed, trueHeading,
        verticalAccuracy;

    template <class V> void measureFields(V& v) {
        v("altitude", altitude);
        v("averageSpeed", averageSpeed);
        v("course", course);
        v("distance", distance);
        v("glideRatio", glideRatio);
        v("headingAccuracy", headingAccuracy);
        v("heartRate", heartRate);
        v("horizontalAccuracy", horizontalAccuracy);
        v("latitude", latitude);
        v("longitude", longitude);
        v("magneticHeading", magneticHeading);
        v("speed", speed);
        v("timeElapsed", timeElapsed);
        v("trueHeading", trueHeading);
        v("verticalAccuracy", verticalAccuracy);
    }
};

} // namespace velmora::data
