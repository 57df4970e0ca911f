#pragma once

#include "Platform/Date.hpp"
#include "Platform/Home.hpp"
#include "Platform/Value.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class ImportedTrack;
class ManagedObjectContext;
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
