/*
 * A managed-object context over one lazily opened SQLite connection of a PersistentStore. Rows
 * become objects in a registry of weak pointers keyed by ObjectID, and edits are tracked per
 * object (state, snapshot of all slots, changed-slot bitmask) and queued in inserted_, updated_
 * and deleted_. Fetches and counts compile a predicate to SQL, skip stored rows that are changed
 * in memory and add the matching pending objects, so unsaved work is visible. save writes
 * everything in one IMMEDIATE transaction, updates the objects only after COMMIT and announces a
 * ContextDidSave through the store. Other contexts' saves come back through a store observer and
 * are merged on this context's own queue or loop.
 */
#include "VelmoraKit/store/StoreContext.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/SQLPredicate.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <algorithm>
#include <thread>
#include <unordered_set>

namespace velmora {

using detail::identifier;

namespace {
// Mask of one slot in the changed-slot bitmask: slot 3 gives 0b1000.
std::uint64_t bit(std::size_t slot) { return std::uint64_t{1} << slot; }

// Binds `parameters` as ?1..?n.
Status bindAll(SQLiteStatement& statement, const std::vector<Value>& parameters, int first = 1) {
    // Parameter i goes to ?first+i, and the first bind that fails ends the loop with its status.
    // With first = 2 the values follow a primary key already bound to ?1.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (auto s = statement.bind(first + static_cast<int>(i), parameters[i]); !s) return s;
    return {};
}

// Resets a cached statement however the scope is left.
struct ResetOnExit {
    SQLiteStatement& statement;
    // Resetting on every way out, error returns included, leaves the cached statement ready for
    // the next caller of the same SQL text.
    ~ResetOnExit() { statement.reset(); }
};

// The column of `owner`'s to-many relationship on the destination, for points and inverses.
const ColumnDescription* inverseColumnOf(const RelationshipDescription& relationship) {
    // Null when the destination has no column of that name. fetchInverse and countInverse then
    // return nothing.
    return relationship.destination->columnNamed(relationship.inverseColumn);
}

// A key path follows to-one relationships: "a.b" reads attribute b of the object held under a. An
// unknown attribute or an empty relationship gives an empty Value, which then sorts by
// compareValues' rule for empty values.
Value sortValue(const ManagedObject& object, const std::string& key) {
    const auto dot = key.find('.');
    if (dot == std::string::npos)
        return object.entityDescription().hasAttribute(key) ? object.valueForKey(key) : Value();
    auto related = object.objectForKey(key.substr(0, dot));
    return related ? sortValue(*related, key.substr(dot + 1)) : Value();
}

void sortObjects(std::vector<std::shared_ptr<ManagedObject>>& objects,
                 const std::vector<SortDescriptor>& sort) {
    if (sort.empty()) return;
    // Descriptors are tried in order and the first one that differs decides. Objects equal under
    // all of them keep their fetch order, because the sort is stable.
    std::stable_sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
        for (const auto& descriptor : sort) {
            const int c = compareValues(sortValue(*a, descriptor.key), sortValue(*b, descriptor.key),
                                        descriptor.comparison);
            if (c != 0) return descriptor.ascending ? c < 0 : c > 0;
        }
        return false;
    });
}

// Only plain comparisons on the entity's own attributes can go into ORDER BY. A key path or any
// other comparison makes the whole sort run in memory. An empty list counts as sortable.
bool sortableInSQL(const EntityDescription& entity, const std::vector<SortDescriptor>& sort) {
    for (const auto& d : sort)
        if (d.comparison != SortDescriptor::Comparison::Plain || !entity.hasAttribute(d.key)) return false;
    return true;
}

// Column 0 is the primary key and columns 1..16 follow kCoursePointColumns in order. The entity is
// left null here and set by streamPoints' emit. A NULL date leaves date unset.
CoursePointValues coursePointFromRow(const SQLiteStatement& row) {
    CoursePointValues v;
    v.objectID = ObjectID{nullptr, row.integerColumn(0)};
    if (!row.isNull(1)) v.date = Date::fromTimeIntervalSince1970(row.doubleColumn(1));
    v.latitude = row.optionalDouble(2);
    v.longitude = row.optionalDouble(3);
    v.altitude = row.optionalDouble(4);
    v.horizontalAccuracy = row.optionalDouble(5);
    v.verticalAccuracy = row.optionalDouble(6);
    v.speed = row.optionalDouble(7);
    v.averageSpeed = row.optionalDouble(8);
    v.course = row.optionalDouble(9);
    v.trueHeading = row.optionalDouble(10);
    v.magneticHeading = row.optionalDouble(11);
    v.headingAccuracy = row.optionalDouble(12);
    v.timeElapsed = row.optionalDouble(13);
    v.distance = row.optionalDouble(14);
    v.glideRatio = row.optionalDouble(15);
    v.heartRate = row.optionalDouble(16);
    return v;
}

// The order of these names fixes the column indices read by coursePointFromRow, so the two must
// change together.
const std::vector<const char*> kCoursePointColumns{
    "date",        "latitude",     "longitude",  "altitude",    "horizontalAccuracy", "verticalAccuracy",
    "speed",       "averageSpeed", "course",     "trueHeading", "magneticHeading",    "headingAccuracy",
    "timeElapsed", "distance",     "glideRatio", "heartRate"};

SpeedAltitudePointValues speedAltitudePointFromRow(const SQLiteStatement& row) {
    SpeedAltitudePointValues v;
    v.objectID = ObjectID{nullptr, row.integerColumn(0)};
    if (!row.isNull(1)) v.date = Date::fromTimeIntervalSince1970(row.doubleColumn(1));
    v.speed = row.optionalDouble(2);
    v.altitude = row.optionalDouble(3);
    return v;
}

// Same pairing as above: the indices in speedAltitudePointFromRow follow this order.
const std::vector<const char*> kSpeedAltitudeColumns{"date", "speed", "altitude"};

// Used only on objects from pendingObjects of the relationship's destination entity, which is what
// makes the static_cast hold.
CoursePointValues coursePointFromObject(const ManagedObject& o) {
    return static_cast<const CoursePoint&>(o).values();
}

SpeedAltitudePointValues speedAltitudePointFromObject(const ManagedObject& o) {
    return static_cast<const SpeedAltitudePoint&>(o).values();
}

