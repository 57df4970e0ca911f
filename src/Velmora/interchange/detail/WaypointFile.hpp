#pragma once

#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "Platform/Value.hpp"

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
using WaypointFileWriter = std::function<Result<std::filesystem::path>(
    const std::vector<std::shared_ptr<Waypoint>>& placed, const std::filesystem::path& path)>;

// What every waypoint-file operation does around its writer: a free path in the export folder
// named after the group (or by the group's date), and the result the callers read -
// {"fileName": path, "exportCount": waypoints written}, or on a failure {"exportCount": 0,
// "error": the reason with the path}.
Value::Dictionary exportWaypointFile(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                     const WaypointGroup* group, std::string_view fileType, const Home& home,
                                     const WaypointFileWriter& write);

} // namespace velmora::detail
