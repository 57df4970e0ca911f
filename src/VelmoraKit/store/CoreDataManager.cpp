/*
 * Owns the app's persistent container. It opens the container, hands out the main context and
 * background contexts, replaces the database file with another, and serves as the fetch, count and
 * delete helper for the store. openContainer is the only place a container becomes current. It
 * registers contextDidSave as a save observer, so every later save is checked against the undo
 * queue, and it swaps the container, main context and observer under mutex_. Setup must succeed
 * before createBackgroundContext returns a context. mutex_ guards the container and main context,
 * while undoMutex_ guards the queue of uniqueIDs waiting to go back to the cloud. gShared holds a
 * process-wide instance that setShared can replace.
 */
#include "VelmoraKit/store/CoreDataManager.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreMaintenance.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace velmora {

namespace {
std::mutex gSharedMutex;
// The reference that shared() returns stays valid only while this pointer, or another owner, keeps
// that manager alive.
std::shared_ptr<CoreDataManager> gShared;

// The kinds whose objects go back to the cloud when a save brings them back from the undo queue.
constexpr std::array<std::string_view, 7> kUndoableKinds{"TrackFolder",   "Track",    "TrackPoint", "Overlay",
                                                         "WaypointGroup", "Waypoint", "CustomMap"};

// This format is used for every setup and save failure reported in this file.
std::string unresolved(const Error& error) {
    return "Unresolved error " + error.message + ", {file = " + error.file + "}";
}

// Copies the database at `source` over the one at `destination` in one transaction of the
// destination, so that a failure leaves the destination as it was.
Status copyDatabase(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // Never created: a missing source must not become an empty store.
    auto from = SQLiteDatabase::open(source, SQLiteDatabase::Mode::ReadWrite);
    if (!from) return from.error();
    // The version is read before anything is copied, so a non-store file or a store from a newer
    // schema is refused and the destination is never touched.
    auto version = StoreSchema::storedVersion(**from);
    if (!version) return Error("not a readable store: " + version.error().message, source.string());
    // Versions 1 through kCurrentVersion, inclusive, are accepted; 0 and negative values are
    // refused along with newer ones.
    if (*version < 1 || *version > StoreSchema::kCurrentVersion)
        return Error("not a store this version can read (schema version " + std::to_string(*version) + ")",
                     source.string());
    auto to = SQLiteDatabase::open(destination);
    if (!to) return to.error();
    // SQLite's online backup API copies the pages of the source "main" database over the
    // destination's "main" database.
    sqlite3_backup* backup = sqlite3_backup_init((*to)->handle(), "main", (*from)->handle(), "main");
    if (!backup) return (*to)->lastError("cannot copy the store");
    // A step count of -1 copies all remaining pages at once, so any result other than SQLITE_DONE
    // means the copy did not finish. finish runs in every case to release the backup object, and
    // its own error is reported only when the step succeeded.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        return Error(std::string("cannot copy the store: ") +
                         sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished),
                     destination.string());
    return {};
}
} // namespace

CoreDataManager::CoreDataManager() : CoreDataManager(Dependencies{}) {}

CoreDataManager::CoreDataManager(Dependencies dependencies) : deps_(std::move(dependencies)) {}

CoreDataManager::~CoreDataManager() {
    // The observer's lambda captures this, so it is removed before the manager is destroyed.
    if (observedStore_) observedStore_->removeSaveObserver(saveObserver_);
}

CoreDataManager& CoreDataManager::shared() {
    std::lock_guard lock(gSharedMutex);
    // The manager is created on the first call unless setShared installed one earlier.
    if (!gShared) gShared = std::make_shared<CoreDataManager>();
    return *gShared;
}

void CoreDataManager::setShared(std::shared_ptr<CoreDataManager> manager) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(manager);
}

// The path is derived on each call from the injected home directory.
std::filesystem::path CoreDataManager::storeUrl() const { return deps_.home.library() / kStoreFileName; }

std::shared_ptr<PersistentContainer> CoreDataManager::persistentContainer() const {
    std::lock_guard lock(mutex_);
    return container_;
}

std::shared_ptr<ManagedObjectContext> CoreDataManager::managedObjectContext() const {
    std::lock_guard lock(mutex_);
    return mainContext_;
}

void CoreDataManager::setManagedObjectContext(std::shared_ptr<ManagedObjectContext> context) {
    std::lock_guard lock(mutex_);
    mainContext_ = std::move(context);
}

std::error_code CoreDataManager::removeFile(const std::filesystem::path& file) const {
    // An injected removeFile replaces the filesystem call. The default reports failure through the
    // error code instead of throwing, and std::filesystem::remove does not treat a missing file as
    // an error.
    if (deps_.removeFile) return deps_.removeFile(file);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return ec;
}

