#pragma once

#include "Platform/Date.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class RunLoop;
class Track;

// The totals of one track that the summary reads.
struct TrackSummaryEntry {
    std::optional<Date> date;
    std::optional<double> distance; // metres
    std::optional<double> time;     // seconds
};

// The summary over several tracks: date range, count, total and average time and distance, and
// the average of the tracks' speeds (tracks without a finite speed left out).
struct TrackSummary {
    struct Row {
        std::string title;
        std::string value;
    };

    std::int64_t trackCount = 0;
    double totalTime = 0;     // seconds
    double totalDistance = 0; // metres
    double speedSum = 0;      // metres per second, over the counted tracks
    std::int64_t skippedTracks = 0;
    // speedSum over the counted tracks; absent when no track has a finite speed.
    std::optional<double> averageSpeed;
    // "Dates", "Track Count", "Total Time", "Average Time", "Total Distance", "Average Distance",
    // "Average Speed", in this order; no rows for an empty list.
    std::vector<Row> rows;

    using DateFormatter = std::function<std::string(Date)>;
    // The tracks in the user's order; the first and last give the date range. Dates are written
    // with `formatDate` (default: the calendar day "yyyy-MM-dd" in UTC).
    static TrackSummary compute(std::span<const TrackSummaryEntry> tracks,
                                const DateFormatter& formatDate = {});

    using Completion = std::function<void(TrackSummary)>;
    using ContextFactory = std::function<std::shared_ptr<ManagedObjectContext>()>;
    // Computes the summary of stored tracks in a background context (by default a new one over
    // the store of the first track's context) and hands it to `completion` on `mainLoop`. Tracks
    // that can no longer be read there are left out (and logged).
    static void summaryForTracks(const std::vector<std::shared_ptr<Track>>& tracks, Completion completion,
                                 std::shared_ptr<RunLoop> mainLoop,
                                 const ContextFactory& makeBackgroundContext = {},
                                 DateFormatter formatDate = {});
};

} // namespace velmora
