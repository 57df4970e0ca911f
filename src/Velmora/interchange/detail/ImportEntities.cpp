/*
 * Creates the containers an import fills: a TrackFolder or a WaypointGroup, named after the file,
 * dated by the shared clock and given a new unique ID. It also rolls back an import that stopped
 * part way. The variants that take a CloudUploader queue the new object for upload right after
 * inserting it, while it is still unsaved.
 */
#include "Velmora/interchange/detail/ImportEntities.hpp"

#include "Platform/Clock.hpp"
#include "Platform/StringFormat.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace velmora::detail {

std::shared_ptr<TrackFolder> makeImportFolder(const std::shared_ptr<ManagedObjectContext>& context,
                                              const std::string& fileName, CloudUploader& cloud,
                                              bool parentEntities) {
    auto folder = context->insertNewObject<TrackFolder>();
    folder->setName(fileName);
    folder->setDate(Clock::shared()->now());
    folder->setUniqueID(makeUniqueID());
    // Unlike makeWaypointGroup, the first flag here is always false and the caller chooses the
    // second.
    cloud.updateObjects(context, {folder}, false, parentEntities, true);
    return folder;
}

ImportOutcome abandonImport(PointBatchWriter* points, ManagedObjectContext& context, Error error) {
    // The writer's own result is ignored. The outcome carries the error that stopped the import,
    // and the rollback runs whether or not removing the points succeeded.
    if (points) (void)points->abandon();
    context.rollback();
    return ImportOutcome::failure(std::move(error));
}

std::shared_ptr<WaypointGroup> makeWaypointGroup(ManagedObjectContext& context, const std::string& fileName) {
    auto group = context.insertNewObject<WaypointGroup>();
    group->setName(localizedStringWithFormat("%@ Waypoints", fileName));
    group->setDate(Clock::shared()->now());
    group->setUniqueID(makeUniqueID());
    return group;
}

std::shared_ptr<WaypointGroup> makeWaypointGroup(const std::shared_ptr<ManagedObjectContext>& context,
                                                 const std::string& fileName, CloudUploader& cloud,
                                                 bool subentities) {
    auto group = makeWaypointGroup(*context, fileName);
    // The caller chooses the first flag and the second is always true, the reverse of
    // makeImportFolder.
    cloud.updateObjects(context, {group}, subentities, true, true);
    return group;
}

} // namespace velmora::detail