Status CoreDataManager::openContainer(const std::shared_ptr<PersistentContainer>& container) {
    // A failed load returns before anything is registered or swapped, so the previous container,
    // main context and observer stay current.
    if (auto s = container->loadPersistentStores(); !s) return s;
    auto store = container->persistentStore();
    // Every save of every context of this store passes the undo-queue observation.
    const auto id = store->addSaveObserver(
        [this](const std::shared_ptr<const ContextDidSave>& save) { contextDidSave(*save); });
    auto main = container->viewContext();
    // The main context takes in background saves automatically, and the store's values win its
    // conflicts. Background contexts from createBackgroundContext use the opposite policy.
    main->setAutomaticallyMergesChangesFromParent(true);
    main->setMergePolicy(ManagedObjectContext::MergePolicy::StoreTrumps);
    main->setUndoManager(std::make_unique<UndoManager>(deps_.mainLoop, kLevelsOfUndo));
    std::lock_guard lock(mutex_);
    // Replacing a container first unregisters the previous store's observer, so only the current
    // store feeds contextDidSave.
    if (observedStore_) observedStore_->removeSaveObserver(saveObserver_);
    observedStore_ = store;
    saveObserver_ = id;
    container_ = container;
    mainContext_ = main;
    return {};
}

void CoreDataManager::setupCoreDataWithCompletion(const SetupCompletion& completion) {
    const StoreDescription description{storeUrl()};
    auto container = std::make_shared<PersistentContainer>(kModelName, description.url, deps_.mainLoop);
    if (auto s = openContainer(container); !s) {
        Log::error("{}", unresolved(s.error()));
        // On a full disk the archive could only make things worse (and the store is not damaged).
        if (!removedStore_ && !PersistentStore::isDiskFull(description.url)) {
            removedStore_ = true;
            // The store stays where it is; a copy goes into an archive before anyone acts on the error.
            const auto archive = deps_.home.documents() /
                                 ("Velmora_backup_" + DateFormat::iso8601(deps_.clock->now()) + ".zip");
            deps_.backups->writeEmergencyBackup(description.url, archive);
        }
        if (completion) completion(description, s.error());
        return;
    }
    Log::info("psc setup complete at {}", description.url.string());
    deps_.notificationCenter->post(kContextUpdatedNotification);
    // doneLoading_ is set only here, on success; a failed setup leaves it as it was.
    doneLoading_ = true;
    if (completion) completion(description, std::nullopt);
}

std::shared_ptr<ManagedObjectContext> CoreDataManager::createBackgroundContext() const {
    auto container = persistentContainer();
    // The result is null before setup succeeds or after a failed load, so every caller must check
    // it.
    if (!container || !container->isLoaded()) return nullptr;
    auto context = container->newBackgroundContext("CoreDataManager background context");
    // The background context's own changes win conflicts, the opposite of the main context's
    // StoreTrumps policy.
    context->setMergePolicy(ManagedObjectContext::MergePolicy::ObjectTrumps);
    context->setAutomaticallyMergesChangesFromParent(true);
    return context;
}

void CoreDataManager::saveContext() {
    auto context = managedObjectContext();
    // Nothing is written when there is no context or the context has no changes, and a failed save
    // is only logged.
    if (!context || !context->hasChanges()) return;
    if (auto s = context->save(); !s) Log::error("{}", unresolved(s.error()));
}

void CoreDataManager::replacePersistentStoreWithUrl(const std::filesystem::path& url,
                                                    const std::vector<std::filesystem::path>& urlsToRemove) {
    auto old = persistentContainer();
    // The source is checked and copied first, so a bad or unreadable source leaves the current
    // store open and unchanged.
    if (auto s = copyDatabase(url, storeUrl()); !s) {
        Log::error("Failed to replace persistent store. {}", s.error().describe());
        return;
    }
    // Whoever holds objects of the old store reloads on the notification; until then nothing
    // more is written through it.
    if (old && old->persistentStore()) old->persistentStore()->close();
    // Removes the source database and its WAL and shared-memory side files; the empty suffix
    // stands for the database itself. Missing files are skipped, and a failed removal is logged
    // without stopping the replacement.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path file = url.string() + suffix;
        std::error_code exists;
        if (!std::filesystem::exists(file, exists)) continue;
        if (auto ec = removeFile(file))
            Log::error("Failed to delete sqlite files. {}: {}", file.string(), ec.message());
    }
    for (const auto& file : urlsToRemove)
        if (auto ec = removeFile(file))
            Log::error("Failed to delete sqlite files. {}: {}", file.string(), ec.message());

    auto container = std::make_shared<PersistentContainer>(kModelName, storeUrl(), deps_.mainLoop);
    // If the reopen fails, the old store is already closed and no notification is posted.
    // openContainer swapped nothing, so container_ still points at the old container.
    if (auto s = openContainer(container); !s) {
        Log::error("{}", unresolved(s.error()));
        return;
    }
    Log::info("psc setup complete at {}", storeUrl().string());
    // Posted only after a successful reopen on the same storeUrl.
    deps_.notificationCenter->post(kDatabaseReplacedNotification);
}