// The statements that delete the rows of `entity` matching `condition`, what those rows own
// (unless another owner still holds it), and the links that point at them. Deepest first.
void collectDeletes(const EntityDescription& entity, const std::string& condition,
                    std::vector<std::string>& out, int depth) {
    if (depth > 8) return; // the model's ownership has no cycles; this only guards a bad table
    // rows is a subquery text, not a result. Every statement built below evaluates it again when
    // it runs, which is why the entity's own DELETE must come last.
    const std::string rows = "SELECT \"pk\" FROM " + StoreSchema::tableName(entity) + " WHERE " + condition;
    for (const auto& r : entity.relationships()) {
        // Only owned relationships kept as a column on the destination side lead to rows that can
        // be found and deleted by SQL here.
        if (!r.owned || r.storage != RelationshipDescription::Storage::InverseColumn) continue;
        std::string owned = identifier(r.inverseColumn) + " IN (" + rows + ")";
        // An owned row that still has another owner is kept. Example: a point with both this
        // owner's column and another owner's column set survives, because the other column is not
        // NULL.
        for (const auto* other : r.destination->owningRelationships())
            if (other->inverseColumn != r.inverseColumn)
                owned += " AND " + identifier(other->inverseColumn) + " IS NULL";
        // Recursing first puts the deepest deletes earliest in out, while every parent row their
        // conditions name still exists.
        collectDeletes(*r.destination, "(" + owned + ")", out, depth + 1);
    }
    // Each to-one column of any entity that points at these rows is set to NULL before the rows
    // go, so no dangling key remains.
    for (const auto& other : ManagedObjectModel::shared().entities())
        for (const auto& column : other->columns())
            if (column.destination == &entity)
                out.push_back("UPDATE " + StoreSchema::tableName(*other) + " SET " + identifier(column.name) +
                              " = NULL WHERE " + identifier(column.name) + " IN (" + rows + ")");
    out.push_back("DELETE FROM " + StoreSchema::tableName(entity) + " WHERE " + condition);
}
} // namespace

// --- Life

std::shared_ptr<StoreContext> StoreContext::create(std::shared_ptr<PersistentStore> store, Kind kind,
                                                   std::shared_ptr<RunLoop> mainLoop, std::string queueName) {
    std::shared_ptr<SerialQueue> queue;
    // Only a background context gets its own serial queue. A main context runs its tasks through
    // the run loop instead.
    if (kind == Kind::Background) queue = std::make_shared<SerialQueue>(std::move(queueName));
    auto context =
        std::shared_ptr<StoreContext>(new StoreContext(std::move(store), kind, std::move(mainLoop), queue));
    std::weak_ptr<StoreContext> weak = context;
    context->observer_ =
        context->store_->addSaveObserver([weak](const std::shared_ptr<const ContextDidSave>& save) {
            auto self = weak.lock();
            if (!self || save->context == self.get() || !self->automaticallyMergesChangesFromParent()) return;
            self->perform([weak, save] {
                if (auto merging = weak.lock()) merging->mergeChanges(*save);
            });
        });
    return context;
}

StoreContext::StoreContext(std::shared_ptr<PersistentStore> store, Kind kind, std::shared_ptr<RunLoop> loop,
                           std::shared_ptr<SerialQueue> queue)
    : store_(std::move(store)), kind_(kind), loop_(std::move(loop)), queue_(std::move(queue)) {
    // The main context keeps what it holds in memory over the store's values only where it
    // changed them itself; background contexts write their own values.
    setMergePolicy(kind_ == Kind::Main ? MergePolicy::StoreTrumps : MergePolicy::ObjectTrumps);
}

StoreContext::~StoreContext() {
    // The observer goes first so that no merge is queued for a context being destroyed.
    store_->removeSaveObserver(observer_);
    // Prepared statements belong to the connection and are finalised before it closes; that is why
    // the cache is cleared before db_.
    statements_.clear();
    db_.reset();
    // The last task of a background context may be what releases it: its queue cannot wait for
    // itself, so another thread lets it finish.
    if (queue_ && queue_->mode() == SerialQueue::Mode::Thread && queue_->isCurrent())
        std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
}

void StoreContext::perform(std::function<void()> task) {
    if (queue_) {
        // The queue belongs to the context: the task keeps it alive until it has run.
        auto self = std::static_pointer_cast<StoreContext>(shared_from_this());
        // The task holds a strong reference to the context, which in turn keeps the queue alive
        // until the task has run.
        queue_->async([self, task = std::move(task)] { task(); });
    } else if (auto loop = loop_.lock()) {
        // The main loop outlives contexts: a task waiting on it must not keep its context, or
        // neither would ever go.
        std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
        loop->post([weak, task = std::move(task)] {
            if (weak.lock()) task();
        });
    } else {
        // With neither a queue nor a live loop the task runs at once, on the caller's thread.
        task();
    }
}

void StoreContext::performAndWait(const std::function<void()>& task) {
    // A main context has no queue, so its task simply runs inline on the calling thread.
    if (queue_)
        queue_->sync(task);
    else
        task();
}

Result<SQLiteDatabase*> StoreContext::connection() {
    // Once the store is closed every access fails here, before any statement is made, even if this
    // context still holds an old connection.
    if (!store_->isOpen())
        return Error("the store was closed (the database has been replaced)", store_->url().string());
    // Opened on first use and kept for the context's life.
    if (!db_) {
        auto db = store_->openConnection();
        if (!db) return db.error();
        db_ = std::move(*db);
    }
    return db_.get();
}

// Cached by the full SQL text. Each distinct condition or order therefore gets its own prepared
// statement. The returned pointer is owned by statements_ and stays valid until that map is
// cleared.
Result<SQLiteStatement*> StoreContext::statement(const std::string& sql) {
    auto db = connection();
    if (!db) return db.error();
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second.get();
    auto prepared = SQLiteStatement::prepare(**db, sql);
    if (!prepared) return prepared.error();
    auto* raw = prepared->get();
    statements_.emplace(sql, std::move(*prepared));
    return raw;
}

std::size_t StoreContext::registeredObjectCount() const {
    std::size_t count = 0;
    // Objects released everywhere else leave expired entries until the next purge; only live ones
    // are counted.
    for (const auto& [id, weak] : registry_)
        if (!weak.expired()) ++count;
    return count;
}

// --- Registry

std::shared_ptr<ManagedObject> StoreContext::registered(const ObjectID& id) const {
    auto found = registry_.find(id);
    return found == registry_.end() ? nullptr : found->second.lock();
}

