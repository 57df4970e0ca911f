#pragma once

#include "Velmora/interchange/ExportDestination.hpp"
#include "Velmora/interchange/ExportedFile.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {
class Waypoint;
class WaypointGroup;
} // namespace velmora

namespace velmora::detail {

// Writes one waypoint file: given the waypoints that have a position (no format can place the
// others), in the caller's order, and the free path to write; returns the path written.
using WaypointFileWriter = std::function<ExportResult(const std::vector<std::shared_ptr<Waypoint>>& placed,
                                                      const std::filesystem::path& path)>;

// What every waypoint-file operation does around its writer: the destination's path, or a free
// one in the export folder named after the group (or by the group's date), and the count of the
// waypoints written.
ExportResult exportWaypointFile(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                const WaypointGroup* group, std::string_view fileType,
                                const ExportDestination& destination, const WaypointFileWriter& write);

} // namespace velmora::detail
