#pragma once

#include "Velmora/interchange/ExportDestination.hpp"
#include "Velmora/interchange/ExportedFile.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace velmora {

class ImportedTrack;
class ManagedObjectContext;
class Track;
class Waypoint;
class WaypointGroup;

// The HTML export: one self-contained page (no outside resources: styles inline, drawings as
// SVG) with the track's statistics, its named points, its outline and charts of speed and
// altitude. Long tracks are thinned to at most `kMaxDrawnPoints` for the drawings; the
// statistics see every point.
class TrackPage {
  public:
    static constexpr std::size_t kMaxDrawnPoints = 2000;

    static ExportResult exportHTMLWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                   const ImportedTrack* importedTrack,
                                                   const ExportDestination& destination = {});
    // A table of the waypoints with an outline of where they lie.
    static ExportResult exportHtmlWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                            const WaypointGroup* group,
                                            const ExportDestination& destination = {});
};

// The picture export, PNG: a title band (name, date, distance and time in the user's units), the
// track line in Web Mercator over the base map of the tile store where its PNG tiles are stored
// (offline areas, then the browsing cache; nothing is fetched), the start marked green and the
// end red, the named points with their names, and a scale bar. A track without course points
// gives no picture but an error.
class TrackPicture {
  public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 900;

    static ExportResult exportPngWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                  const ImportedTrack* importedTrack,
                                                  const ExportDestination& destination = {});
};

} // namespace velmora
