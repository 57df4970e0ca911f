#pragma once

#include "Velmora/analysis/TrackSplit.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace velmora {

// The splits as the track detail's table shows them, without the screen: a fourth section
// headed "TRACK SPLITS" when there are splits, one row per split.
class TrackSplitsSection {
  public:
    static constexpr std::size_t kSplitsSection = 3;
    static constexpr const char* kHeader = "TRACK SPLITS";

    // 4 with splits, otherwise 3.
    static std::size_t numberOfSections(std::span<const TrackSplit> splits);
    // "#%@ @ %@, %@": the split's number, its elapsed time at the end and its cumulative distance
    // (two decimals, never the short unit). Absent for a row beyond the splits.
    static std::optional<std::string> rowTitle(std::span<const TrackSplit> splits, std::size_t row);
    // "%@, %@": the split's duration and its speed.
    static std::optional<std::string> rowDetail(std::span<const TrackSplit> splits, std::size_t row);
};

} // namespace velmora
