#pragma once

#include "Platform/RunLoop.hpp"
#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

class SQLiteDatabase;
class SQLiteStatement;

// A context over the SQLite store: its own connection, its own registry of objects (held weakly
// unless they have unsaved changes, so that streaming millions of points never keeps them), and
// its changes written in one transaction per save.
//
// The main context runs on the main run loop; a background context owns a serial queue. After
// another context of the same store saved, a context that merges automatically takes the saved
// values into its registered objects on its own thread, keeping its own unsaved changes.
class StoreContext final : public ManagedObjectContext {
  public:
    enum class Kind { Main, Background };

    // `mainLoop` is the run loop of a Main context; a Background context gets a queue named
    // `queueName`.
    static std::shared_ptr<StoreContext> create(std::shared_ptr<PersistentStore> store, Kind kind,
                                                std::shared_ptr<RunLoop> mainLoop = nullptr,
                                                std::string queueName = "StoreContext");
    ~StoreContext() override;

    // The typed helpers of the base stay visible beside the overrides.
    using ManagedObjectContext::insertNewObject;
    std::shared_ptr<ManagedObject> insertNewObject(const EntityDescription& entity) override;
    void deleteObject(const std::shared_ptr<ManagedObject>& object) override;
    std::shared_ptr<ManagedObject> objectWithID(const ObjectID& id) override;
    std::shared_ptr<ManagedObject> existingObjectWithID(const ObjectID& id) override;

    Result<std::vector<std::shared_ptr<ManagedObject>>>
    executeFetchRequest(const FetchRequest& request) override;
    Result<std::int64_t> executeCountRequest(const FetchRequest& request) override;

    Status forEachCoursePoint(const ManagedObject& owner,
                              const std::function<bool(const CoursePointValues&)>& visit) override;
    Status
    forEachSpeedAltitudePoint(const ManagedObject& owner,
                              const std::function<bool(const SpeedAltitudePointValues&)>& visit) override;

    bool hasChanges() const override;
    Status save() override;
    void rollback() override;
    void refreshObject(ManagedObject& object, bool mergeChanges) override;
    void refreshRegisteredObjects(const std::function<bool(const ManagedObject&)>& which,
                                  bool mergeChanges) override;
    Result<std::int64_t> executeBatchDelete(const EntityDescription& entity,
                                            const Predicate& predicate) override;

    void perform(std::function<void()> task) override;
    void performAndWait(const std::function<void()>& task) override;

    Kind kind() const { return kind_; }
    const std::shared_ptr<PersistentStore>& persistentStore() const { return store_; }
    // Objects this context still knows (for checks that streaming keeps memory flat).
    std::size_t registeredObjectCount() const;

  protected:
    void fulfillFault(ManagedObject& object) override;
    void objectWillChange(ManagedObject& object, std::size_t slot) override;
    void objectDidChange(ManagedObject& object, std::size_t slot, const Value& oldValue) override;
    std::vector<std::shared_ptr<ManagedObject>>
    fetchInverse(const ManagedObject& object, const RelationshipDescription& relationship) override;
    std::int64_t countInverse(const ManagedObject& object,
                              const RelationshipDescription& relationship) override;

  private:
    StoreContext(std::shared_ptr<PersistentStore> store, Kind kind, std::shared_ptr<RunLoop> loop,
                 std::shared_ptr<SerialQueue> queue);

    Result<SQLiteDatabase*> connection();
    Result<SQLiteStatement*> statement(const std::string& sql);
    std::shared_ptr<ManagedObject> registered(const ObjectID& id) const;
    void registerObject(const std::shared_ptr<ManagedObject>& object);
    void forget(ManagedObject& object);
    // The object for the current row (columns: pk, then every slot), filling a registered fault.
    std::shared_ptr<ManagedObject> materialise(const EntityDescription& entity, SQLiteStatement& row);
    static void fillSlots(ManagedObject& object, SQLiteStatement& row);
    std::string selectSQL(const EntityDescription& entity) const;

    bool hasPendingChanges(const EntityDescription& entity) const;
    std::vector<std::shared_ptr<ManagedObject>> pendingObjects(const EntityDescription& entity) const;
    // Runs `collect` over the store rows matching `condition` and then over unsaved objects for
    // which `pendingMatches` holds; store rows of objects with unsaved changes are left to the
    // second pass.
    Status select(const EntityDescription& entity, const std::string& condition,
                  const std::vector<Value>& parameters, const std::string& orderAndLimit,
                  const std::function<bool(const ManagedObject&)>& pendingMatches,
                  std::vector<std::shared_ptr<ManagedObject>>& out);
    Result<std::int64_t> countWhere(const EntityDescription& entity, const std::string& condition,
                                    const std::vector<Value>& parameters,
                                    const std::function<bool(const ManagedObject&)>& pendingMatches);

    Status runCascadingDelete(const EntityDescription& entity, const std::string& condition,
                              const std::vector<Value>& parameters, std::int64_t* deleted);
    // In memory: objects that were deleted in the store (and what they owned) leave the registry;
    // links to them are cleared.
    void applyDeletions(const std::vector<ObjectID>& deleted);
    void mergeChanges(const ContextDidSave& save);

    void undoInsert(const std::shared_ptr<ManagedObject>& object);
    void undoDelete(const std::shared_ptr<ManagedObject>& object);
    void reinsert(const std::shared_ptr<ManagedObject>& object);
    void restoreSlot(ManagedObject& object, std::size_t slot, const Value& value);

    template <class Values>
    Status streamPoints(const ManagedObject& owner, const char* relationshipName,
                        const std::vector<const char*>& columns, Values (*fromRow)(const SQLiteStatement&),
                        Values (*fromObject)(const ManagedObject&),
                        const std::function<bool(const Values&)>& visit);

    std::shared_ptr<PersistentStore> store_;
    Kind kind_;
    std::weak_ptr<RunLoop> loop_;
    std::shared_ptr<SerialQueue> queue_;
    std::unique_ptr<SQLiteDatabase> db_;
    std::unordered_map<std::string, std::unique_ptr<SQLiteStatement>> statements_;
    // The INSERT of each entity, by entity index (the hot path of bulk inserts).
    std::vector<SQLiteStatement*> insertStatements_ =
        std::vector<SQLiteStatement*>(ManagedObjectModel::shared().entities().size(), nullptr);
    std::unordered_map<ObjectID, std::weak_ptr<ManagedObject>, ObjectIDHash> registry_;
    std::size_t registryCleanAt_ = 4096;
    // Objects with unsaved changes; an entry whose state has moved on is skipped.
    std::vector<std::shared_ptr<ManagedObject>> inserted_;
    std::vector<std::shared_ptr<ManagedObject>> updated_;
    std::vector<std::shared_ptr<ManagedObject>> deleted_;
    std::uint64_t observer_ = 0;
};

} // namespace velmora
