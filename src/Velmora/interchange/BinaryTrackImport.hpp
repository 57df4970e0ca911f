#pragma once

#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/interchange/ImportUI.hpp"
#include "VelmoraKit/records/TrackObject.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class Track;
class TrackFolder;
class TrackPoint;
class Waypoint;
class WaypointGroup;

// What an import made: the tracks and waypoints it created or updated. When nothing could be
// imported both lists are empty and `error` says why.
struct ImportOutcome {
    std::vector<std::shared_ptr<Track>> tracks;
    std::vector<std::shared_ptr<Waypoint>> waypoints;
    // Waypoints of a file that holds exactly one track become named points of that track.
    std::vector<std::shared_ptr<TrackPoint>> trackPoints;
    std::int64_t overlays = 0;
    std::optional<Error> error;
    // Why the altitudes of the imported tracks could not be completed; the import itself stands.
    std::optional<Error> elevationError;
    // What a reader left out and counted rather than refuse the whole file: points with a value
    // that cannot be right (off the globe, beyond the calendar, an altitude beyond 100 km:
    // PointCheck); fixes of a log that the fix intake would not take either (void, at 0,0, not
    // after the fix before, a checksum that does not match); lines longer than any record of
    // their format.
    std::int64_t skippedPoints = 0;
    std::int64_t skippedFixes = 0;
    std::int64_t skippedLines = 0;

    bool nothingImported() const { return tracks.empty() && waypoints.empty() && trackPoints.empty(); }
    // The waypoint count of the result dialog: waypoints and named points alike.
    long long waypointCount() const { return static_cast<long long>(waypoints.size() + trackPoints.size()); }
};
using ImportCompletion = std::function<void(const ImportOutcome&)>;

// The reader of the application's binary track archive ("bin" files and the "watchbinary" files
// a paired watch sends): one TrackObject restored field by field into a Track with its course
// points, samples, named points (pictures into the image store), overlays and waypoints,
// keeping the archived identities.
//
// An object whose uniqueID the store already holds is updated, not inserted again, so importing
// the same archive twice leaves one copy: an updated track's points, samples, named points and
// overlays are those of the archive. An archive that cannot be read whole (a class not accepted
// for its key, a root that is not a TrackObject, a course point off the globe or the calendar,
// truncated or hostile bytes) creates nothing; the completion hears why.
//
// Long tracks cost flat memory: the file is mapped, not copied, and its course points and
// samples go from the archive's object table straight into the store in batches (see
// PointBatchWriter), never all held as records or stored objects. The track becomes visible with
// the one save at the end, whole; an import killed before it leaves nothing that the next
// opening of the store does not remove.
class BinaryTrackImport {
  public:
    struct Request {
        std::filesystem::path url;
        std::shared_ptr<WaypointGroup> waypointGroup; // null: a "%@ Waypoints" group is made when needed
        std::shared_ptr<TrackFolder> trackFolder;     // null: a folder named after the file is made
        bool showDialog = false;
        std::shared_ptr<ImportUI> ui;
        std::shared_ptr<CloudUploader> cloud = std::make_shared<NoCloudUploader>();
        Home home = Home::shared();
        ImportCompletion completion;
        // Called on the importing thread after every batch of points stored, with the number of
        // points stored so far.
        std::function<void(std::uint64_t)> progress;
        // Extra information of a CSV file: when present the file is read as UTM CSV in this zone
        // (1..60) and hemisphere (0 north, any other value south).
        struct FileInfo {
            std::int64_t utmZone = 0;
            std::int64_t utmHemisphere = 0;
        };
        std::optional<FileInfo> fileInfo;
        // Called once when the import of this file and of everything it holds (the entries of a
        // zip, the documents of a KMZ) has ended, after the last completion.
        std::function<void()> finished;
        // How long `ImportFile` waits on the main loop before it reads the file, so that the
        // screen that handed it over settles first; a caller without a screen passes 0.
        double startDelaySeconds = 0.5;
    };

    // "bin": reads and restores on `moc` now, on the caller's thread (the context's thread).
    static void importBinUrl(const Request& request, const std::shared_ptr<ManagedObjectContext>& moc);

    // "watchbinary": the group and folder (objects of `mainMOC`) cross by object identifier into
    // a new background context, which reads, restores and saves on its own queue; the dialog and
    // the completion then run on `mainLoop` with the objects of `mainMOC`.
    static void
    importWatchBinaryUrl(const Request& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                         const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                         const std::shared_ptr<RunLoop>& mainLoop = RunLoop::main());
};

} // namespace velmora
