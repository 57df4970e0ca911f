/*
 * Pushes first and then evicts the oldest fix once the deque exceeds kWindow, keeping running sums
 * so each mean needs no loop; the 31st fix removes the first fix's accuracies from both sums.
 */
#include "Velmora/recording/AccuracyTrack.hpp"

namespace velmora {

void AccuracyTrack::addLocation(const LocationFix& fix) {
    locations_.push_back(fix);
    if (locations_.size() > kWindow) {
        horizontalSum_ -= locations_.front().horizontalAccuracy;
        verticalSum_ -= locations_.front().verticalAccuracy;
        locations_.pop_front();
    }
    horizontalSum_ += fix.horizontalAccuracy;
    verticalSum_ += fix.verticalAccuracy;
    const auto count = static_cast<double>(locations_.size());
    averageHorizontalAccuracy_ = horizontalSum_ / count;
    averageVerticalAccuracy_ = verticalSum_ / count;
}

} // namespace velmora
