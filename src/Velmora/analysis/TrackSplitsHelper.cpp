#include "Velmora/analysis/TrackSplitsHelper.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

namespace velmora {

void TrackSplitsBuilder::add(const CoursePointValues &point) {
    if (!point.distance) return;
    const double d = *point.distance;
    const double boundary = splitDistance_ * static_cast<double>(splits_.size() + 1);
    // A point exactly on the boundary still belongs to the open split.
    if (d <= boundary) {
        if (!open_) open_ = TrackSplit::fromCoursePoint(point, now_);
        return;
    }
    if (open_) {
        TrackSplit &split = *open_;
        split.distance = d;
        if (point.timeElapsed) {
            split.time = *point.timeElapsed - split.startTimeElapsed;
            split.timeElapsed = *point.timeElapsed;
            // The split's own length is S, whatever the closing point overshoots by.
            split.speed = splitDistance_ / split.time;
        }
        if (point.date) split.endDate = *point.date;
        if (point.latitude && point.longitude)
            split.endLocation = TrackSplit::Location{*point.latitude, *point.longitude};
        splits_.push_back(split);
    }
    // Consecutive splits share their boundary point.
    open_ = TrackSplit::fromCoursePoint(point, now_);
}

std::vector<TrackSplit> TrackSplitsBuilder::finish() {
    open_.reset();
    return std::move(splits_);
}

std::vector<TrackSplit> TrackSplitsHelper::splitsForCoursePoints(std::span<const CoursePointValues> points,
                                                                 double splitDistance, Date now) {
    TrackSplitsBuilder builder(splitDistance, now);
    for (const auto &point : points)
        builder.add(point);
    return builder.finish();
}

double TrackSplitsHelper::splitDistance() {
    return UserDefaults::checkDoubleDefaults(SettingsKey::trackSplitDistance);
}

} // namespace velmora