void StoreContext::registerObject(const std::shared_ptr<ManagedObject>& object) {
    // Expired entries are purged only when the map reaches the threshold. The next purge then
    // waits for twice the survivors, at least 4096. Example: 3000 survivors move the threshold to
    // 6000, while 100 survivors set it to 4096.
    if (registry_.size() >= registryCleanAt_) {
        std::erase_if(registry_, [](const auto& entry) { return entry.second.expired(); });
        registryCleanAt_ = std::max<std::size_t>(4096, registry_.size() * 2);
    }
    // A new object with the same ID replaces the old entry.
    registry_[object->objectID()] = object;
}

void StoreContext::forget(ManagedObject& object) {
    // The object may still sit in inserted_, updated_ or deleted_. Its state, now Unchanged, makes
    // every pass over those lists skip it.
    registry_.erase(object.objectID());
    stateOf(object) = ObjectState::Unchanged;
    inStoreOf(object) = false;
    changedSlotsOf(object) = 0;
    snapshotOf(object).reset();
}

std::string StoreContext::selectSQL(const EntityDescription& entity) const {
    // The primary key comes first in the column list, then the columns that fillSlots reads by
    // position.
    return "SELECT " + StoreSchema::columnList(entity) + " FROM " + StoreSchema::tableName(entity);
}

// Example: with 3 attributes and 2 to-one columns, attributes are read from columns 1..3 into
// slots 0..2 and keys from columns 4..5 into slots 3..4.
void StoreContext::fillSlots(ManagedObject& object, SQLiteStatement& row) {
    auto& slots = slotsOf(object);
    const auto& entity = object.entityDescription();
    const auto& attributes = entity.attributes();
    for (std::size_t i = 0; i < attributes.size(); ++i)
        slots[i] = detail::valueColumn(row, static_cast<int>(i + 1), attributes[i].type);
    for (std::size_t j = 0; j < entity.columns().size(); ++j) {
        const std::size_t slot = attributes.size() + j;
        slots[slot] = detail::keyColumn(row, static_cast<int>(slot + 1));
    }
}

std::shared_ptr<ManagedObject> StoreContext::materialise(const EntityDescription& entity,
                                                         SQLiteStatement& row) {
    const ObjectID id{&entity, row.integerColumn(0)};
    // A registered object that is not a fault keeps its values, which may hold unsaved changes.
    // Only a fault is filled from the row.
    if (auto object = registered(id)) {
        if (object->isFault()) {
            fillSlots(*object, row);
            faultOf(*object) = false;
            inStoreOf(*object) = true;
            notifyReload(*object);
        }
        return object;
    }
    // A fresh object keeps the default state set by make and is marked as present in the store.
    auto object = entity.make(ObjectInit{&entity, id.primaryKey, weak_from_this()});
    fillSlots(*object, row);
    inStoreOf(*object) = true;
    registerObject(object);
    return object;
}

std::shared_ptr<ManagedObject> StoreContext::insertNewObject(const EntityDescription& entity) {
    // The primary key is allocated before any save, so references to the new object can be stored
    // right away.
    auto object = entity.make(ObjectInit{&entity, store_->allocatePrimaryKey(entity), weak_from_this()});
    stateOf(*object) = ObjectState::Inserted;
    inserted_.push_back(object);
    registerObject(object);
    if (auto* undo = registeringUndoManager()) {
        undoableOf(*object) = true;
        std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
        // The undo holds the object strongly and the context weakly. An undo run after the context
        // is gone does nothing.
        undo->registerUndo([weak, object] {
            if (auto self = std::static_pointer_cast<StoreContext>(weak.lock())) self->undoInsert(object);
        });
    }
    return object;
}

std::shared_ptr<ManagedObject> StoreContext::objectWithID(const ObjectID& id) {
    if (id.isNull()) return nullptr;
    if (auto object = registered(id)) return object;
    // No query is run: the row may not exist. The first access to the placeholder fills it through
    // fulfillFault, or leaves it marked as not in the store.
    auto object = id.entity->make(ObjectInit{id.entity, id.primaryKey, weak_from_this()});
    faultOf(*object) = true;
    inStoreOf(*object) = true;
    registerObject(object);
    return object;
}

std::shared_ptr<ManagedObject> StoreContext::existingObjectWithID(const ObjectID& id) {
    if (id.isNull()) return nullptr;
    // A fault is not returned as it is: the query below confirms the row and fills it through
    // materialise. A missing row or any failure returns null, and failures are logged.
    if (auto object = registered(id); object && !object->isFault()) return object;
    auto statement = this->statement(selectSQL(*id.entity) + " WHERE \"pk\" = ?1");
    if (!statement) {
        Log::error("{}", statement.error().describe());
        return nullptr;
    }
    ResetOnExit reset{**statement};
    if (auto s = (*statement)->bindInteger(1, id.primaryKey); !s) {
        Log::error("{}", s.error().describe());
        return nullptr;
    }
    auto row = (*statement)->step();
    if (!row || !*row) return nullptr;
    return materialise(*id.entity, **statement);
}

void StoreContext::fulfillFault(ManagedObject& object) {
    auto statement = this->statement(selectSQL(object.entityDescription()) + " WHERE \"pk\" = ?1");
    if (!statement) {
        Log::error("{}", statement.error().describe());
        return;
    }
    ResetOnExit reset{**statement};
    if (auto s = (*statement)->bindInteger(1, object.objectID().primaryKey); !s) {
        Log::error("{}", s.error().describe());
        return;
    }
    auto row = (*statement)->step();
    if (!row) {
        Log::error("{}", row.error().describe());
        return;
    }
    if (!*row) {
        // The row is gone (deleted elsewhere): the object reads as empty.
        inStoreOf(object) = false;
        return;
    }
    fillSlots(object, **statement);
    inStoreOf(object) = true;
    notifyReload(object);
}

// --- Changes

void StoreContext::objectWillChange(ManagedObject& object, std::size_t) {
    // Only the first change of an unchanged object takes a snapshot of all its slots and queues
    // it. That snapshot is what save compares against the store and what rollback restores.
    if (stateOf(object) != ObjectState::Unchanged) return;
    snapshotOf(object) = std::make_unique<std::vector<Value>>(slotsOf(object));
    stateOf(object) = ObjectState::Updated;
    updated_.push_back(object.shared_from_this());
}

