/*
 * Factories that wrap a SpeedAltitudePointData into the archive member object, from a stored
 * point, from plain values or from a keyed archive.
 */
#include "VelmoraKit/records/SpeedAltitudePointsObject.hpp"

#include "VelmoraKit/model/SpeedAltitudePoint.hpp"

namespace velmora {

SpeedAltitudePointsObject
SpeedAltitudePointsObject::initWithSpeedAltitudePoint(const SpeedAltitudePoint& point) {
    return SpeedAltitudePointsObject(SpeedAltitudePointData::fromSpeedAltitudePoint(point));
}

SpeedAltitudePointsObject SpeedAltitudePointsObject::initWithValues(const SpeedAltitudePointValues& values) {
    return SpeedAltitudePointsObject(SpeedAltitudePointData::fromValues(values));
}

std::optional<SpeedAltitudePointsObject> SpeedAltitudePointsObject::initWithCoder(KeyedUnarchiver& coder) {
    auto fields = SpeedAltitudePointData::initWithCoder(coder);
    // Nothing comes back only when the data record's own decode gives nothing.
    if (!fields) return std::nullopt;
    return SpeedAltitudePointsObject(*fields);
}

} // namespace velmora
