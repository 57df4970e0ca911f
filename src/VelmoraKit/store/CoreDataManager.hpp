#pragma once

#include "Platform/Clock.hpp"
#include "Platform/Home.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Result.hpp"
#include "Platform/RunLoop.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/StoreBackupHooks.hpp"
#include "VelmoraKit/store/StoreMaintenance.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora {

// What was opened: the store file and its kind.
struct StoreDescription {
    std::filesystem::path url;
    std::string type = "SQLite";
};

// The store manager: opens "Velmora.sqlite" in the library folder, hands out the main context
// and background contexts, offers the fetch and count operations the rest of the system uses, deletes
// sub-entities in bulk, replaces the database when a backup is restored, and watches every save
// so that objects restored by undo go back to the cloud.
//
// Fetch and count operations log a failure and return an empty list, no object or 0; they run on
// the main context unless a context is given (and must then be called on that context's thread).
class CoreDataManager {
  public:
    static constexpr const char* kContextUpdatedNotification =
        "coreDataManagerManagedObjectContextUpdatedNotification";
    static constexpr const char* kDatabaseReplacedNotification =
        "coreDataManagerDatabaseReplacedNotification";
    static constexpr const char* kStoreFileName = "Velmora.sqlite";
    static constexpr const char* kModelName = "Velmora";
    static constexpr std::size_t kLevelsOfUndo = 10;

    struct Dependencies {
        Home home = Home::shared();
        std::shared_ptr<RunLoop> mainLoop = RunLoop::main();
        std::shared_ptr<NotificationCenter> notificationCenter = NotificationCenter::shared();
        std::shared_ptr<Clock> clock = Clock::shared();
        std::shared_ptr<CloudUploader> cloud = std::make_shared<NoCloudUploader>();
        std::shared_ptr<StoreBackupHooks> backups = std::make_shared<StoreBackupHooks>();
        // Deletes one file (tests make it fail).
        std::function<std::error_code(const std::filesystem::path&)> removeFile;
    };
    using SetupCompletion = std::function<void(const StoreDescription&, const std::optional<Error>&)>;

    CoreDataManager();
    explicit CoreDataManager(Dependencies dependencies);
    ~CoreDataManager();
    CoreDataManager(const CoreDataManager&) = delete;
    CoreDataManager& operator=(const CoreDataManager&) = delete;

    // The one instance, made on first use with the process-wide home, loop and clock.
    static CoreDataManager& shared();
    static void setShared(std::shared_ptr<CoreDataManager> manager);

    // --- Store life
    std::filesystem::path storeUrl() const;
    // Opens the store; the completion hears (description, nothing) or (description, the error).
    // On the first failure the emergency backup is written before the completion runs; the store
    // file is never deleted or overwritten.
    void setupCoreDataWithCompletion(const SetupCompletion& completion);
    std::shared_ptr<PersistentContainer> persistentContainer() const;
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const;
    void setManagedObjectContext(std::shared_ptr<ManagedObjectContext> context);
    // A new private-queue context: no undo, its own values win, merges what others save.
    std::shared_ptr<ManagedObjectContext> createBackgroundContext() const;
    // Saves the main context when it has changes; a failure is logged, not passed on.
    void saveContext();
    bool doneLoading() const { return doneLoading_; }
    bool removedStore() const { return removedStore_; }

    // Replaces the database with the store at `url` (a restored backup), deletes `url` and every
    // file in `urlsToRemove`, opens the result and posts the replaced notification. A source that
    // is not a readable store of this or an older version replaces nothing.
    void replacePersistentStoreWithUrl(const std::filesystem::path& url,
                                       const std::vector<std::filesystem::path>& urlsToRemove);

    // --- Undo queue and the save observation
    void addUniqueIDToUndoQueue(const std::string& uniqueID);
    bool undoQueueContains(const std::string& uniqueID) const;

