/*
 * Converts a speed and altitude sample between the store's value struct, this record, keyed
 * archives and JSON. Two field tables come from the same template: one over this record and one
 * over SpeedAltitudePointValues. copyFields uses them to move each field across in either
 * direction. The record's table alone drives archive and JSON coding.
 */
#include "VelmoraKit/records/SpeedAltitudePointData.hpp"

#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/records/detail/PointFieldCoding.hpp"

namespace velmora {

namespace {
// Both tables come from one template, so they describe the same fields for copyFields in both
// directions.
constexpr auto kFields = detail::speedAltitudePointFields<SpeedAltitudePointData>();
constexpr auto kValueFields = detail::speedAltitudePointFields<SpeedAltitudePointValues>();
} // namespace

SpeedAltitudePointData SpeedAltitudePointData::fromSpeedAltitudePoint(const SpeedAltitudePoint& point) {
    // Goes through the point's value struct, so a stored point and plain values give the same
    // record.
    return fromValues(point.values());
}

SpeedAltitudePointData SpeedAltitudePointData::fromValues(const SpeedAltitudePointValues& values) {
    SpeedAltitudePointData data;
    detail::copyFields(kFields, kValueFields, data, values);
    return data;
}

SpeedAltitudePointValues SpeedAltitudePointData::values() const {
    SpeedAltitudePointValues values;
    detail::copyFields(kValueFields, kFields, values, *this);
    return values;
}

void SpeedAltitudePointData::writeToSpeedAltitudePoint(SpeedAltitudePoint& point,
                                                       const std::shared_ptr<Track>& track) const {
    point.setValues(values());
    point.setTrack(track);
}

void SpeedAltitudePointData::encodeWithCoder(KeyedArchiver& coder) const {
    detail::encodePointFields(kFields, *this, coder);
}

std::optional<SpeedAltitudePointData> SpeedAltitudePointData::initWithCoder(KeyedUnarchiver& coder) {
    SpeedAltitudePointData data;
    // A record is returned whatever the archive held; how a bad key is reported is left to
    // decodePointFields and the coder.
    detail::decodePointFields(kFields, data, coder);
    return data;
}

nlohmann::json SpeedAltitudePointData::toJSON() const { return detail::pointFieldsToJSON(kFields, *this); }

Result<SpeedAltitudePointData> SpeedAltitudePointData::fromJSON(const nlohmann::json& json) {
    SpeedAltitudePointData data;
    // A JSON error is returned as the result, labelled with this kind of point.
    if (auto status = detail::pointFieldsFromJSON(kFields, data, json, "speed and altitude point"); !status)
        return status.error();
    return data;
}

} // namespace velmora
