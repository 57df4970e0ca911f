#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora {

class EntityDescription;

// The store's own identifier of an object: its entity and primary key. It is handed out when the
// object is inserted (before it is saved) and never reused within a store; it is never persisted
// outside the store — `uniqueID` is the identity across devices and files.
struct ObjectID {
    const EntityDescription* entity = nullptr;
    std::int64_t primaryKey = 0;

    bool isNull() const { return entity == nullptr || primaryKey == 0; }
    // "Track/p12": for logs and the command line.
    std::string description() const;
    friend bool operator==(const ObjectID&, const ObjectID&) = default;
};

struct ObjectIDHash {
    std::size_t operator()(const ObjectID& id) const noexcept {
        return std::hash<std::int64_t>()(id.primaryKey) ^ (std::hash<const void*>()(id.entity) << 1);
    }
};

// The unit that the cloud synchronisation queues carry: an object's identity pair.
struct SyncObject {
    std::string uniqueID;
    ObjectID objectID;
};

} // namespace velmora
