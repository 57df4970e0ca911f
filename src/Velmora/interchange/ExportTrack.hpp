#pragma once

#include "Platform/Date.hpp"
#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "Platform/Value.hpp"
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

// Writes stored tracks and waypoint groups into interchange files in the export folder
// ("export" under the documents directory), from where the user shares them.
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
    // lends its name, date and colour. Each returns the path written or the error naming it.
    // Absent values: a point without latitude or longitude is left out (no format can place
    // it); an absent altitude, time or other number leaves out its GPX/KML/XML element or
    // coordinate and leaves its CSV field empty.
    static Result<std::filesystem::path> exportGpxWithCoursePoints(ManagedObjectContext& context,
                                                                   const Track* track,
                                                                   const ImportedTrack* importedTrack,
                                                                   const Home& home = Home::shared());
    // KML; with `kmzFile` the text goes to "doc.kml" in the export folder with image references
    // in the named points' descriptions, and `pictures` (when given) receives the archive entry
    // name and bytes of each picture referenced.
    using Pictures = std::vector<std::pair<std::string, std::string>>;
    static Result<std::filesystem::path>
    exportKmlWithCoursePoints(ManagedObjectContext& context, const Track* track,
                              const ImportedTrack* importedTrack, bool kmzFile,
                              const Home& home = Home::shared(), Pictures* pictures = nullptr);
    // A KMZ archive ("doc.kml" with its pictures) named after the track.
    static Result<std::filesystem::path> exportKmzWithCoursePoints(ManagedObjectContext& context,
                                                                   const Track* track,
                                                                   const ImportedTrack* importedTrack,
                                                                   const Home& home = Home::shared());
    // "aabbggrr" with upper-case hexadecimal channels; a missing colour is opaque blue.
    static std::string hexStringFromColor(std::optional<Color> color);
    static Result<std::filesystem::path> exportCsvWithCoursePoints(ManagedObjectContext& context,
                                                                   const Track* track,
                                                                   const ImportedTrack* importedTrack,
                                                                   const Home& home = Home::shared());
    static Result<std::filesystem::path> exportCsvToUTMWithCoursePoints(ManagedObjectContext& context,
                                                                        const Track* track,
                                                                        const ImportedTrack* importedTrack,
                                                                        const Home& home = Home::shared());
    // The lossless XML export (course points, samples and named points).
    static Result<std::filesystem::path> exportXmlWithTrack(ManagedObjectContext& context, const Track* track,
                                                            const ImportedTrack* importedTrack,
                                                            const Home& home = Home::shared());
    // "currentLocation.csv" in the export folder (written over each time): the point, with the
    // speed and altitude of `sample` when one is given.
    static Result<std::filesystem::path>
    exportCurrentLocationToCsvWithCoursePoint(const CoursePointValues& point,
                                              const SpeedAltitudePointValues* sample,
                                              const Home& home = Home::shared());

    // --- Waypoint files: {"fileName": path, "exportCount": waypoints written}; on a failure
    // "fileName" is absent and "error" holds the reason with the path.
    using Waypoints = std::vector<std::shared_ptr<Waypoint>>;
    static Value::Dictionary exportGpxWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                                const Home& home = Home::shared());
    static Value::Dictionary exportKmlWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                                const Home& home = Home::shared());
    static Value::Dictionary exportKmzWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                                const Home& home = Home::shared());
    static Value::Dictionary exportCsvWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                                const Home& home = Home::shared());
    static Value::Dictionary exportCsvUtmWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                                   const Home& home = Home::shared());

    // The binary track archive ("bin") of the track, or of `importedTrack` when one is given
    // (its name and date then name the file). Named points carry their pictures from the image
    // folder. Returns the path written, or nothing when the track could not be read or the file
    // not written (logged).
    static std::optional<std::filesystem::path> exportBinWithTrack(ManagedObjectContext& context,
                                                                   const Track* track,
                                                                   const ImportedTrack* importedTrack,
                                                                   const Home& home = Home::shared());
    // The waypoints of a group as a track archive holding only waypoints (named after the group).
    // Returns {"fileName": path, "exportCount": waypoints written}; "fileName" is absent when the
    // file could not be written.
    static Value::Dictionary exportBinWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                                const WaypointGroup* group,
                                                const Home& home = Home::shared());
};

} // namespace velmora
