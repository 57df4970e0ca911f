#pragma once

#include "Velmora/interchange/ExportDestination.hpp"
#include "Velmora/interchange/ExportedFile.hpp"
#include "Velmora/interchange/ImportRequest.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class Track;
class Waypoint;
class WaypointGroup;

// One interchange format: the extensions its files carry, the reader that imports them and the
// writers that export tracks and waypoint groups in it. A format may only read (zip, NMEA logs)
// or only write (UTM CSV, HTML, pictures).
struct FileFormat {
    // Reads the request's file and ends the import of each document in it with ImportEnding;
    // calls `request.finished` once when it is done with the file and all it holds.
    using Reader = void (*)(const ImportRequest& request, const ImportSession& session);
    using TrackWriter = ExportResult (*)(ManagedObjectContext& context, const Track& track,
                                         const ExportDestination& destination);
    using Waypoints = std::vector<std::shared_ptr<Waypoint>>;
    using WaypointWriter = ExportResult (*)(const Waypoints& waypoints, const WaypointGroup& group,
                                            const ExportDestination& destination);

    // The name `export --format` takes.
    std::string name;
    // What the format is, for help texts.
    std::string description;
    // The extensions that choose its reader, in lower case; matched in any letter case.
    std::vector<std::string> extensions;
    // Whether the document picker offers its files (a file of any other readable type is still
    // read when another application hands it over).
    bool offeredToPicker = true;
    // Whether its tracks may come without altitudes, which the elevation service then completes.
    bool completesAltitudes = false;
    Reader reader = nullptr;
    TrackWriter trackWriter = nullptr;
    WaypointWriter waypointWriter = nullptr;
};

} // namespace velmora