// --- Undo queue

void CoreDataManager::addUniqueIDToUndoQueue(const std::string& uniqueID) {
    std::lock_guard lock(undoMutex_);
    // The queue is a set, so adding the same uniqueID twice queues it once.
    undoQueue_.insert(uniqueID);
}

bool CoreDataManager::undoQueueContains(const std::string& uniqueID) const {
    std::lock_guard lock(undoMutex_);
    return undoQueue_.count(uniqueID) > 0;
}

void CoreDataManager::contextDidSave(const ContextDidSave& save) {
    std::vector<std::pair<std::string, std::string>> restored; // (entity, uniqueID)
    {
        std::lock_guard lock(undoMutex_);
        // Checking for an empty queue first means most saves cost one lock and no walk over the
        // saved objects.
        if (undoQueue_.empty()) return;
        // Only inserted and updated objects are examined; the deleted list is not read.
        for (const auto* list : {&save.inserted, &save.updated}) {
            for (const auto& saved : *list) {
                if (!saved.uniqueID) continue;
                // For example, with a queue of {A, B} and a save that inserts Track A and updates
                // CoursePoint B, only A is taken. CoursePoint is not in kUndoableKinds, so B stays
                // queued.
                const auto& kind = saved.objectID.entity->name();
                if (std::find(kUndoableKinds.begin(), kUndoableKinds.end(), kind) == kUndoableKinds.end())
                    continue;
                // Taken out now, so that a second save before the upload runs uploads nothing more.
                if (undoQueue_.erase(*saved.uniqueID)) restored.emplace_back(kind, *saved.uniqueID);
            }
        }
    }
    // The uploads happen outside undoMutex_ in a fresh background context, so the lookups never
    // hold the queue lock.
    if (restored.empty()) return;
    auto context = createBackgroundContext();
    if (!context) return;
    context->perform([this, context, restored] {
        std::vector<std::shared_ptr<ManagedObject>> objects;
        for (const auto& [entity, uniqueID] : restored)
            if (auto object = getManagedObjectsFromEntityNameUniqueID(entity, uniqueID, context.get()))
                objects.push_back(std::move(object));
        if (!objects.empty()) deps_.cloud->updateObjects(context, objects, true, true, true);
    });
}

// --- Fetching

ManagedObjectContext* CoreDataManager::resolve(ManagedObjectContext* context) const {
    // Every fetch helper below falls back to the main context when given null. Its pointer is read
    // under mutex_ but used after the lock is released.
    if (context) return context;
    std::lock_guard lock(mutex_);
    return mainContext_.get();
}

namespace {
// An unknown name is logged and gives null, which each helper turns into an empty result, null or
// 0 instead of an error.
const EntityDescription* entityOrLog(std::string_view name) {
    const auto* entity = ManagedObjectModel::shared().entityNamed(name);
    if (!entity) Log::error("no entity named {}", name);
    return entity;
}
} // namespace

std::vector<std::shared_ptr<ManagedObject>> CoreDataManager::getManagedObjectsFromEntityName(
    std::string_view entityName, const std::optional<std::string>& sortBy, bool sortAscending,
    const ManagedObject* relatedEntity, std::string_view relationshipName, ManagedObjectContext* context) {
    auto* moc = resolve(context);
    const auto* entity = entityOrLog(entityName);
    if (!moc || !entity) return {};
    FetchRequest request(*entity);
    // The relationship filter applies only when both an object and a name are given; otherwise
    // every object of the entity is fetched.
    if (relatedEntity && !relationshipName.empty())
        request.predicate = Predicate::equal(std::string(relationshipName), relatedEntity);
    if (sortBy) request.sortDescriptors.push_back(SortDescriptor{*sortBy, sortAscending});
    return moc->fetch(request);
}

