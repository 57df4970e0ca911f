/*
 * Converts a course point between the store's CoursePointValues, the keyed archive and JSON. Two
 * field tables built from one template, detail::coursePointFields, drive every conversion: one
 * table for this struct and one for the store's value type. Copying to and from values pairs
 * entries of the two tables, while archiving and JSON use only this struct's table.
 */
#include "VelmoraKit/records/CoursePointData.hpp"

#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/records/detail/PointFieldCoding.hpp"

namespace velmora {

namespace {
// Both tables come from the same template, so a change there reaches the store copy and the
// archive form together.
constexpr auto kFields = detail::coursePointFields<CoursePointData>();
constexpr auto kValueFields = detail::coursePointFields<CoursePointValues>();
} // namespace

CoursePointData CoursePointData::fromCoursePoint(const CoursePoint& point) {
    return fromValues(point.values());
}

CoursePointData CoursePointData::fromValues(const CoursePointValues& values) {
    CoursePointData data;
    detail::copyFields(kFields, kValueFields, data, values);
    return data;
}

CoursePointValues CoursePointData::values() const {
    CoursePointValues values;
    detail::copyFields(kValueFields, kFields, values, *this);
    return values;
}

void CoursePointData::writeToCoursePoint(CoursePoint& point, const std::shared_ptr<Track>& track) const {
    point.setValues(values());
    point.setTrack(track);
}

void CoursePointData::encodeWithCoder(KeyedArchiver& coder) const {
    detail::encodePointFields(kFields, *this, coder);
}

// This path never returns nullopt; whatever the field decoder leaves in the record is returned.
std::optional<CoursePointData> CoursePointData::initWithCoder(KeyedUnarchiver& coder) {
    CoursePointData data;
    detail::decodePointFields(kFields, data, coder);
    return data;
}

nlohmann::json CoursePointData::toJSON() const { return detail::pointFieldsToJSON(kFields, *this); }

Result<CoursePointData> CoursePointData::fromJSON(const nlohmann::json& json) {
    CoursePointData data;
    // The label "course point" goes to the field reader for its messages; on a failing status its
    // error is returned and the partly filled record is dropped.
    if (auto status = detail::pointFieldsFromJSON(kFields, data, json, "course point"); !status)
        return status.error();
    return data;
}

} // namespace velmora