void StoreContext::objectDidChange(ManagedObject& object, std::size_t slot, const Value& oldValue) {
    auto* undo = registeringUndoManager();
    // A change made while undoing registers no further undo.
    if (!undo || undo->isUndoing()) return;
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    undo->registerUndo([weak, held = object.shared_from_this(), slot, oldValue] {
        if (auto self = std::static_pointer_cast<StoreContext>(weak.lock()))
            self->restoreSlot(*held, slot, oldValue);
    });
}

void StoreContext::restoreSlot(ManagedObject& object, std::size_t slot, const Value& value) {
    if (stateOf(object) == ObjectState::Deleted) return;
    if (stateOf(object) == ObjectState::Unchanged) objectWillChange(object, slot);
    slotsOf(object)[slot] = value;
    // Marking the slot changed makes the next save write the restored value back to the store.
    changedSlotsOf(object) |= bit(slot);
    notifyReload(object);
}

void StoreContext::deleteObject(const std::shared_ptr<ManagedObject>& object) {
    if (!object) return;
    if (object->managedObjectContext().get() != this) {
        Log::error("cannot delete {}: it belongs to another context", object->objectID().description());
        return;
    }
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    auto* undo = registeringUndoManager();
    switch (stateOf(*object)) {
    case ObjectState::Deleted:
        return;
    case ObjectState::Inserted:
        // Never saved: it simply goes away.
        forget(*object);
        if (undo)
            undo->registerUndo([weak, object] {
                if (auto self = std::static_pointer_cast<StoreContext>(weak.lock())) self->reinsert(object);
            });
        return;
    case ObjectState::Unchanged:
    case ObjectState::Updated:
        // A fault is loaded by reading its first attribute, so its values are in memory for an
        // undo that reinserts it with them after the save.
        if (object->isFault())
            (void)object->valueForKey(object->entityDescription().attributes().front().name);
        stateOf(*object) = ObjectState::Deleted;
        deleted_.push_back(object);
        if (undo)
            undo->registerUndo([weak, object] {
                if (auto self = std::static_pointer_cast<StoreContext>(weak.lock())) self->undoDelete(object);
            });
        return;
    }
}

void StoreContext::reinsert(const std::shared_ptr<ManagedObject>& object) {
    stateOf(*object) = ObjectState::Inserted;
    snapshotOf(*object).reset();
    faultOf(*object) = false;
    // The check keeps inserted_ free of duplicates, so save inserts the row only once.
    if (std::find(inserted_.begin(), inserted_.end(), object) == inserted_.end()) inserted_.push_back(object);
    registerObject(object);
    notifyReload(*object);
}

void StoreContext::undoInsert(const std::shared_ptr<ManagedObject>& object) {
    // An object still pending as an insert is simply forgotten; one already saved is deleted like
    // any other.
    if (stateOf(*object) == ObjectState::Inserted) {
        forget(*object);
    } else if (inStoreOf(*object) && stateOf(*object) != ObjectState::Deleted) {
        // Saved since it was inserted: taking the insert back deletes it.
        deleteObject(object);
    }
}

void StoreContext::undoDelete(const std::shared_ptr<ManagedObject>& object) {
    if (stateOf(*object) == ObjectState::Deleted) {
        // A delete not yet saved is taken back. An object that was changed before the delete keeps
        // its snapshot and returns to Updated; otherwise it returns to Unchanged.
        stateOf(*object) = snapshotOf(*object) ? ObjectState::Updated : ObjectState::Unchanged;
        return;
    }
    // Deleted and saved: the object comes back as a new row with its old identifier and values.
    if (!inStoreOf(*object) && stateOf(*object) == ObjectState::Unchanged) reinsert(object);
}

bool StoreContext::hasChanges() const {
    // The lists may hold objects whose state has since moved on, such as forgotten inserts or
    // undone deletes. Only the current state counts.
    for (const auto& o : inserted_)
        if (stateOf(*o) == ObjectState::Inserted) return true;
    for (const auto& o : updated_)
        if (stateOf(*o) == ObjectState::Updated) return true;
    for (const auto& o : deleted_)
        if (stateOf(*o) == ObjectState::Deleted) return true;
    return false;
}

bool StoreContext::hasPendingChanges(const EntityDescription& entity) const {
    // Deleted objects count as pending here too, so fetches and counts on this entity take the
    // path that merges memory with the store.
    for (const auto* list : {&inserted_, &updated_, &deleted_})
        for (const auto& o : *list)
            if (&o->entityDescription() == &entity && stateOf(*o) != ObjectState::Unchanged) return true;
    return false;
}

std::vector<std::shared_ptr<ManagedObject>>
StoreContext::pendingObjects(const EntityDescription& entity) const {
    // An object is listed once in `inserted_`; `updated_` may hold one twice (changed, released,
    // changed again).
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (const auto& o : inserted_)
        if (&o->entityDescription() == &entity && stateOf(*o) == ObjectState::Inserted) out.push_back(o);
    std::unordered_set<const ManagedObject*> seen;
    for (const auto& o : updated_)
        if (&o->entityDescription() == &entity && stateOf(*o) == ObjectState::Updated &&
            seen.insert(o.get()).second)
            out.push_back(o);
    return out;
}

