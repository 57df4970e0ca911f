#pragma once

#include "Platform/Result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class ManagedObjectContext;
class Track;
class TrackFolder;

// Reads the application's own XML export back into a stored track: its course points, speed and
// altitude samples and named points, each number into the field of the same name.
class XmlExportImport {
  public:
    // The new track (new uniqueID), filed in `trackFolder` or in a new folder named `fileName`,
    // and saved. A text that is no XML export, or a failed save, comes back as the error
    // (logged "import error %@"); nothing is then kept.
    static Result<std::shared_ptr<Track>> importXmlFileText(std::string_view text,
                                                            ManagedObjectContext& context,
                                                            const std::string& fileName,
                                                            std::shared_ptr<TrackFolder> trackFolder);
};

} // namespace velmora
