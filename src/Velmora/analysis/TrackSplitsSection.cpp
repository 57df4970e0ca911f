/*
 * Turns a list of track splits into the table's section count and the two texts of each split row.
 * Both row methods check the row index against the list, so a row past the splits gets no text
 * instead of reading out of range.
 */
#include "Velmora/analysis/TrackSplitsSection.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"

namespace velmora {

std::size_t TrackSplitsSection::numberOfSections(std::span<const TrackSplit> splits) {
    // The splits section is index 3 (kSplitsSection), so it only exists when there is at least one
    // split; an empty list leaves sections 0 to 2.
    return splits.empty() ? 3 : 4;
}

std::optional<std::string> TrackSplitsSection::rowTitle(std::span<const TrackSplit> splits, std::size_t row) {
    if (row >= splits.size()) return std::nullopt;
    const TrackSplit& split = splits[row];
    // The row index starts at 0 but the shown number starts at 1, so row 0 reads "#1"; a distance
    // the converter gives no text for shows as empty.
    return localizedStringWithFormat(
        "#%@ @ %@, %@", static_cast<std::int64_t>(row + 1),
        ConvertTimeDistance::convertSecondsToTime(split.timeElapsed),
        ConvertTimeDistance::convertMetersToDistance(split.distance, 0.0, 2).value_or(""));
}

std::optional<std::string> TrackSplitsSection::rowDetail(std::span<const TrackSplit> splits,
                                                         std::size_t row) {
    if (row >= splits.size()) return std::nullopt;
    const TrackSplit& split = splits[row];
    return localizedStringWithFormat("%@, %@", ConvertTimeDistance::convertSecondsToTime(split.time),
                                     ConvertSpeed::convertMetersPerSecondToSpeed(split.speed).value_or(""));
}

} // namespace velmora
