#pragma once

#include "Velmora/interchange/BinaryTrackImport.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The one entry point through which an outside file becomes stored tracks, waypoints and
// overlays: the reader is chosen by the file's extension, compared in lower case.
class ImportFile {
  public:
    enum class FileType { Csv, Gpx, Kml, Kmz, Bin, Zip, WatchBinary, Log, Nmea, Xml };
    using Request = BinaryTrackImport::Request;

    // The type of `url` by its extension; nothing for an extension no reader takes.
    static std::optional<FileType> fileTypeForUrl(const std::filesystem::path& url);
    // The extensions offered when the user picks a file ("xml" is taken too, but not offered).
    static const std::vector<std::string>& fileTypes();
    // True when this build has the reader for `type`.
    static bool canImport(FileType type);

    // Runs the reader of the file's type. "bin" reads on `mainMOC` now; "watchbinary" reads on a
    // background context and completes on `mainLoop`, which the caller turns. A file whose type
    // has no reader completes with an error naming the file.
    static void importUrl(const Request& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                          const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                          const std::shared_ptr<RunLoop>& mainLoop = RunLoop::main());
};

} // namespace velmora