void StoreContext::rollback() {
    for (const auto& o : inserted_)
        if (stateOf(*o) == ObjectState::Inserted) forget(*o);
    for (const auto* list : {&updated_, &deleted_}) {
        for (const auto& o : *list) {
            if (stateOf(*o) != ObjectState::Updated && stateOf(*o) != ObjectState::Deleted) continue;
            if (auto& snapshot = snapshotOf(*o)) slotsOf(*o) = *snapshot;
            snapshotOf(*o).reset();
            changedSlotsOf(*o) = 0;
            stateOf(*o) = ObjectState::Unchanged;
            notifyReload(*o);
        }
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    // Undo actions refer to the discarded changes, so the whole undo history is dropped as well.
    if (auto* undo = undoManager()) undo->removeAllActions();
}

void StoreContext::refreshObject(ManagedObject& object, bool mergeChanges) {
    const auto state = stateOf(object);
    // Inserted and deleted objects are never refreshed. An updated object is kept as it is when
    // mergeChanges is true; otherwise its changes are thrown away.
    if (state == ObjectState::Inserted || state == ObjectState::Deleted) return;
    if (state == ObjectState::Updated && mergeChanges) return;
    if (auto& snapshot = snapshotOf(object)) snapshot.reset();
    changedSlotsOf(object) = 0;
    stateOf(object) = ObjectState::Unchanged;
    // Back to a placeholder: the values are dropped and read again on the next access.
    for (auto& slot : slotsOf(object))
        slot = Value();
    faultOf(object) = true;
    notifyReload(object);
}

void StoreContext::refreshRegisteredObjects(const std::function<bool(const ManagedObject&)>& which,
                                            bool mergeChanges) {
    std::vector<std::shared_ptr<ManagedObject>> live;
    // Faults have no values to drop, so only live, loaded objects are collected and then offered
    // to which.
    for (const auto& [id, weak] : registry_)
        if (auto o = weak.lock(); o && !o->isFault()) live.push_back(std::move(o));
    for (const auto& o : live)
        if (which(*o)) refreshObject(*o, mergeChanges);
}

// --- Fetching

Status StoreContext::select(const EntityDescription& entity, const std::string& condition,
                            const std::vector<Value>& parameters, const std::string& orderAndLimit,
                            const std::function<bool(const ManagedObject&)>& pendingMatches,
                            std::vector<std::shared_ptr<ManagedObject>>& out) {
    // The SQL text includes the condition and the order, so each different query gets its own
    // cached statement.
    auto statement = this->statement(selectSQL(entity) + " WHERE " + condition + orderAndLimit);
    if (!statement) return statement.error();
    ResetOnExit reset{**statement};
    if (auto s = bindAll(**statement, parameters); !s) return s;
    while (true) {
        auto row = (*statement)->step();
        if (!row) return row.error();
        if (!*row) break;
        auto object = materialise(entity, **statement);
        // A row whose object is changed, inserted or deleted in memory is left out of the store's
        // results. Changed ones come back through pendingMatches if they still match, and deleted
        // ones never come back.
        if (stateOf(*object) != ObjectState::Unchanged) continue; // updated ones come from memory below
        out.push_back(std::move(object));
    }
    if (pendingMatches)
        for (auto& object : pendingObjects(entity))
            if (pendingMatches(*object)) out.push_back(std::move(object));
    return {};
}

Result<std::int64_t>
StoreContext::countWhere(const EntityDescription& entity, const std::string& condition,
                         const std::vector<Value>& parameters,
                         const std::function<bool(const ManagedObject&)>& pendingMatches) {
    const bool pending = hasPendingChanges(entity);
    // COUNT(*) only works when nothing is pending. Otherwise the matching keys are read one by one
    // to leave out rows changed or deleted in memory.
    auto statement = this->statement((pending ? "SELECT \"pk\" FROM " : "SELECT COUNT(*) FROM ") +
                                     StoreSchema::tableName(entity) + " WHERE " + condition);
    if (!statement) return statement.error();
    ResetOnExit reset{**statement};
    if (auto s = bindAll(**statement, parameters); !s) return s.error();
    std::int64_t count = 0;
    while (true) {
        auto row = (*statement)->step();
        if (!row) return row.error();
        if (!*row) break;
        // Without pending changes the first row holds the count, and there are no pending objects
        // to add.
        if (!pending) return (*statement)->integerColumn(0);
        auto object = registered(ObjectID{&entity, (*statement)->integerColumn(0)});
        // Example: 10 stored rows match, one is deleted and one is changed in memory. That gives
        // 8, and a pending insert that matches makes it 9.
        if (!object || stateOf(*object) == ObjectState::Unchanged) ++count;
    }
    for (const auto& object : pendingObjects(entity))
        if (pendingMatches(*object)) ++count;
    return count;
}

Result<std::vector<std::shared_ptr<ManagedObject>>>
StoreContext::executeFetchRequest(const FetchRequest& request) {
    // A request without an entity fails before any SQL runs.
    if (!request.entity) return Error("a fetch needs an entity");
    const auto& entity = *request.entity;
    std::vector<Value> parameters;
    auto condition = detail::compilePredicate(request.predicate, entity, parameters);
    if (!condition) return condition.error();
    const bool pending = hasPendingChanges(entity);
    const bool sqlSort = sortableInSQL(entity, request.sortDescriptors);
    std::string order;
    if (sqlSort && !request.sortDescriptors.empty()) {
        order = " ORDER BY ";
        for (std::size_t i = 0; i < request.sortDescriptors.size(); ++i) {
            const auto& d = request.sortDescriptors[i];
            order += (i ? ", " : "") + identifier(d.key) + (d.ascending ? " ASC" : " DESC");
        }
    }
    // LIMIT goes into SQL only when neither pending objects nor an in-memory sort can change which
    // rows come first.
    if (request.fetchLimit > 0 && !pending && sqlSort)
        order += " LIMIT " + std::to_string(request.fetchLimit);
    std::vector<std::shared_ptr<ManagedObject>> out;
    const Predicate& predicate = request.predicate;
    auto status = select(entity, *condition, parameters, order,
                         pending ? std::function<bool(const ManagedObject&)>(
                                       [&](const ManagedObject& o) { return predicate.evaluate(o); })
                                 : nullptr,
                         out);
    if (!status) return status.error();
    // Pending objects are appended after the stored rows, so with pending changes the whole list
    // is sorted again in memory.
    if (!sqlSort || pending) sortObjects(out, request.sortDescriptors);
    // Example: a limit of 5 with pending changes reads every matching row, adds the pending ones,
    // sorts the lot and keeps the first 5.
    if (request.fetchLimit > 0 && out.size() > request.fetchLimit) out.resize(request.fetchLimit);
    return out;
}

Result<std::int64_t> StoreContext::executeCountRequest(const FetchRequest& request) {
    if (!request.entity) return Error("a count needs an entity");
    std::vector<Value> parameters;
    auto condition = detail::compilePredicate(request.predicate, *request.entity, parameters);
    if (!condition) return condition.error();
    const Predicate& predicate = request.predicate;
    return countWhere(*request.entity, *condition, parameters,
                      [&](const ManagedObject& o) { return predicate.evaluate(o); });
}

std::vector<std::shared_ptr<ManagedObject>>
StoreContext::fetchInverse(const ManagedObject& object, const RelationshipDescription& relationship) {
    const auto* column = inverseColumnOf(relationship);
    if (!column) return {};
    const auto key = object.objectID().primaryKey;
    // Pending objects belong to the owner when their inverse-column slot holds the owner's primary
    // key; an empty slot never matches.
    auto matches = [column, key](const ManagedObject& o) {
        const auto* held = slotsOf(o)[column->slot].ifInteger();
        return held && *held == key;
    };
    std::vector<std::shared_ptr<ManagedObject>> out;
    // Errors are only logged: the caller gets whatever objects were collected before the failure.
    auto status = select(*relationship.destination, identifier(column->name) + " = ?1",
                         {Value(static_cast<long long>(key))}, "", matches, out);
    if (!status) Log::error("{}", status.error().describe());
    return out;
}

std::int64_t StoreContext::countInverse(const ManagedObject& object,
                                        const RelationshipDescription& relationship) {
    const auto* column = inverseColumnOf(relationship);
    if (!column) return 0;
    const auto key = object.objectID().primaryKey;
    auto count = countWhere(*relationship.destination, identifier(column->name) + " = ?1",
                            {Value(static_cast<long long>(key))}, [column, key](const ManagedObject& o) {
                                const auto* held = slotsOf(o)[column->slot].ifInteger();
                                return held && *held == key;
                            });
    // A failed count is logged and reads as 0.
    if (!count) {
        Log::error("{}", count.error().describe());
        return 0;
    }
    return *count;
}

// --- Streaming points

template <class Values>
Status StoreContext::streamPoints(const ManagedObject& owner, const char* relationshipName,
                                  const std::vector<const char*>& columns,
                                  Values (*fromRow)(const SQLiteStatement&),
                                  Values (*fromObject)(const ManagedObject&),
                                  const std::function<bool(const Values&)>& visit) {
    const auto* relationship = owner.entityDescription().relationshipNamed(relationshipName);
    // Fails for a missing relationship and for a to-one relationship.
    if (!relationship || !relationship->toMany)
        return Error(owner.entityName() + " has no " + relationshipName);
    const auto& entity = *relationship->destination;
    const auto* column = inverseColumnOf(*relationship);
    const auto key = owner.objectID().primaryKey;
    // A point without a date sorts as if dated at the moment of sorting.
    const Date now = Clock::shared()->now();
    auto effectiveDate = [now](const Values& v) { return v.date.value_or(now); };

    // Unsaved points of this owner, merged into the store's order; stored rows of points changed
    // or deleted here are skipped.
    std::unordered_set<std::int64_t> skip;
    // Stored rows of points that are changed or deleted here are skipped. Changed ones come back
    // from memory with their current values.
    for (const auto* list : {&updated_, &deleted_})
        for (const auto& o : *list)
            if (&o->entityDescription() == &entity && stateOf(*o) != ObjectState::Unchanged)
                skip.insert(o->objectID().primaryKey);
    std::vector<Values> pending;
    // Pending points of this owner are the changed or inserted ones whose inverse column holds the
    // owner's key. They are ordered by effective date for the merge below.
    for (const auto& o : pendingObjects(entity)) {
        const auto* held = slotsOf(*o)[column->slot].ifInteger();
        if (held && *held == key) pending.push_back(fromObject(*o));
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const Values& a, const Values& b) { return effectiveDate(a) < effectiveDate(b); });
    std::size_t next = 0;
    bool going = true;
    auto emit = [&](Values& v) {
        v.objectID.entity = &entity;
        going = visit(v);
    };

    // A never-saved owner has no stored points, so the store is not read at all.
    if (inStoreOf(owner) || stateOf(owner) != ObjectState::Inserted) {
        auto db = connection();
        if (!db) return db.error();
        std::string select = "SELECT \"pk\"";
        for (const char* name : columns)
            select += ", " + identifier(name);
        select +=
            " FROM " + StoreSchema::tableName(entity) + " WHERE " + identifier(column->name) + " = ?1 AND ";
        // Three index-ordered ranges instead of one ORDER BY over a computed date, which would
        // sort every point in a temporary table.
        const std::string parts[3] = {select + "\"date\" <= ?2 ORDER BY \"date\"",
                                      select + "\"date\" IS NULL",
                                      select + "\"date\" > ?2 ORDER BY \"date\""};
        // Read in this order, the three ranges give ascending effective date: dates up to now,
        // then undated points (which count as now), then later dates. Undated rows come in
        // whatever order SQLite returns them.
        for (const auto& sql : parts) {
            // Prepared afresh: `visit` may use the context, even for another stream.
            auto statement = SQLiteStatement::prepare(**db, sql);
            if (!statement) return statement.error();
            if (auto s = (*statement)->bindInteger(1, key); !s) return s;
            // Only the two date ranges use ?2; the undated range binds just the owner's key.
            if (sql.find("?2") != std::string::npos)
                if (auto s = (*statement)->bindDouble(2, now.timeIntervalSince1970()); !s) return s;
            // Once visit returns false, going stops every remaining range and the leftover pending
            // points.
            while (going) {
                auto row = (*statement)->step();
                if (!row) return row.error();
                if (!*row) break;
                Values v = fromRow(**statement);
                if (!skip.empty() && skip.count(v.objectID.primaryKey)) continue;
                // Pending points dated strictly earlier than the stored row go out first. On equal
                // dates the stored row goes first.
                while (going && next < pending.size() && effectiveDate(pending[next]) < effectiveDate(v))
                    emit(pending[next++]);
                if (going) emit(v);
            }
        }
    }
    // Pending points later than every stored row, or all of them for an unsaved owner, come last.
    while (going && next < pending.size())
        emit(pending[next++]);
    return {};
}

