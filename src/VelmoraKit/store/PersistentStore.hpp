#pragma once

#include "Platform/FileLock.hpp"
#include "Platform/Result.hpp"
#include "Platform/SQLite.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/store/ContextDidSave.hpp"
#include "VelmoraKit/store/PrimaryKeyReservation.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

// The open store file shared by every context of a container (the store coordinator): it checks
// and migrates the file when opening, opens a connection per context, hands out object
// identifiers and tells every observer about every save.
//
// Several processes may write one store at once: identifiers come from ranges reserved for this
// process (see PrimaryKeyReservation), so two processes never give one identifier to two objects.
class PersistentStore : public std::enable_shared_from_this<PersistentStore> {
  public:
    using SaveObserver = std::function<void(const std::shared_ptr<const ContextDidSave>&)>;

    // Opens (creating when missing) and migrates the store. A file that is not a store of this or
    // an older version is refused and never changed. The Error carries the file's path and names a
    // full disk or a read-only home as the cause. In a read-only home the store opens for reading
    // (saves then fail).
    static Result<std::shared_ptr<PersistentStore>> open(const std::filesystem::path& file);
    bool isReadOnly() const { return mode_ != SQLiteDatabase::Mode::ReadWriteCreate; }
    ~PersistentStore();

    const std::filesystem::path& url() const { return url_; }
    // The version the file had when it was opened (0 for a new file).
    int openedVersion() const { return openedVersion_; }

    // A new connection in WAL mode with synchronous=FULL: a save that returned is on disk.
    Result<std::unique_ptr<SQLiteDatabase>> openConnection() const;

    // A fresh identifier for a new object of `entity`, unique across every process on the store.
    std::int64_t allocatePrimaryKey(const EntityDescription& entity);
    // The highest identifier this process has handed out for `entity` (recorded by saves).
    std::int64_t highestPrimaryKey(const EntityDescription& entity) const;

    std::uint64_t addSaveObserver(SaveObserver observer);
    void removeSaveObserver(std::uint64_t id);
    // Called by a context after its transaction committed; runs every observer on this thread.
    void contextDidSave(const std::shared_ptr<const ContextDidSave>& save);

    // After `close` (the database was replaced) contexts refuse further work, and this process
    // no longer counts as a user of the store.
    void close();
    bool isOpen() const { return open_; }

    // Whether the folder of the store file has too little room left for any write.
    static bool isDiskFull(const std::filesystem::path& file);

    // Every process with the store open holds its users' lock shared; a restore needs it alone.
    // The folder beside the store that holds this lock and those of imports in progress.
    static std::filesystem::path lockFolder(const std::filesystem::path& storeFile);
    // The lock an import holds while its points have no saved owner yet (see PointBatchWriter).
    static std::filesystem::path importLockFile(const std::filesystem::path& storeFile,
                                                const std::string& ownerEntity, std::int64_t ownerKey);
    // Makes this process the store's only user, without waiting: false while another process
    // (a recording, an import, a daemon) has the store open. New openings wait until `shareAgain`.
    Result<bool> holdAlone();
    void shareAgain();

  private:
    explicit PersistentStore(std::filesystem::path url);
    static Result<std::shared_ptr<PersistentStore>> openReadOnly(const std::filesystem::path& file);
    static Result<std::shared_ptr<PersistentStore>> finishOpening(const std::filesystem::path& file,
                                                                  std::unique_ptr<SQLiteDatabase> db,
                                                                  int openedVersion,
                                                                  SQLiteDatabase::Mode mode);

    std::filesystem::path url_;
    int openedVersion_ = 0;
    SQLiteDatabase::Mode mode_ = SQLiteDatabase::Mode::ReadWriteCreate;
    std::atomic<bool> open_{true};
    std::optional<FileLock> usersLock_;
    // Identifiers reserved for this process but not handed out yet, per entity.
    struct KeyRange {
        std::int64_t next = 1;
        std::int64_t end = 0; // last reserved; next > end means none left
        std::int64_t size = 0;
        std::int64_t highest = 0; // handed out
    };
    Result<std::int64_t> storeHighest(const std::string& entity);

    mutable std::mutex keysMutex_;
    std::vector<KeyRange> keys_; // by entity index
    std::unique_ptr<SQLiteDatabase> keysDb_;
    std::unique_ptr<PrimaryKeyReservation> reservation_;
    std::mutex observersMutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SaveObserver>>> observers_;
    std::uint64_t nextObserver_ = 1;
};

} // namespace velmora
