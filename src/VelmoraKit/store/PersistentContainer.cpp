/*
 * Opens the store file and builds contexts over the one shared store. loadPersistentStores must
 * succeed before the main or any background context exists.
 */
#include "VelmoraKit/store/PersistentContainer.hpp"

namespace velmora {

PersistentContainer::PersistentContainer(std::string name, std::filesystem::path storeUrl,
                                         std::shared_ptr<RunLoop> mainLoop)
    : name_(std::move(name)), storeUrl_(std::move(storeUrl)), mainLoop_(std::move(mainLoop)) {}

Status PersistentContainer::loadPersistentStores() {
    auto store = PersistentStore::open(storeUrl_);
    if (!store) return store.error();
    // store_ is set only on success, so after a failed load isLoaded stays false and
    // newBackgroundContext returns null.
    store_ = std::move(*store);
    viewContext_ = StoreContext::create(store_, StoreContext::Kind::Main, mainLoop_);
    return {};
}

std::shared_ptr<StoreContext> PersistentContainer::newBackgroundContext(std::string queueName) const {
    if (!store_) return nullptr;
    // A background context gets no run loop, unlike the main context made at load.
    return StoreContext::create(store_, StoreContext::Kind::Background, nullptr, std::move(queueName));
}

} // namespace velmora