    // --- Fetching and counting
    std::vector<std::shared_ptr<ManagedObject>> getManagedObjectsFromEntityName(
        std::string_view entityName, const std::optional<std::string>& sortBy = std::nullopt,
        bool sortAscending = true, const ManagedObject* relatedEntity = nullptr,
        std::string_view relationshipName = {}, ManagedObjectContext* context = nullptr);
    std::int64_t getManagedObjectsCountFromEntityName(std::string_view entityName,
                                                      const ManagedObject* relatedEntity = nullptr,
                                                      std::string_view relationshipName = {},
                                                      ManagedObjectContext* context = nullptr);
    // Objects dated within one second of `date`, both ends included.
    std::vector<std::shared_ptr<ManagedObject>>
    getManagedObjectsFromEntityName(std::string_view entityName, Date date,
                                    ManagedObjectContext* context = nullptr);
    // The first object with that `uniqueID` (any one of several), or null.
    std::shared_ptr<ManagedObject>
    getManagedObjectsFromEntityNameUniqueID(std::string_view entityName, const std::string& uniqueID,
                                            ManagedObjectContext* context = nullptr);
    std::shared_ptr<ManagedObject>
    getManagedObjectsFromEntityNameName(std::string_view entityName, const std::string& name,
                                        ManagedObjectContext* context = nullptr);
    std::vector<std::shared_ptr<ManagedObject>>
    getManagedObjectsFromEntityName(std::string_view entityName, const Predicate& predicate,
                                    ManagedObjectContext* context = nullptr);
    std::int64_t getManagedObjectsCountFromEntityName(std::string_view entityName, const Predicate& predicate,
                                                      ManagedObjectContext* context = nullptr);
    std::vector<std::shared_ptr<ManagedObject>>
    getManagedObjectsOnMapFromManagedObjectContext(ManagedObjectContext* context,
                                                   std::string_view entityName);
    std::int64_t getOnMapCountForEntity(std::string_view entityName, ManagedObjectContext* context = nullptr);
    // Points and overlays whose track is on the map.
    std::int64_t getTracksOnMapCountForEntity(std::string_view entityName,
                                              ManagedObjectContext* context = nullptr);
    // Waypoints of `group` (all waypoints when null), sorted by `sortKey`: keys containing "date" or
    // "position" compare values plainly, any other key compares text ignoring case.
    std::vector<std::shared_ptr<ManagedObject>>
    getWaypointManagedObjectsWithWaypointFolder(const ManagedObject* group, ManagedObjectContext* context,
                                                const std::string& sortKey, bool ascending);
    static std::vector<std::shared_ptr<ManagedObject>>
    filterSet(const std::vector<std::shared_ptr<ManagedObject>>& objects, std::string_view objectName);

    // The object of the entity with `uniqueID` in `context`, inserted when there is none; an
    // object without identity gets `uniqueID` (and the context is saved at once when asked).
    std::shared_ptr<ManagedObject> fetchOrInsertObject(std::string_view entityName,
                                                       const std::string& uniqueID,
                                                       ManagedObjectContext& context, bool saveImmediately);
    // Turns an object and what it owns back into placeholders, dropping unsaved changes: a
    // WaypointGroup with its waypoints; a Track (or the track of a TrackPoint or Overlay) with its
    // points, samples and overlays; a Waypoint with its group.
    void releaseObjectGraph(ManagedObject& object);

    // --- Bulk deletes straight in the store
    bool deleteSubEntitiy(std::string_view entityName, std::string_view relationshipName,
                          const ManagedObject& fromManagedObject, Error* error = nullptr);
    // Deletes the points, samples, overlays and track points of a recording, stopping at the first
    // failure (logged).
    void clearCurrentTrack(const ManagedObject& currentTrack);

    // --- Maintenance and backups
    // The one-time repairs (each while its setting flag is false), then the missing-identity pass
    // and the legacy custom map conversion; each on its own background context, waiting for it.
    MaintenanceReport runMaintenance();
    // Writes the routine backup when "backupDatabase" is on.
    void routineBackup();

    const Dependencies& dependencies() const { return deps_; }

  private:
    void contextDidSave(const ContextDidSave& save);
    Status openContainer(const std::shared_ptr<PersistentContainer>& container);
    ManagedObjectContext* resolve(ManagedObjectContext* context) const;
    std::error_code removeFile(const std::filesystem::path& file) const;

    Dependencies deps_;
    mutable std::mutex mutex_; // guards the container and main context for readers on other threads
    std::shared_ptr<PersistentContainer> container_;
    std::shared_ptr<ManagedObjectContext> mainContext_;
    std::uint64_t saveObserver_ = 0;
    std::shared_ptr<PersistentStore> observedStore_;
    mutable std::mutex undoMutex_;
    std::set<std::string> undoQueue_;
    bool doneLoading_ = false;
    bool removedStore_ = false;
};

} // namespace velmora
