#pragma once

#include "Platform/Result.hpp"
#include "Velmora/analysis/TrackSplit.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class Track;

// Builds the splits of a track from its course points, fed in ascending date order. Each split
// closes at the first point whose distance lies beyond the next boundary S × (k + 1) (k splits
// so far), and the next split opens at that same point; a remainder shorter than S is dropped.
class TrackSplitsBuilder {
  public:
    // `splitDistance` S in metres; `now` stands in for the moment a split is constructed.
    TrackSplitsBuilder(double splitDistance, Date now) : splitDistance_(splitDistance), now_(now) {}

    // Points without a distance take no part.
    void add(const CoursePointValues& point);
    // The completed splits; the open one is dropped.
    std::vector<TrackSplit> finish();

  private:
    double splitDistance_;
    Date now_;
    std::vector<TrackSplit> splits_;
    std::optional<TrackSplit> open_;
};

// Splits of stored tracks by the split distance setting ("trackSplitDistance", metres). Nothing
// is stored: the list is rebuilt on every request.
class TrackSplitsHelper {
  public:
    // Called exactly once, on every path: the splits, or none and the reason they could not be read.
    using Completion = std::function<void(std::vector<TrackSplit>, std::optional<Error>)>;
    using ContextFactory = std::function<std::shared_ptr<ManagedObjectContext>()>;

    // Returns at once. Without a track the completion runs at once, on the caller's thread, with
    // no splits. Otherwise the splits are computed in a new background context (by default one
    // over the store of the track's context) and the completion runs on that context's queue.
    // The points pass through the track check first (CheckedPointStream), as when the track is
    // opened; the repairs are not saved here.
    // When the track cannot be read there (not saved yet, deleted meanwhile, the store closed),
    // the failure is logged and the completion is not called.
    static void splitsForTrack(const std::shared_ptr<Track>& track, Completion completion,
                               ContextFactory makeBackgroundContext = {});
    // The splits of course points already sorted by date (and checked), for split distance S
    // (metres).
    static std::vector<TrackSplit> splitsForCoursePoints(std::span<const CoursePointValues> sortedPoints,
                                                         double splitDistance, Date now);
    // The split distance setting as the computation reads it: a double, absent reads 0.
    static double splitDistance();
};

} // namespace velmora
