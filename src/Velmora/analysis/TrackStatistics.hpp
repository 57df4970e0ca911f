#pragma once

#include "Platform/Result.hpp"
#include "Velmora/analysis/TrackAnalysis.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ManagedObject;
class ManagedObjectContext;

// The statistics of a track as the track screen lists them: a title and a text in the user's
// units for each row. Every place that shows a track's statistics (the CLI's `stats`, the HTML
// export) takes them from here, so they cannot disagree.
class TrackStatistics {
  public:
    struct Row {
        std::string title;
        std::string value;
    };

    // Distance (two decimals, the short unit below a quarter of the long one) and time, then,
    // when the points were analysed, the altitudes and the speeds or paces of `analysis.stats`.
    static std::vector<Row> rows(std::optional<double> distance, std::optional<double> time,
                                 const TrackAnalysis& analysis);

    // The analysis of the course points `owner` (a track or an imported track) holds in
    // `context`, read through the track check like an opened track, but read-only: repairs the
    // check would make count in the figures and are not saved. `time` is the track's stored time;
    // the repaired one comes back in `repairedTime`.
    struct Analysed {
        TrackAnalysis analysis;
        std::optional<double> repairedTime;
    };
    static Result<Analysed> analyse(ManagedObjectContext& context, const ManagedObject& owner,
                                    std::int64_t coursePointCount, std::optional<double> distance,
                                    std::optional<double> time);
};

} // namespace velmora
