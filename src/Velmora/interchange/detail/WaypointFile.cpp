/*
 * Keeps only the waypoints that have both a latitude and a longitude and asks the destination for
 * a path named after the group. The name is empty when there is no group or the group has no name.
 * The kept list and that path go to the caller's writer.
 */
#include "Velmora/interchange/detail/WaypointFile.hpp"

#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"

#include <cstdint>

namespace velmora::detail {

ExportResult exportWaypointFile(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                const WaypointGroup* group, std::string_view fileType,
                                const ExportDestination& destination, const WaypointFileWriter& write) {
    std::vector<std::shared_ptr<Waypoint>> placed;
    placed.reserve(waypoints.size());
    for (const auto& waypoint : waypoints)
        if (waypoint->latitude() && waypoint->longitude()) placed.push_back(waypoint);
    const auto name = group ? group->name().value_or("") : std::string();
    auto written = write(placed, destination.fileFor(name, group ? group->date() : std::nullopt, fileType));
    // The count is the number of waypoints handed to the writer, not the number given. A failed
    // write is returned as it came.
    if (written) written->count = static_cast<std::int64_t>(placed.size());
    return written;
}

} // namespace velmora::detail
