#pragma once

#include "Platform/Value.hpp"
#include "VelmoraKit/model/ObjectID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ManagedObjectContext;

// One object written by a save, as other contexts and observers see it: plain values, since the
// saving context's objects belong to its own thread.
struct SavedObject {
    ObjectID objectID;
    std::optional<std::string> uniqueID; // absent for entities without one
    // Updated objects: every slot as saved, and which slots the save changed.
    std::vector<Value> values;
    std::uint64_t changedSlots = 0;
};

// What one save wrote. Deleted objects are the ones the context deleted; what they owned was
// deleted with them in the store (see `ManagedObjectContext::deleteObject`).
struct ContextDidSave {
    const ManagedObjectContext* context = nullptr;
    std::vector<SavedObject> inserted;
    std::vector<SavedObject> updated;
    std::vector<ObjectID> deleted;
};

} // namespace velmora