Status StoreContext::forEachCoursePoint(const ManagedObject& owner,
                                        const std::function<bool(const CoursePointValues&)>& visit) {
    return streamPoints<CoursePointValues>(owner, "coursePoints", kCoursePointColumns, &coursePointFromRow,
                                           &coursePointFromObject, visit);
}

Status
StoreContext::forEachSpeedAltitudePoint(const ManagedObject& owner,
                                        const std::function<bool(const SpeedAltitudePointValues&)>& visit) {
    return streamPoints<SpeedAltitudePointValues>(owner, "speedAltitudePoints", kSpeedAltitudeColumns,
                                                  &speedAltitudePointFromRow, &speedAltitudePointFromObject,
                                                  visit);
}

// --- Saving

Status StoreContext::runCascadingDelete(const EntityDescription& entity, const std::string& condition,
                                        const std::vector<Value>& parameters, std::int64_t* deleted) {
    std::vector<std::string> statements;
    // Every statement embeds the same condition, so each one gets the same parameters.
    collectDeletes(entity, condition, statements, 0);
    for (const auto& sql : statements) {
        auto statement = this->statement(sql);
        if (!statement) return statement.error();
        ResetOnExit reset{**statement};
        if (auto s = bindAll(**statement, parameters); !s) return s;
        if (auto s = (*statement)->run(); !s) return s;
    }
    // Only the final statement's changes are counted, which is the entity's own DELETE, not the
    // owned rows or cleared links.
    if (deleted) *deleted = db_->changes(); // of the last statement: the entity's own rows
    return {};
}

