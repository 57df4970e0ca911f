#pragma once

#include "Platform/Date.hpp"
#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "Velmora/interchange/ExportDestination.hpp"
#include "Velmora/interchange/ExportedFile.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ImportedTrack;
class ManagedObjectContext;
class StatsModel;
class Track;
class Waypoint;
class WaypointGroup;

// Writes stored tracks and waypoint groups into interchange files: where the caller's
// ExportDestination names, or by default under a free name in the export folder ("export" under
// the documents directory), from where the user shares them. Every writer answers with the file
// written and the waypoints in it, or the error naming the file it could not write.
class ExportTrack {
  public:
    static constexpr std::string_view kExportFolderName = "export";

    static std::filesystem::path exportDirectory(const Home& home = Home::shared());
    static void deleteExportDirectory(const Home& home = Home::shared());

    // "." becomes "_", then every character that is neither a letter, a digit nor white space
    // goes (letters and digits of every script stay).
    static std::string removeSpecialCharactersForString(std::string_view text);
    // A free path in the export folder (created when missing) for a file of `name` (XML entities
    // already encoded) and extension `fileType`: "<clean name>.<type>", then "<clean name>_1.<type>"
    // and so on; a name that cleans to nothing gives "TrackExport<yyyyMMdd of date>.<type>" with
    // the same counter. Path separators in the result become "-".
    static std::filesystem::path filePathForName(std::string_view name, std::optional<Date> date,
                                                 std::string_view fileType,
                                                 const Home& home = Home::shared());
    // The name with the five XML entities encoded, as the file names of exports are made from.
    static std::string encodeXMLEntities(std::string_view text);

    // The setting holding the maker's web address written into GPX files (creator and link).
    static constexpr const char* kWebAddressKey = "exportWebAddress";
    static constexpr const char* kDefaultWebAddress = "https://velmora.example";
    static std::string webAddress();

    // --- Track files. Each streams the course points of the track (or of `importedTrack` when
    // no track is given) from the store in date order; an imported track given beside a track
    // lends its name, date and colour.
    // Absent values: a point without latitude or longitude is left out (no format can place
    // it); an absent altitude, time or other number leaves out its GPX/KML/XML element or
    // coordinate and leaves its CSV field empty.
    static ExportResult exportGpxWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                  const ImportedTrack* importedTrack,
                                                  const ExportDestination& destination = {});
    // KML; with `kmzFile` the text goes to the destination's path (else "doc.kml" in the export
    // folder) with image references in the named points' descriptions, and `pictures` (when
    // given) receives the archive entry name and bytes of each picture referenced.
    using Pictures = std::vector<std::pair<std::string, std::string>>;
    static ExportResult exportKmlWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                  const ImportedTrack* importedTrack, bool kmzFile,
                                                  const ExportDestination& destination = {},
                                                  Pictures* pictures = nullptr);
    // A KMZ archive ("doc.kml" with its pictures) named after the track.
    static ExportResult exportKmzWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                  const ImportedTrack* importedTrack,
                                                  const ExportDestination& destination = {});
    // "aabbggrr" with upper-case hexadecimal channels; a missing colour is opaque blue.
    static std::string hexStringFromColor(std::optional<Color> color);
    static ExportResult exportCsvWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                  const ImportedTrack* importedTrack,
                                                  const ExportDestination& destination = {});
    static ExportResult exportCsvToUTMWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                       const ImportedTrack* importedTrack,
                                                       const ExportDestination& destination = {});
    // The lossless XML export (course points, samples and named points).
    static ExportResult exportXmlWithTrack(ManagedObjectContext& context, const Track* track,
                                           const ImportedTrack* importedTrack,
                                           const ExportDestination& destination = {});
    // "currentLocation.csv" in the export folder (written over each time), unless the destination
    // names a path: the point, with the
    // speed and altitude of `sample` when one is given.
    static ExportResult exportCurrentLocationToCsvWithCoursePoint(const CoursePointValues& point,
                                                                  const SpeedAltitudePointValues* sample,
                                                                  const ExportDestination& destination = {});

    // --- Waypoint files of the waypoints with a position, in the order given; the result counts
    // them.
    using Waypoints = std::vector<std::shared_ptr<Waypoint>>;
    static ExportResult exportGpxWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                           const ExportDestination& destination = {});
    static ExportResult exportKmlWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                           const ExportDestination& destination = {});
    static ExportResult exportKmzWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                           const ExportDestination& destination = {});
    static ExportResult exportCsvWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                           const ExportDestination& destination = {});
    static ExportResult exportCsvUtmWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                              const ExportDestination& destination = {});

    // The binary track archive ("bin") of the track, or of `importedTrack` when one is given
    // (its name and date then name the file). Named points carry their pictures from the image
    // folder.
    static ExportResult exportBinWithTrack(ManagedObjectContext& context, const Track* track,
                                           const ImportedTrack* importedTrack,
                                           const ExportDestination& destination = {});
    // The waypoints of a group as a track archive holding only waypoints (named after the group).
    static ExportResult exportBinWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                           const WaypointGroup* group,
                                           const ExportDestination& destination = {});
};

} // namespace velmora
