#pragma once

#include "Platform/Result.hpp"
#include "Platform/RunLoop.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace velmora {

// A named store with its main context: opens the store file and makes contexts over it.
class PersistentContainer {
  public:
    PersistentContainer(std::string name, std::filesystem::path storeUrl, std::shared_ptr<RunLoop> mainLoop);

    const std::string& name() const { return name_; }
    const std::filesystem::path& storeUrl() const { return storeUrl_; }

    // Opens (and migrates) the store and makes the main context. The Error names the file.
    Status loadPersistentStores();
    bool isLoaded() const { return store_ != nullptr; }

    const std::shared_ptr<PersistentStore>& persistentStore() const { return store_; }
    // The main context (null before loading): on the main run loop, with the main merge rules.
    const std::shared_ptr<StoreContext>& viewContext() const { return viewContext_; }
    // A new context on a queue of its own, merging what other contexts save. Null before loading.
    std::shared_ptr<StoreContext>
    newBackgroundContext(std::string queueName = "StoreBackgroundContext") const;

  private:
    std::string name_;
    std::filesystem::path storeUrl_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::shared_ptr<PersistentStore> store_;
    std::shared_ptr<StoreContext> viewContext_;
};

} // namespace velmora
