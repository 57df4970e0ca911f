/*
 * Copies a course point's stored attributes into a plain CoursePointValues snapshot and writes
 * such a snapshot back, so callers can work on a point's values detached from the stored object.
 */
#include "VelmoraKit/model/CoursePoint.hpp"

namespace velmora {

// The snapshot also carries objectID, so it can be traced back to the stored point it came from.
CoursePointValues CoursePoint::values() const {
    CoursePointValues v;
    v.objectID = objectID();
    v.date = date();
    v.latitude = latitude();
    v.longitude = longitude();
    v.altitude = altitude();
    v.horizontalAccuracy = horizontalAccuracy();
    v.verticalAccuracy = verticalAccuracy();
    v.speed = speed();
    v.averageSpeed = averageSpeed();
    v.course = course();
    v.trueHeading = trueHeading();
    v.magneticHeading = magneticHeading();
    v.headingAccuracy = headingAccuracy();
    v.timeElapsed = timeElapsed();
    v.distance = distance();
    v.glideRatio = glideRatio();
    v.heartRate = heartRate();
    return v;
}

// objectID is not written back. Applying a snapshot to another point changes only that point's
// attribute values, never which object it is.
void CoursePoint::setValues(const CoursePointValues& v) {
    setDate(v.date);
    setLatitude(v.latitude);
    setLongitude(v.longitude);
    setAltitude(v.altitude);
    setHorizontalAccuracy(v.horizontalAccuracy);
    setVerticalAccuracy(v.verticalAccuracy);
    setSpeed(v.speed);
    setAverageSpeed(v.averageSpeed);
    setCourse(v.course);
    setTrueHeading(v.trueHeading);
    setMagneticHeading(v.magneticHeading);
    setHeadingAccuracy(v.headingAccuracy);
    setTimeElapsed(v.timeElapsed);
    setDistance(v.distance);
    setGlideRatio(v.glideRatio);
    setHeartRate(v.heartRate);
}

} // namespace velmora