std::int64_t CoreDataManager::getManagedObjectsCountFromEntityName(std::string_view entityName,
                                                                   const ManagedObject* relatedEntity,
                                                                   std::string_view relationshipName,
                                                                   ManagedObjectContext* context) {
    auto* moc = resolve(context);
    const auto* entity = entityOrLog(entityName);
    if (!moc || !entity) return 0;
    FetchRequest request(*entity);
    if (relatedEntity && !relationshipName.empty())
        request.predicate = Predicate::equal(std::string(relationshipName), relatedEntity);
    return moc->count(request);
}

std::vector<std::shared_ptr<ManagedObject>>
CoreDataManager::getManagedObjectsFromEntityName(std::string_view entityName, Date date,
                                                 ManagedObjectContext* context) {
    // Matches dates within one second on either side: a date t finds objects dated from t-1 s to
    // t+1 s, with the ends as Predicate::between treats them.
    return getManagedObjectsFromEntityName(entityName,
                                           Predicate::between("date",
                                                              Value(date.dateByAddingTimeInterval(-1.0)),
                                                              Value(date.dateByAddingTimeInterval(1.0))),
                                           context);
}

std::shared_ptr<ManagedObject> CoreDataManager::getManagedObjectsFromEntityNameUniqueID(
    std::string_view entityName, const std::string& uniqueID, ManagedObjectContext* context) {
    auto* moc = resolve(context);
    const auto* entity = entityOrLog(entityName);
    if (!moc || !entity) return nullptr;
    return moc->firstObject(*entity, "uniqueID", Value(uniqueID));
}

std::shared_ptr<ManagedObject>
CoreDataManager::getManagedObjectsFromEntityNameName(std::string_view entityName, const std::string& name,
                                                     ManagedObjectContext* context) {
    auto* moc = resolve(context);
    const auto* entity = entityOrLog(entityName);
    if (!moc || !entity) return nullptr;
    return moc->firstObject(*entity, "name", Value(name));
}

std::vector<std::shared_ptr<ManagedObject>>
CoreDataManager::getManagedObjectsFromEntityName(std::string_view entityName, const Predicate& predicate,
                                                 ManagedObjectContext* context) {
    auto* moc = resolve(context);
    const auto* entity = entityOrLog(entityName);
    if (!moc || !entity) return {};
    return moc->fetch(FetchRequest(*entity, predicate));
}

std::int64_t CoreDataManager::getManagedObjectsCountFromEntityName(std::string_view entityName,
                                                                   const Predicate& predicate,
                                                                   ManagedObjectContext* context) {
    auto* moc = resolve(context);
    const auto* entity = entityOrLog(entityName);
    if (!moc || !entity) return 0;
    return moc->count(FetchRequest(*entity, predicate));
}

std::vector<std::shared_ptr<ManagedObject>>
CoreDataManager::getManagedObjectsOnMapFromManagedObjectContext(ManagedObjectContext* context,
                                                                std::string_view entityName) {
    return getManagedObjectsFromEntityName(entityName, Predicate::equal("onMap", Value(true)), context);
}

std::int64_t CoreDataManager::getOnMapCountForEntity(std::string_view entityName,
                                                     ManagedObjectContext* context) {
    return getManagedObjectsCountFromEntityName(entityName, Predicate::equal("onMap", Value(true)), context);
}

std::int64_t CoreDataManager::getTracksOnMapCountForEntity(std::string_view entityName,
                                                           ManagedObjectContext* context) {
    // Counts objects whose owning track is on the map, through the key path track.onMap, not the
    // objects' own onMap.
    return getManagedObjectsCountFromEntityName(entityName, Predicate::equal("track.onMap", Value(true)),
                                                context);
}

std::vector<std::shared_ptr<ManagedObject>> CoreDataManager::getWaypointManagedObjectsWithWaypointFolder(
    const ManagedObject* group, ManagedObjectContext* context, const std::string& sortKey, bool ascending) {
    auto* moc = resolve(context);
    if (!moc) return {};
    FetchRequest request(Waypoint::entity());
    // With a null group, all waypoints are returned.
    if (group) request.predicate = Predicate::equal("group", group);
    // Dates and positions order by value; names and other texts as a person reads them.
    const bool plain =
        sortKey.find("date") != std::string::npos || sortKey.find("position") != std::string::npos;
    request.sortDescriptors.push_back(SortDescriptor{sortKey, ascending,
                                                     plain ? SortDescriptor::Comparison::Plain
                                                           : SortDescriptor::Comparison::CaseInsensitive});
    return moc->fetch(request);
}

std::vector<std::shared_ptr<ManagedObject>>
CoreDataManager::filterSet(const std::vector<std::shared_ptr<ManagedObject>>& objects,
                           std::string_view objectName) {
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (const auto& object : objects)
        if (object && object->entityName() == objectName) out.push_back(object);
    return out;
}

