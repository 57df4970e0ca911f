#pragma once

#include "VelmoraKit/records/CoursePointData.hpp"

#include <optional>
#include <string_view>

namespace velmora {

class CoursePoint;

// A course point as a member of the track archive: the same sixteen fields and keys as
// CoursePointData under its own class name, fixed once made.
class CoursePointObject {
  public:
    static constexpr std::string_view kArchiveClassName = "CoursePointObject";

    CoursePointObject() = default;
    explicit CoursePointObject(const CoursePointData& fields) : fields_(fields) {}

    static CoursePointObject initWithCoursePoint(const CoursePoint& point);
    static CoursePointObject initWithValues(const CoursePointValues& values);

    // The sixteen values (absent stays absent).
    const CoursePointData& fields() const { return fields_; }
    CoursePointValues values() const { return fields_.values(); }

    void encodeWithCoder(KeyedArchiver& coder) const { fields_.encodeWithCoder(coder); }
    static std::optional<CoursePointObject> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const CoursePointObject&, const CoursePointObject&) = default;

  private:
    CoursePointData fields_;
};

} // namespace velmora
