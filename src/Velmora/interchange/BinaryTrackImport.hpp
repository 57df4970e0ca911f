#pragma once

#include "Platform/RunLoop.hpp"
#include "Velmora/interchange/ImportRequest.hpp"

#include <functional>
#include <memory>

namespace velmora {

class ManagedObjectContext;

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
    // "bin": reads and restores on `moc` now, on the caller's thread (the context's thread).
    static void importBinUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc);

    // "watchbinary": the group and folder (objects of `mainMOC`) cross by object identifier into
    // a new background context, which reads, restores and saves on its own queue; the dialog and
    // the completion then run on `mainLoop` with the objects of `mainMOC`.
    static void
    importWatchBinaryUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                         const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                         const std::shared_ptr<RunLoop>& mainLoop = RunLoop::main());
};

} // namespace velmora
