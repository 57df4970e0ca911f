/*
 * Sorts course points by date with std::stable_sort. One `now` stands in for every absent date, so
 * all undated points share that date and keep their input order among themselves.
 */
#include "Velmora/analysis/CoursePointOrder.hpp"

#include <algorithm>

namespace velmora {

void sortCoursePointsByDate(std::vector<CoursePointValues>& points, Date now) {
    std::stable_sort(points.begin(), points.end(),
                     [now](const CoursePointValues& a, const CoursePointValues& b) {
                         return a.date.value_or(now) < b.date.value_or(now);
                     });
}

} // namespace velmora
