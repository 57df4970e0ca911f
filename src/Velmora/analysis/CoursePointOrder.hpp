#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <vector>

namespace velmora {

// Sorts course points by date, ascending, the order every computation over a track takes; a point
// without a date counts as dated `now` (the moment of sorting). Points of equal date keep their
// relative order.
void sortCoursePointsByDate(std::vector<CoursePointValues>& points, Date now);

} // namespace velmora
