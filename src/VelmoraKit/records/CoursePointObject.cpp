/*
 * Wraps a CoursePointData under the track archive's class name. Each factory and the decoder build
 * the data record first and copy it into the wrapper, so both types share one field layout and one
 * conversion path.
 */
#include "VelmoraKit/records/CoursePointObject.hpp"

#include "VelmoraKit/model/CoursePoint.hpp"

namespace velmora {

CoursePointObject CoursePointObject::initWithCoursePoint(const CoursePoint& point) {
    return CoursePointObject(CoursePointData::fromCoursePoint(point));
}

CoursePointObject CoursePointObject::initWithValues(const CoursePointValues& values) {
    return CoursePointObject(CoursePointData::fromValues(values));
}

std::optional<CoursePointObject> CoursePointObject::initWithCoder(KeyedUnarchiver& coder) {
    auto fields = CoursePointData::initWithCoder(coder);
    if (!fields) return std::nullopt;
    return CoursePointObject(*fields);
}

} // namespace velmora
