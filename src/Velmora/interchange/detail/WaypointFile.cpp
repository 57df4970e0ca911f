#include "Velmora/interchange/detail/WaypointFile.hpp"

#include "Velmora/interchange/ExportTrack.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"

#include <cstdint>

namespace velmora::detail {

Value::Dictionary exportWaypointFile(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                     const WaypointGroup* group, std::string_view fileType, const Home& home,
                                     const WaypointFileWriter& write) {
    std::vector<std::shared_ptr<Waypoint>> placed;
    placed.reserve(waypoints.size());
    for (const auto& waypoint : waypoints)
        if (waypoint->latitude() && waypoint->longitude()) placed.push_back(waypoint);
    const auto name = group ? group->name().value_or("") : std::string();
    const auto path = ExportTrack::filePathForName(ExportTrack::encodeXMLEntities(name),
                                                   group ? group->date() : std::nullopt, fileType, home);
    const auto written = write(placed, path);
    Value::Dictionary result;
    result["exportCount"] = Value(static_cast<std::int64_t>(written ? placed.size() : 0));
    if (written)
        result["fileName"] = Value(written->string());
    else
        result["error"] = Value(written.error().describe());
    return result;
}

} // namespace velmora::detail
