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
//
// Every import ends alike: one save, the result dialog through the request's ImportUI when
// `showDialog` is set ("could not be read" naming the file when it is not a document of its
// type), the altitude completion of its tracks (ElevationService; GPX, KML and NMEA files), then
// the completion. A KMZ completes once for each document it holds, a zip once for each
// file it holds; `finished` tells when all of them are done.
class ImportFile {
  public:
    enum class FileType { Csv, Gpx, Kml, Kmz, Bin, Zip, WatchBinary, Log, Nmea, Xml };
    using Request = BinaryTrackImport::Request;

    // Imports wait this long on the main loop (unless the request says otherwise), so the
    // caller's screen settles first.
    static constexpr double kImportDelaySeconds = 0.5;

    // The type of `url` by its extension; nothing for an extension no reader takes.
    static std::optional<FileType> fileTypeForUrl(const std::filesystem::path& url);
    // The extensions offered when the user picks a file ("xml" is taken too, but not offered).
    static const std::vector<std::string>& fileTypes();
    // True when this build has the reader for `type`.
    static bool canImport(FileType type);

    // Schedules the import of the file on `mainLoop`, `request.startDelaySeconds` from now, and
    // returns.
    // A file of a type without a reader, or a request without a context, completes at once with an
    // error naming the file. "watchbinary" reads on a background context and completes on
    // `mainLoop`; everything else reads on `mainMOC` on the main loop.
    static void importUrl(const Request& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                          const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                          const std::shared_ptr<RunLoop>& mainLoop = RunLoop::main());

    // The working folders under the documents directory, made when missing: a KMZ's contents
    // while it is imported, a zip's contents until each file has been imported.
    static std::filesystem::path getKmzUrl(const Home& home);
    static std::filesystem::path getZipUrl(const Home& home);
    // Removes everything inside `folder`; failures are logged.
    static void deleteFolderContentsForUrl(const std::filesystem::path& folder);
    // The folder or group of that name for the caller to file an import under: the first stored
    // one, else a new one (dated now, a fresh identity) that the import's save keeps.
    static std::shared_ptr<TrackFolder> trackFolderNamed(ManagedObjectContext& context,
                                                         const std::string& name);
    static std::shared_ptr<WaypointGroup> waypointGroupNamed(ManagedObjectContext& context,
                                                             const std::string& name);
    // Deletes the file of the same name inside "zipDir", if there is one.
    static void removeFileAtUrl(const std::filesystem::path& url, const Home& home);
};

} // namespace velmora
