#include "Velmora/analysis/CheckedPointStream.hpp"

namespace velmora {

void CheckedPointStream::add(const CoursePointValues& point) {
    if (count_ == 0) firstElapsed_ = point.timeElapsed.value_or(0.0);
    ++count_;
    lastElapsed_ = point.timeElapsed.value_or(0.0);
    if (leadingDone_) {
        sink_(point);
        return;
    }
    if (leading_.empty()) leading_.reserve(TrackCheck::kLeadingPointCount);
    leading_.push_back(point);
    if (leading_.size() == TrackCheck::kLeadingPointCount) flushLeading();
}

void CheckedPointStream::flushLeading() {
    leadingDone_ = true;
    if (leading_.empty()) return;
    check_.repairLeadingPoints(leading_, now_);
    for (const auto& point : leading_)
        sink_(point);
}

void CheckedPointStream::finish(double trackTime) {
    if (!leadingDone_) flushLeading();
    if (count_ == 0) return;
    // The last point is never among the repaired ones, so the value streamed is the one noted.
    check_.checkTrackTime(firstElapsed_, lastElapsed_, trackTime);
}

} // namespace velmora
