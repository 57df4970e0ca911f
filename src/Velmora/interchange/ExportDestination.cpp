/*
 * Picks an export's file: the caller's fixed path when set, else a free name from
 * ExportTrack::filePathForName, made from the entity-encoded name, in the export folder of home.
 */
#include "Velmora/interchange/ExportDestination.hpp"

#include "Velmora/interchange/ExportTrack.hpp"

namespace velmora {

std::filesystem::path ExportDestination::fileFor(std::string_view name, std::optional<Date> date,
                                                 std::string_view fileType) const {
    if (path) return *path;
    return ExportTrack::filePathForName(ExportTrack::encodeXMLEntities(name), date, fileType, home);
}

} // namespace velmora
