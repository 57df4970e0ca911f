/*
 * Converts between stored course point values and the track editor's samples, and trims samples to
 * an elapsed-time window. Absent stored numbers become 0, while absent accuracies, speed and
 * course become -1. createCoursePoint turns each negative one of those back into an absent value,
 * so a round trip keeps them absent.
 */
#include "Velmora/analysis/DataPoint.hpp"

namespace velmora {

DataPoint DataPoint::initWithCoursePoint(const CoursePointValues& p) {
    DataPoint d;
    d.date = p.date;
    d.timeElapsed = p.timeElapsed.value_or(0.0);
    d.distance = p.distance.value_or(0.0);
    d.altitude = p.altitude.value_or(0.0);
    d.averageSpeed = p.averageSpeed.value_or(0.0);
    d.location.latitude = p.latitude.value_or(0.0);
    d.location.longitude = p.longitude.value_or(0.0);
    // The location's altitude copies the altitude just read, so both start equal.
    d.location.altitude = d.altitude;
    d.location.horizontalAccuracy = p.horizontalAccuracy.value_or(-1.0);
    d.location.verticalAccuracy = p.verticalAccuracy.value_or(-1.0);
    d.location.speed = p.speed.value_or(-1.0);
    d.location.course = p.course.value_or(-1.0);
    d.location.timestamp = p.date;
    return d;
}

DataPoint DataPoint::initWithSpeedAltitudePoint(const SpeedAltitudePointValues& sample,
                                                const CoursePointValues& coursePoint) {
    DataPoint d = initWithCoursePoint(coursePoint);
    // Date, altitude and average speed come from the sample and override the course point's. The
    // location, including its altitude and timestamp, stays the course point's.
    d.date = sample.date;
    d.altitude = sample.altitude.value_or(0.0);
    d.averageSpeed = sample.speed.value_or(0.0);
    return d;
}

CoursePointValues DataPoint::createCoursePoint(double timeShift) const {
    CoursePointValues p;
    // An absent date stays absent rather than being shifted.
    if (date) p.date = date->dateByAddingTimeInterval(timeShift);
    p.latitude = location.latitude;
    p.longitude = location.longitude;
    p.altitude = altitude;
    // Invalid platform values stay absent in the store rather than becoming -1.
    if (location.horizontalAccuracy >= 0) p.horizontalAccuracy = location.horizontalAccuracy;
    if (location.verticalAccuracy >= 0) p.verticalAccuracy = location.verticalAccuracy;
    if (location.speed >= 0) p.speed = location.speed;
    if (location.course >= 0) p.course = location.course;
    p.averageSpeed = averageSpeed;
    p.timeElapsed = timeElapsed;
    p.distance = distance;
    return p;
}

std::vector<DataPoint> filterDataPoints(std::span<const DataPoint> points, double startTime, double endTime) {
    std::vector<DataPoint> kept;
    for (const auto& point : points)
        if (point.timeElapsed > startTime && point.timeElapsed < endTime) kept.push_back(point);
    return kept;
}

} // namespace velmora
