#pragma once

#include "Velmora/recording/LocationFix.hpp"

#include <deque>

namespace velmora {

// A moving window of the last 30 fixes whose mean accuracies let the filters adapt to the
// reception of the moment. Accuracies are summed as delivered, negative (invalid) ones included.
class AccuracyTrack {
  public:
    static constexpr std::size_t kWindow = 30;

    void addLocation(const LocationFix& fix);

    double averageHorizontalAccuracy() const { return averageHorizontalAccuracy_; }
    double averageVerticalAccuracy() const { return averageVerticalAccuracy_; }
    const std::deque<LocationFix>& locations() const { return locations_; }

  private:
    double averageHorizontalAccuracy_ = 0.0;
    double averageVerticalAccuracy_ = 0.0;
    std::deque<LocationFix> locations_;
    double horizontalSum_ = 0.0;
    double verticalSum_ = 0.0;
};

} // namespace velmora
