#pragma once

#include "Velmora/interchange/ImportOutcome.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {
class ManagedObjectContext;
class PointBatchWriter;
class TrackFolder;
class WaypointGroup;
} // namespace velmora

namespace velmora::detail {

// The folder a file's tracks go into when the caller names none: the file's base name, dated
// now, a fresh identity, queued for upload without its tracks (they are queued when finished);
// the NMEA reader queues it with its parent entities.
std::shared_ptr<TrackFolder> makeImportFolder(const std::shared_ptr<ManagedObjectContext>& context,
                                              const std::string& fileName, CloudUploader& cloud,
                                              bool parentEntities = false);

// The group a file's waypoints go into when the caller names none: "%@ Waypoints" with the
// file's base name, dated now, a fresh identity. Readers that save once at the end (CSV, NMEA)
// queue it for upload with its waypoints once saved.
std::shared_ptr<WaypointGroup> makeWaypointGroup(ManagedObjectContext& context, const std::string& fileName);
// The same group queued for upload at once with the flags given (the GPX and KML readers).
std::shared_ptr<WaypointGroup> makeWaypointGroup(const std::shared_ptr<ManagedObjectContext>& context,
                                                 const std::string& fileName, CloudUploader& cloud,
                                                 bool subentities);

// The first error of a reader that may stop part way; the readers that write points in batches
// derive from it and end with `abandonImport`.
class FirstError {
  protected:
    // Keeps the first error only; false, so that a step can `return fail(...)`.
    bool fail(Error error) {
        if (!error_) error_ = std::move(error);
        return false;
    }
    std::optional<Error> error_;
};

// Ends an import that stopped part way: the points already written (`points`, when any) and the
// objects inserted into `context` go, so nothing of the file stays, and the outcome says why.
ImportOutcome abandonImport(PointBatchWriter* points, ManagedObjectContext& context, Error error);

} // namespace velmora::detail