std::shared_ptr<ManagedObject> CoreDataManager::fetchOrInsertObject(std::string_view entityName,
                                                                    const std::string& uniqueID,
                                                                    ManagedObjectContext& context,
                                                                    bool saveImmediately) {
    const auto* entity = entityOrLog(entityName);
    // Entities without a uniqueID attribute get null.
    if (!entity || !entity->hasAttribute("uniqueID")) return nullptr;
    auto object = context.firstObject(*entity, "uniqueID", Value(uniqueID));
    if (!object) object = context.insertNewObject(*entity);
    const Value current = object->valueForKey("uniqueID");
    // A fetched object already holds this uniqueID, so usually only a newly inserted object is
    // written here and, when asked, saved.
    if (!current.ifString() || current.ifString()->empty()) {
        object->setValueForKey("uniqueID", Value(uniqueID));
        if (saveImmediately)
            if (auto s = context.save(); !s) Log::error("{}", s.error().describe());
    }
    return object;
}

void CoreDataManager::releaseObjectGraph(ManagedObject& object) {
    auto context = object.managedObjectContext();
    if (!context) return;
    const std::string& kind = object.entityName();
    // Builds a test that matches registered objects of the listed entities whose `link`
    // relationship points at `owner`.
    auto linkedTo = [](const ObjectID& owner, std::initializer_list<const char*> entities, const char* link) {
        return [owner, entities, link](const ManagedObject& o) {
            return std::any_of(entities.begin(), entities.end(),
                               [&](const char* e) { return o.entityName() == e; }) &&
                   o.objectIDForKey(link) == owner;
        };
    };
    // A group first refreshes its waypoints and then itself; a waypoint refreshes itself and then
    // its group.
    if (kind == "WaypointGroup") {
        context->refreshRegisteredObjects(linkedTo(object.objectID(), {"Waypoint"}, "group"), false);
        context->refreshObject(object, false);
        return;
    }
    if (kind == "Waypoint") {
        auto group = object.objectForKey("group");
        context->refreshObject(object, false);
        if (group) context->refreshObject(*group, false);
        return;
    }
    // Tracks, and the points or overlays that belong to one, refresh the whole track: its course
    // points, named points, speed-altitude points and overlays, then the track itself. Any other
    // object, or a point without a track, refreshes only itself.
    std::shared_ptr<ManagedObject> track;
    if (kind == "Track")
        track = object.shared_from_this();
    else if (kind == "TrackPoint" || kind == "Overlay")
        track = object.objectForKey("track");
    if (!track) {
        context->refreshObject(object, false);
        return;
    }
    context->refreshRegisteredObjects(
        linkedTo(track->objectID(), {"CoursePoint", "TrackPoint", "SpeedAltitudePoint", "Overlay"}, "track"),
        false);
    context->refreshObject(*track, false);
}

bool CoreDataManager::deleteSubEntitiy(std::string_view entityName, std::string_view relationshipName,
                                       const ManagedObject& fromManagedObject, Error* error) {
    auto context = fromManagedObject.managedObjectContext();
    const auto* entity = ManagedObjectModel::shared().entityNamed(entityName);
    Error failure;
    if (!context)
        failure = Error("the object belongs to no context");
    else if (!entity)
        failure = Error("no entity named " + std::string(entityName));
    else {
        // One batch delete in the store removes every entityName object whose relationshipName
        // points at this object.
        auto deleted = context->executeBatchDelete(
            *entity, Predicate::equal(std::string(relationshipName), &fromManagedObject));
        if (deleted) return true;
        failure = deleted.error();
    }
    // error may be null; the caller then sees the failure only as false.
    if (error) *error = failure;
    return false;
}

void CoreDataManager::clearCurrentTrack(const ManagedObject& currentTrack) {
    // The kinds are deleted in this fixed order. The first kind that fails is logged, and the
    // kinds after it are left in place.
    for (const char* entity : {"CoursePoint", "SpeedAltitudePoint", "Overlay", "TrackPoint"}) {
        Error error;
        if (!deleteSubEntitiy(entity, "currentTrack", currentTrack, &error)) {
            Log::error("{}", error.describe());
            return;
        }
    }
}

MaintenanceReport CoreDataManager::runMaintenance() { return StoreMaintenance(*this).run(); }

void CoreDataManager::routineBackup() {
    // Runs only when the backupDatabase setting is on; the injected backups dependency writes the
    // copy of storeUrl.
    if (!UserDefaults::checkDefaults(SettingsKey::backupDatabase)) return;
    deps_.backups->writeRoutineBackup(storeUrl());
}

} // namespace velmora
