#pragma once

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "Velmora/analysis/TrackAnalysis.hpp"
#include "Velmora/analysis/TrackCheck.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class CloudUploader;
class Track;

// Opening a stored track for its detail: the track check (repairs of elapsed times and of the
// track's time, saved and queued for upload), then the statistics and chart series, all in one
// pass over the points streamed from the store in date order.
class TrackDetailLoader {
  public:
    struct Loaded {
        TrackCheck check;
        // `computed` is false for a track without course points.
        TrackAnalysis analysis;
        std::int64_t coursePointCount = 0;
        // Why the points could not be read (the analysis is then uncomputed).
        std::optional<Error> readError;
    };

    // Runs on the thread of the track's context. A corrected track is saved and handed to `cloud`
    // with its sub-entities and their files (null: nothing is queued). A failed read is logged,
    // leaves the analysis uncomputed and comes back in `readError`; a failed save is logged, nothing is
    // queued, and the analysis still uses the repaired values.
    // `observe` (when set) sees every point right after the analysis took it, in the same order,
    // for a caller that needs the positions beside the series (the map under a chart).
    static Loaded loadTrack(const std::shared_ptr<Track>& track, const std::shared_ptr<CloudUploader>& cloud,
                            const std::function<void(const CoursePointValues&)>& observe = {});
};

} // namespace velmora
