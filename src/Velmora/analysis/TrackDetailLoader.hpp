#pragma once

#include "Platform/Date.hpp"
#include "Velmora/analysis/TrackAnalysis.hpp"
#include "Velmora/analysis/TrackCheck.hpp"

#include <functional>
#include <memory>

namespace velmora {

class Track;

// Opening a stored track for its detail: the track check (repairs of elapsed times and of the
// track's time, saved and queued for upload), then the statistics and chart series, all in one
// pass over the points streamed from the store in date order.
class TrackDetailLoader {
  public:
    // What the cloud synchronisation is handed for a corrected track (the track with its
    // sub-entities and file assets). Until it installs its queue, nothing is queued.
    using UploadQueue = std::function<void(const std::shared_ptr<Track> &)>;
    static void setUploadQueue(UploadQueue queue);

    struct Loaded {
        TrackCheck check;
        // `computed` is false for a track without course points.
        TrackAnalysis analysis;
        std::int64_t coursePointCount = 0;
    };

    // Runs on the thread of the track's context. A failed read is logged and leaves the analysis
    // uncomputed; a failed save is logged and the analysis still uses the repaired values.
    static Loaded loadTrack(const std::shared_ptr<Track> &track);
};

} // namespace velmora
