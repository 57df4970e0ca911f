/*
 * Returns the overlay folder named "Overlays". When none is found, it inserts one with that name,
 * the current date and a fresh unique ID.
 */
#include "VelmoraKit/model/OverlayFolder.hpp"

#include "Platform/Clock.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

namespace velmora {

std::shared_ptr<OverlayFolder> OverlayFolder::defaultOverlayFolder(ManagedObjectContext& context) {
    static constexpr const char* kDefaultName = "Overlays";
    if (auto folder = context.objectWithName<OverlayFolder>(kDefaultName)) return folder;
    // The new folder is not saved here; it is written on the context's next save.
    auto folder = context.insertNewObject<OverlayFolder>();
    folder->setName(std::string(kDefaultName));
    folder->setDate(Clock::shared()->now());
    folder->setUniqueID(makeUniqueID());
    return folder;
}

} // namespace velmora
