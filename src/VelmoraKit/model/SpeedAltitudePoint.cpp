/*
 * Copies a point's stored values into a plain SpeedAltitudePointValues and back; setValues writes
 * every field except objectID.
 */
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"

namespace velmora {

SpeedAltitudePointValues SpeedAltitudePoint::values() const {
    return SpeedAltitudePointValues{objectID(), date(), speed(), altitude()};
}

void SpeedAltitudePoint::setValues(const SpeedAltitudePointValues& v) {
    setDate(v.date);
    setSpeed(v.speed);
    setAltitude(v.altitude);
}

} // namespace velmora
