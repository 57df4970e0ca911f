#pragma once

#include "Velmora/analysis/CoursePointValues.hpp"
#include "Velmora/analysis/TrackSplit.hpp"

#include <optional>
#include <span>
#include <vector>

namespace velmora {

// Builds the splits of a track from its course points, fed in ascending date order. Each split
// closes at the first point whose distance lies beyond the next boundary S × (k + 1) (k splits
// so far), and the next split opens at that same point; a remainder shorter than S is dropped.
class TrackSplitsBuilder {
  public:
    // `splitDistance` S in metres; `now` stands in for the moment a split is constructed.
    TrackSplitsBuilder(double splitDistance, Date now) : splitDistance_(splitDistance), now_(now) {}

    // Points without a distance take no part.
    void add(const CoursePointValues &point);
    // The completed splits; the open one is dropped.
    std::vector<TrackSplit> finish();

  private:
    double splitDistance_;
    Date now_;
    std::vector<TrackSplit> splits_;
    std::optional<TrackSplit> open_;
};

// Splits of stored tracks by the split distance setting ("trackSplitDistance", metres).
class TrackSplitsHelper {
  public:
    // The splits of course points already sorted by date, for split distance S (metres).
    static std::vector<TrackSplit> splitsForCoursePoints(std::span<const CoursePointValues> sortedPoints,
                                                         double splitDistance, Date now);
    // The split distance setting as the computation reads it: a double, absent reads 0.
    static double splitDistance();
};

} // namespace velmora