Status StoreContext::save() {
    if (!hasChanges()) return {};
    auto db = connection();
    if (!db) return db.error();
    // IMMEDIATE takes the write lock at once. The conflict reads below and the writes then see one
    // state of the store, with no other writer in between.
    if (auto s = (*db)->exec("BEGIN IMMEDIATE"); !s) return s;

    auto event = std::make_shared<ContextDidSave>();
    event->context = this;
    // Values the store keeps over ours (store-trumps conflicts), applied once the save stands.
    std::vector<std::tuple<ManagedObject*, std::size_t, Value>> storeWins;
    std::vector<std::shared_ptr<ManagedObject>> inserted, updated, deleted;
    std::vector<const EntityDescription*> insertedEntities;

    auto write = [&]() -> Status {
        std::unordered_set<const ManagedObject*> seen;
        for (const auto& o : inserted_) {
            if (stateOf(*o) != ObjectState::Inserted) continue;
            const auto& entity = o->entityDescription();
            // Insert statements are cached per entity index as pointers into statements_, so each
            // entity prepares its insert once.
            auto& cached = insertStatements_[entity.index()];
            if (!cached) {
                auto prepared = this->statement(StoreSchema::insertSQL(entity));
                if (!prepared) return prepared.error();
                cached = *prepared;
            }
            Result<SQLiteStatement*> statement(cached);
            ResetOnExit reset{**statement};
            if (auto s = (*statement)->bindInteger(1, o->objectID().primaryKey); !s) return s;
            // Every slot follows the primary key, from ?2 onward in slot order.
            if (auto s = bindAll(**statement, slotsOf(*o), 2); !s) return s;
            if (auto s = (*statement)->run(); !s) return s;
            if (std::find(insertedEntities.begin(), insertedEntities.end(), &entity) ==
                insertedEntities.end())
                insertedEntities.push_back(&entity);
            inserted.push_back(o);
        }
        for (const auto& o : updated_) {
            // An object queued twice in updated_ is written once.
            if (stateOf(*o) != ObjectState::Updated || !seen.insert(o.get()).second) continue;
            const auto& entity = o->entityDescription();
            std::uint64_t changed = changedSlotsOf(*o);
            // Store-trumps check: each changed slot is compared with the value saved in the
            // snapshot. Example: the snapshot held "A", this context set "B" and the store now
            // holds "C". C is kept, the slot is not written, and memory takes C after the commit.
            if (mergePolicy() == MergePolicy::StoreTrumps && snapshotOf(*o)) {
                auto current = this->statement(selectSQL(entity) + " WHERE \"pk\" = ?1");
                if (!current) return current.error();
                ResetOnExit reset{**current};
                if (auto s = (*current)->bindInteger(1, o->objectID().primaryKey); !s) return s;
                auto row = (*current)->step();
                if (!row) return row.error();
                // With no stored row left, nothing is compared, and the UPDATE below changes no
                // row.
                if (*row) {
                    for (std::size_t slot = 0; slot < entity.slotCount(); ++slot) {
                        if (!(changed & bit(slot))) continue;
                        const Value stored = slot < entity.attributes().size()
                                                 ? detail::valueColumn(**current, static_cast<int>(slot + 1),
                                                                       entity.attributes()[slot].type)
                                                 : detail::keyColumn(**current, static_cast<int>(slot + 1));
                        if (stored != (*snapshotOf(*o))[slot]) {
                            // Changed in the store since we read it: the store's value wins.
                            storeWins.emplace_back(o.get(), slot, stored);
                            changed &= ~bit(slot);
                        }
                    }
                }
            }
            // The object is listed as saved even when the store won every slot and nothing is
            // written.
            updated.push_back(o);
            if (changed == 0) continue;
            std::string sql = "UPDATE " + StoreSchema::tableName(entity) + " SET ";
            std::vector<Value> values;
            for (std::size_t slot = 0; slot < entity.slotCount(); ++slot) {
                if (!(changed & bit(slot))) continue;
                values.push_back(slotsOf(*o)[slot]);
                // Placeholders follow the order of the changed slots. Example: slots 2 and 5 give
                // SET x = ?2, y = ?3 WHERE pk = ?1.
                sql += (values.size() > 1 ? ", " : "") + identifier(entity.slotName(slot)) + " = ?" +
                       std::to_string(values.size() + 1);
            }
            auto statement = this->statement(sql + " WHERE \"pk\" = ?1");
            if (!statement) return statement.error();
            ResetOnExit reset{**statement};
            if (auto s = (*statement)->bindInteger(1, o->objectID().primaryKey); !s) return s;
            if (auto s = bindAll(**statement, values, 2); !s) return s;
            if (auto s = (*statement)->run(); !s) return s;
        }
        for (const auto& o : deleted_) {
            if (stateOf(*o) != ObjectState::Deleted || !seen.insert(o.get()).second) continue;
            // Each deleted object runs its own cascade: owned rows, links to it, then its row.
            if (auto s =
                    runCascadingDelete(o->entityDescription(), "\"pk\" = ?1",
                                       {Value(static_cast<long long>(o->objectID().primaryKey))}, nullptr);
                !s)
                return s;
            deleted.push_back(o);
        }
        // The highest primary key of each inserted entity is recorded. MAX keeps a recorded value
        // from ever going down.
        for (const auto* entity : insertedEntities) {
            auto statement = this->statement(
                "INSERT INTO \"velmora_primary_key\" (\"entity\", \"max\") VALUES (?1, ?2) "
                "ON CONFLICT (\"entity\") DO UPDATE SET \"max\" = MAX(\"max\", excluded.\"max\")");
            if (!statement) return statement.error();
            ResetOnExit reset{**statement};
            if (auto s = (*statement)->bind(1, Value(entity->name())); !s) return s;
            if (auto s = (*statement)->bindInteger(2, store_->highestPrimaryKey(*entity)); !s) return s;
            if (auto s = (*statement)->run(); !s) return s;
        }
        // COMMIT is part of write, so a failed commit is rolled back and reported like any other
        // step.
        return (*db)->exec("COMMIT");
    };
    // Nothing in the context has changed yet: on failure every change stays pending for the
    // next save, and nobody hears of this one.
    if (auto s = write(); !s) {
        (*db)->rollBackAfter(s.error().message);
        return s;
    }

    // The save stands: the objects are now what the store holds.
    auto uniqueIDOf = [](const ManagedObject& o) -> std::optional<std::string> {
        // The uniqueID goes into the save event only when the entity has that slot and it holds
        // text.
        const auto slot = o.entityDescription().uniqueIDSlot();
        if (!slot) return std::nullopt;
        if (const auto* text = slotsOf(o)[*slot].ifString()) return *text;
        return std::nullopt;
    };
    // Store-won values are put into memory only now, after the commit, so a failed save leaves
    // memory as it was.
    for (auto& [object, slot, value] : storeWins) {
        slotsOf(*object)[slot] = value;
        notifyReload(*object);
    }
    event->inserted.reserve(inserted.size());
    for (const auto& o : inserted) {
        event->inserted.push_back(SavedObject{o->objectID(), uniqueIDOf(*o), {}, 0});
        stateOf(*o) = ObjectState::Unchanged;
        inStoreOf(*o) = true;
        changedSlotsOf(*o) = 0;
    }
    for (const auto& o : updated) {
        // The event carries every slot value, with store-won values already applied, and the mask
        // of slots this context had changed.
        event->updated.push_back(SavedObject{o->objectID(), uniqueIDOf(*o), slotsOf(*o), changedSlotsOf(*o)});
        stateOf(*o) = ObjectState::Unchanged;
        snapshotOf(*o).reset();
        changedSlotsOf(*o) = 0;
    }
    for (const auto& o : deleted)
        event->deleted.push_back(o->objectID());
    // Nobody else holds most inserted points: forget them now rather than at the next clean-up.
    inserted_.clear();
    // use_count 1 means only the local list still holds the object. Its registry entry would
    // otherwise wait for the next purge.
    for (auto& o : inserted)
        if (o.use_count() == 1) registry_.erase(o->objectID());
    updated_.clear();
    deleted_.clear();
    // Owned objects and links in this context are cleared before anyone hears of the save.
    if (!event->deleted.empty()) applyDeletions(event->deleted);
    store_->contextDidSave(event);
    return {};
}

