#pragma once

#include "VelmoraKit/model/ManagedObject.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"

#include <memory>
#include <vector>

namespace velmora {

// Where the store hands objects that must go (back) to the cloud record database: objects
// restored by undo, objects repaired by maintenance. Cloud synchronisation implements it; until
// then the default does nothing. Called on the thread of `context`, whose objects they are.
class CloudUploader {
  public:
    virtual ~CloudUploader() = default;
    // Upload `objects`, with the objects they own (`subentities`), the objects that own them
    // (`parentEntities`) and their point-set files (`subentityAssets`).
    virtual void updateObjects(const std::shared_ptr<ManagedObjectContext>& context,
                               const std::vector<std::shared_ptr<ManagedObject>>& objects, bool subentities,
                               bool parentEntities, bool subentityAssets) = 0;
};

class NoCloudUploader final : public CloudUploader {
  public:
    void updateObjects(const std::shared_ptr<ManagedObjectContext>&,
                       const std::vector<std::shared_ptr<ManagedObject>>&, bool, bool, bool) override {}
};

} // namespace velmora
