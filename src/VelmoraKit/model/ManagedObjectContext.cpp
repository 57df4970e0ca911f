/*
 * Implements the convenience calls on top of the context's abstract ones. A failure is logged and
 * becomes an empty result (null, an empty list or 0) rather than an error.
 */
#include "VelmoraKit/model/ManagedObjectContext.hpp"

#include "Platform/Log.hpp"

namespace velmora {

ManagedObjectContext::~ManagedObjectContext() = default;

std::shared_ptr<ManagedObject>
ManagedObjectContext::insertNewObjectForEntityName(std::string_view entityName) {
    const auto* entity = ManagedObjectModel::shared().entityNamed(entityName);
    if (!entity) {
        Log::error("no entity named {}", entityName);
        return nullptr;
    }
    return insertNewObject(*entity);
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::fetch(const FetchRequest& request) {
    auto result = executeFetchRequest(request);
    if (!result) {
        Log::error("{}", result.error().describe());
        return {};
    }
    return std::move(result).value();
}

std::int64_t ManagedObjectContext::count(const FetchRequest& request) {
    auto result = executeCountRequest(request);
    // A failed count reads as 0, the same as a count that matched nothing.
    if (!result) {
        Log::error("{}", result.error().describe());
        return 0;
    }
    return *result;
}

std::shared_ptr<ManagedObject> ManagedObjectContext::firstObject(const EntityDescription& entity,
                                                                 std::string_view key, Value value) {
    FetchRequest request(entity, Predicate::equal(std::string(key), std::move(value)));
    // Only one object is wanted. No sort descriptor is passed here, so this call does not decide
    // which of several matching objects is returned.
    request.fetchLimit = 1;
    auto objects = fetch(request);
    return objects.empty() ? nullptr : objects.front();
}

} // namespace velmora