void StoreContext::applyDeletions(const std::vector<ObjectID>& deletedIDs) {
    std::unordered_set<ObjectID, ObjectIDHash> gone(deletedIDs.begin(), deletedIDs.end());
    std::vector<std::shared_ptr<ManagedObject>> live;
    for (const auto& [id, weak] : registry_)
        if (auto o = weak.lock()) live.push_back(std::move(o));
    // Repeat until nothing more goes: owned objects of owned objects.
    bool more = true;
    // Repeated until stable: an object goes when an owner it holds is gone and it holds no other
    // owner. Each round can remove owners for the next one, such as the points of a removed owned
    // object.
    while (more) {
        more = false;
        for (const auto& o : live) {
            if (gone.count(o->objectID())) continue;
            const auto& entity = o->entityDescription();
            auto& slots = slotsOf(*o);
            bool ownerGone = false, otherOwner = false;
            for (const auto* r : entity.owningRelationships()) {
                const auto* column = inverseColumnOf(*r);
                const auto* held = slots[column->slot].ifInteger();
                if (!held) continue;
                if (gone.count(ObjectID{column->destination, *held}))
                    ownerGone = true;
                else
                    otherOwner = true;
            }
            // Faults hold no slot values, so they cannot be linked to a gone owner here.
            if (ownerGone && !otherOwner && !o->isFault()) {
                gone.insert(o->objectID());
                more = true;
            }
        }
    }
    for (const auto& o : live) {
        if (gone.count(o->objectID())) {
            // Gone objects leave the registry and lose their pending state.
            forget(*o);
            continue;
        }
        const auto& entity = o->entityDescription();
        for (const auto& column : entity.columns()) {
            auto& slot = slotsOf(*o)[column.slot];
            const auto* held = slot.ifInteger();
            if (!held || !gone.count(ObjectID{column.destination, *held})) continue;
            slot = Value();
            // The snapshot is cleared too, so the save's conflict check does not take the cleared
            // link for a store-side change.
            if (auto& snapshot = snapshotOf(*o)) (*snapshot)[column.slot] = Value();
        }
    }
}

void StoreContext::mergeChanges(const ContextDidSave& save) {
    // Once the store is closed, saves arriving from other contexts are ignored.
    if (!store_->isOpen()) return;
    for (const auto& saved : save.updated) {
        auto object = registered(saved.objectID);
        // Faults read fresh values on their next access, and deleted objects are not revived, so
        // both are skipped.
        if (!object || object->isFault() || stateOf(*object) == ObjectState::Deleted) continue;
        auto& slots = slotsOf(*object);
        const std::uint64_t ours = changedSlotsOf(*object);
        for (std::size_t slot = 0; slot < slots.size() && slot < saved.values.size(); ++slot) {
            // Our own unsaved change stays; its snapshot keeps the old value so that the save
            // sees the conflict and applies the merge policy.
            if (ours & bit(slot)) continue;
            slots[slot] = saved.values[slot];
            // The snapshot takes the saved value as well, so that value no longer counts as a
            // change made in the store.
            if (auto& snapshot = snapshotOf(*object)) (*snapshot)[slot] = saved.values[slot];
        }
        notifyReload(*object);
    }
    if (!save.deleted.empty()) applyDeletions(save.deleted);
}

Result<std::int64_t> StoreContext::executeBatchDelete(const EntityDescription& entity,
                                                      const Predicate& predicate) {
    std::vector<Value> parameters;
    auto condition = detail::compilePredicate(predicate, entity, parameters);
    if (!condition) return condition.error();
    auto db = connection();
    if (!db) return db.error();
    if (auto s = (*db)->exec("BEGIN IMMEDIATE"); !s) return s.error();
    std::int64_t deleted = 0;
    // The predicate is parenthesised because collectDeletes adds its own conditions around it.
    // Everything runs in one transaction, so a failure leaves the store as it was.
    if (auto s = runCascadingDelete(entity, "(" + *condition + ")", parameters, &deleted); !s) {
        (*db)->rollBackAfter(s.error().message);
        return s.error();
    }
    if (auto s = (*db)->exec("COMMIT"); !s) {
        (*db)->rollBackAfter(s.error().message);
        return s.error();
    }
    // Counts only the entity's own rows, not the owned rows deleted with them.
    return deleted;
}

} // namespace velmora
