#pragma once

#include "Platform/Result.hpp"
#include "VelmoraKit/model/ManagedObject.hpp"
#include "VelmoraKit/model/PointValues.hpp"
#include "VelmoraKit/model/Predicate.hpp"
#include "VelmoraKit/model/UndoManager.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora {

// A unit of work over the store: it hands out objects, remembers inserts, updates and deletes,
// and writes them in one transaction on `save()`. Fetches see the context's unsaved changes.
// Every call is made on the context's own thread: the main context's on the main run loop, a
// background context's inside `perform` / `performAndWait`.
//
// Error contract: the `execute...` and `save` calls return the failure; the convenience calls
// (`fetch`, `count`, `objectWithUniqueID`, ...) log it and return an empty result, as the rest of
// the system expects of the store.
class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
  public:
    // How a save resolves a property that was changed both here and, meanwhile, in the store:
    // StoreTrumps keeps the store's value, ObjectTrumps writes this context's value. Properties
    // changed on one side only always keep that side's change.
    enum class MergePolicy { StoreTrumps, ObjectTrumps };

    virtual ~ManagedObjectContext();

    // --- Objects
    // A new object with a fresh object identifier; it is written on the next save.
    virtual std::shared_ptr<ManagedObject> insertNewObject(const EntityDescription& entity) = 0;
    // Null (and a log line) for an unknown entity name.
    std::shared_ptr<ManagedObject> insertNewObjectForEntityName(std::string_view entityName);
    template <class T> std::shared_ptr<T> insertNewObject() {
        return std::static_pointer_cast<T>(insertNewObject(T::entity()));
    }
    // Marks the object deleted; the save removes it, deletes what it owns (points, tags, ...) and
    // clears the links other objects hold to it.
    virtual void deleteObject(const std::shared_ptr<ManagedObject>& object) = 0;
    // The registered object or a fault for it (no store access).
    virtual std::shared_ptr<ManagedObject> objectWithID(const ObjectID& id) = 0;
    // The object loaded from the store, or null when it no longer exists.
    virtual std::shared_ptr<ManagedObject> existingObjectWithID(const ObjectID& id) = 0;

    // --- Fetching
    virtual Result<std::vector<std::shared_ptr<ManagedObject>>>
    executeFetchRequest(const FetchRequest& request) = 0;
    virtual Result<std::int64_t> executeCountRequest(const FetchRequest& request) = 0;
    std::vector<std::shared_ptr<ManagedObject>> fetch(const FetchRequest& request);
    std::int64_t count(const FetchRequest& request);
    template <class T>
    std::vector<std::shared_ptr<T>> fetch(Predicate predicate = {}, std::vector<SortDescriptor> sort = {}) {
        auto all = fetch(FetchRequest(T::entity(), std::move(predicate), std::move(sort)));
        std::vector<std::shared_ptr<T>> out;
        out.reserve(all.size());
        for (auto& object : all)
            out.push_back(std::static_pointer_cast<T>(std::move(object)));
        return out;
    }
    // The first object of the entity whose `key` equals `value`, or null.
    std::shared_ptr<ManagedObject> firstObject(const EntityDescription& entity, std::string_view key,
                                               Value value);
    template <class T> std::shared_ptr<T> objectWithUniqueID(std::string_view uniqueID) {
        return std::static_pointer_cast<T>(
            firstObject(T::entity(), "uniqueID", Value(std::string(uniqueID))));
    }
    template <class T> std::shared_ptr<T> objectWithName(std::string_view name) {
        return std::static_pointer_cast<T>(firstObject(T::entity(), "name", Value(std::string(name))));
    }

    // --- Streaming the points of a track (`owner` is a Track, CurrentTrack or ImportedTrack)
    // Calls `visit` for each point in ascending `date` order — a point without a date sorts as if
    // dated now — without making stored objects; unsaved changes of this context are included.
    // `visit` returns false to stop early. Points with equal dates come in no defined order.
    virtual Status forEachCoursePoint(const ManagedObject& owner,
                                      const std::function<bool(const CoursePointValues&)>& visit) = 0;
    virtual Status
    forEachSpeedAltitudePoint(const ManagedObject& owner,
                              const std::function<bool(const SpeedAltitudePointValues&)>& visit) = 0;

    // --- Saving
    virtual bool hasChanges() const = 0;
    // Writes every change in one transaction. On failure nothing is written and the context keeps
    // its changes.
    virtual Status save() = 0;
    // Drops every unsaved change.
    virtual void rollback() = 0;
    // Turns the object back into a fault; unless `mergeChanges`, its unsaved changes are dropped.
    virtual void refreshObject(ManagedObject& object, bool mergeChanges) = 0;
    // Refreshes every loaded object for which `which` holds (faults are left alone, nothing is
    // loaded to decide).
    virtual void refreshRegisteredObjects(const std::function<bool(const ManagedObject&)>& which,
                                          bool mergeChanges) = 0;

    // --- Bulk work straight in the store (objects already loaded are not updated; see
    // `refreshObject`). Deletes every object of `entity` matching `predicate`, with what they own.
    virtual Result<std::int64_t> executeBatchDelete(const EntityDescription& entity,
                                                    const Predicate& predicate) = 0;

    // --- Threads
    // Runs `task` on the context's thread: the main run loop for the main context, the context's
    // queue for a background context.
    virtual void perform(std::function<void()> task) = 0;
    // Runs `task` on the context's thread and waits for it (the main context runs it at once: call
    // it on the main thread).
    virtual void performAndWait(const std::function<void()>& task) = 0;

    MergePolicy mergePolicy() const { return mergePolicy_; }
    void setMergePolicy(MergePolicy policy) { mergePolicy_ = policy; }
    bool automaticallyMergesChangesFromParent() const { return automaticallyMerges_; }
    void setAutomaticallyMergesChangesFromParent(bool merge) { automaticallyMerges_ = merge; }
    // Null for background contexts.
    UndoManager* undoManager() const { return undoManager_.get(); }
    void setUndoManager(std::unique_ptr<UndoManager> manager) { undoManager_ = std::move(manager); }

    // Undo is for what a user does by hand (a delete, an edit). Bulk work - imports, recordings,
    // maintenance, merges from sync - runs inside one of these on whatever context it is given:
    // while any is alive the context registers nothing with its undo manager, so nothing holds
    // the objects it made once they are saved. Nests; on the context's thread only.
    class UndoRegistrationDisabled {
      public:
        explicit UndoRegistrationDisabled(ManagedObjectContext& context) : context_(context) {
            ++context_.undoDisabled_;
        }
        ~UndoRegistrationDisabled() { --context_.undoDisabled_; }
        UndoRegistrationDisabled(const UndoRegistrationDisabled&) = delete;
        UndoRegistrationDisabled& operator=(const UndoRegistrationDisabled&) = delete;

      private:
        ManagedObjectContext& context_;
    };
    bool isUndoRegistrationEnabled() const { return undoDisabled_ == 0; }

  protected:
    ManagedObjectContext() = default;

    // Called by objects (on the context's thread).
    virtual void fulfillFault(ManagedObject& object) = 0;
    // Before a registered, unchanged or updated object changes `slot` (not for inserted objects).
    virtual void objectWillChange(ManagedObject& object, std::size_t slot) = 0;
    // After an object's slot changed by a setter (undo registration).
    virtual void objectDidChange(ManagedObject& object, std::size_t slot, const Value& oldValue) = 0;
    virtual std::vector<std::shared_ptr<ManagedObject>>
    fetchInverse(const ManagedObject& object, const RelationshipDescription& relationship) = 0;
    virtual std::int64_t countInverse(const ManagedObject& object,
                                      const RelationshipDescription& relationship) = 0;

    // Access to object internals for implementations.
    using ObjectState = ManagedObject::State;
    static std::vector<Value>& slotsOf(ManagedObject& o) { return o.slots_; }
    static const std::vector<Value>& slotsOf(const ManagedObject& o) { return o.slots_; }
    static std::unique_ptr<std::vector<Value>>& snapshotOf(ManagedObject& o) { return o.snapshot_; }
    static std::uint64_t& changedSlotsOf(ManagedObject& o) { return o.changedSlots_; }
    static ObjectState& stateOf(ManagedObject& o) { return o.state_; }
    static ObjectState stateOf(const ManagedObject& o) { return o.state_; }
    static bool& faultOf(const ManagedObject& o) { return o.fault_; }
    static bool& inStoreOf(ManagedObject& o) { return o.inStore_; }
    static bool inStoreOf(const ManagedObject& o) { return o.inStore_; }
    static bool& undoableOf(ManagedObject& o) { return o.undoable_; }
    static void notifyReload(ManagedObject& o) { o.didReloadValues(); }
    // The undo manager that changes are registered with now: none during bulk work.
    UndoManager* registeringUndoManager() const { return undoDisabled_ == 0 ? undoManager_.get() : nullptr; }
    static void notifySet(ManagedObject& o, std::size_t slot) { o.didSetSlot(slot); }

  private:
    friend class ManagedObject;
    MergePolicy mergePolicy_ = MergePolicy::StoreTrumps;
    bool automaticallyMerges_ = true;
    std::unique_ptr<UndoManager> undoManager_;
    int undoDisabled_ = 0;
};

} // namespace velmora
