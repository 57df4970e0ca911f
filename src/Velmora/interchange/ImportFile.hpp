#pragma once

#include "Platform/Home.hpp"
#include "Velmora/interchange/ImportRequest.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The one entry point through which an outside file becomes stored tracks, waypoints and
// overlays: the reader is the one FormatRegistry names for the file's extension, compared in
// lower case.
//
// Every reader saves once and ends alike (ImportEnding): the result dialog through the request's
// ImportUI when `showDialog` is set, the altitude completion of its tracks for the formats that
// may lack them, then the completion. A KMZ completes once for each document it holds, a zip
// once for each file it holds; `finished` tells when all of them are done.
class ImportFile {
  public:
    // Imports wait this long on the main loop (unless the request says otherwise), so the
    // caller's screen settles first.
    static constexpr double kImportDelaySeconds = 0.5;

    // Schedules the import of the file on `mainLoop`, `request.startDelaySeconds` from now, and
    // returns.
    // A file of a type without a reader, or a request without a context, completes at once with an
    // error naming the file. "watchbinary" reads on a background context and completes on
    // `mainLoop`; everything else reads on `mainMOC` on the main loop.
    static void importUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                          const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                          const std::shared_ptr<RunLoop>& mainLoop = RunLoop::main());

    // The readers of the containers and of the application's own XML export, as the format
    // table names them. A KMZ: its images go to the image store first, so that ground overlays
    // find them by name; then each document inside is read and filed under the KMZ's name. A
    // zip: each file inside is imported on its own, each after its own delay.
    static void importKmzUrl(const ImportRequest& request, const ImportSession& session);
    static void importZipUrl(const ImportRequest& request, const ImportSession& session);
    static void importXmlUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc);

    // The parents of the working folders under the documents directory, made when missing. Each
    // KMZ or zip import unpacks into a WorkingFolder of its own inside them, so imports in several
    // processes of one home never empty each other's: a KMZ's contents while it is imported, a
    // zip's contents until each file inside has been imported.
    static std::filesystem::path getKmzUrl(const Home& home);
    static std::filesystem::path getZipUrl(const Home& home);
    // The folder or group of that name for the caller to file an import under: the first stored
    // one, else a new one (dated now, a fresh identity) that the import's save keeps.
    static std::shared_ptr<TrackFolder> trackFolderNamed(ManagedObjectContext& context,
                                                         const std::string& name);
    static std::shared_ptr<WaypointGroup> waypointGroupNamed(ManagedObjectContext& context,
                                                             const std::string& name);
    // Deletes `url` when it is a file unpacked from a zip (inside the zip working folders).
    static void removeFileAtUrl(const std::filesystem::path& url, const Home& home);
};

} // namespace velmora
