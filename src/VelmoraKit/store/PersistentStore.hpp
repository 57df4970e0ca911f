#pragma once

#include "Platform/Result.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/store/ContextDidSave.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

namespace detail {
class SQLiteDatabase;
}

// The open store file shared by every context of a container (the store coordinator): it checks
// and migrates the file when opening, opens a connection per context, hands out object
// identifiers and tells every observer about every save.
//
// One process writes a store at a time: identifiers are handed out from the highest one in the
// file, so two processes inserting into one file at once could collide (the second save would
// fail, nothing would be overwritten).
class PersistentStore : public std::enable_shared_from_this<PersistentStore> {
  public:
    using SaveObserver = std::function<void(const std::shared_ptr<const ContextDidSave>&)>;

    // Opens (creating when missing) and migrates the store. A file that is not a store of this or
    // an older version is refused and never changed. The Error carries the file's path.
    static Result<std::shared_ptr<PersistentStore>> open(const std::filesystem::path& file);
    ~PersistentStore();

    const std::filesystem::path& url() const { return url_; }
    // The version the file had when it was opened (0 for a new file).
    int openedVersion() const { return openedVersion_; }

    // A new connection in WAL mode with synchronous=FULL: a save that returned is on disk.
    Result<std::unique_ptr<detail::SQLiteDatabase>> openConnection() const;

    std::int64_t allocatePrimaryKey(const EntityDescription& entity);
    std::int64_t highestPrimaryKey(const EntityDescription& entity) const;

    std::uint64_t addSaveObserver(SaveObserver observer);
    void removeSaveObserver(std::uint64_t id);
    // Called by a context after its transaction committed; runs every observer on this thread.
    void contextDidSave(const std::shared_ptr<const ContextDidSave>& save);

    // After `close` (the database was replaced) contexts refuse further work.
    void close() { open_ = false; }
    bool isOpen() const { return open_; }

  private:
    explicit PersistentStore(std::filesystem::path url) : url_(std::move(url)) {}

    std::filesystem::path url_;
    int openedVersion_ = 0;
    std::atomic<bool> open_{true};
    mutable std::mutex keysMutex_;
    std::vector<std::int64_t> highestKey_; // by entity index
    std::mutex observersMutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SaveObserver>>> observers_;
    std::uint64_t nextObserver_ = 1;
};

} // namespace velmora
