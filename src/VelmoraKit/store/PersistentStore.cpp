#include "VelmoraKit/store/PersistentStore.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velmora {

namespace {
Status configure(SQLiteDatabase& db) {
    // WAL lets readers (the main context, a streaming read) go on while a background context
    // writes; synchronous=FULL makes a returned save durable through a power loss.
    return db.exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = OFF");
}
} // namespace

namespace {
// Less room than this in the store's folder counts as a full disk: SQLite needs a few pages for
// any write, and a message about I/O would hide the cause.
constexpr unsigned long long kFullDiskBytes = 256 * 1024;

std::optional<struct statvfs> fileSystemOf(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// A folder this process cannot write to: a read-only mount (where even root cannot) or one
// without write permission.
bool isReadOnlyFolder(const std::filesystem::path& folder) {
    if (auto fs = fileSystemOf(folder); fs && (fs->f_flag & ST_RDONLY)) return true;
    return ::access(folder.c_str(), W_OK) != 0 && errno != ENOENT;
}

// SQLite says "disk I/O error" or "unable to open database file" where the real cause is a full
// disk or a read-only home: name the cause the user can act on.
Error explained(const std::string& what, const Error& error, const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    if (auto fs = fileSystemOf(folder)) {
        const auto available = static_cast<unsigned long long>(fs->f_bavail) * fs->f_frsize;
        if (available < kFullDiskBytes)
            return Error(what + ": the disk is full (" + std::to_string(available) + " bytes free in " +
                             folder.string() + "): " + error.message,
                         file.string());
    }
    if (isReadOnlyFolder(folder))
        return Error(what + ": the home is read-only (" + folder.string() + "): " + error.message,
                     file.string());
    return Error(what + ": " + error.message, file.string());
}
} // namespace

Result<std::shared_ptr<PersistentStore>> PersistentStore::open(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return explained("cannot create the store's folder", Error(ec.message()), file);
    }
    const bool readOnly = isReadOnlyFolder(folder);
    if (readOnly) return openReadOnly(file);

    // Counted among the store's users before anything is read: a restore in progress finishes
    // first, and no restore starts while this process has the store open.
    // A lock that cannot be made (a full disk on the first opening) costs only the restore's
    // check, which then refuses: reading and writing the store go on.
    auto users = FileLock::acquire(lockFolder(file) / "users", FileLock::Mode::Shared);
    if (!users) Log::warning("the store's users cannot be counted: {}", users.error().describe());
    // Making the file, switching it to write-ahead logging and upgrading it take the whole file:
    // processes that open one home at the same moment do this one after another, so none finds a
    // file another has only just made, nor meets a change of journal mode, which does not wait.
    // Without the lock (a full disk) an opening can fail as busy, and says so; nothing is lost.
    auto opening = FileLock::acquire(lockFolder(file) / "opening", FileLock::Mode::Exclusive);

    const bool existed = std::filesystem::exists(file, ec);
    if (existed && std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0)
        Log::warning("the store file {} is empty (0 bytes): a new store is made in it; tracks it may "
                     "have held are not in this file",
                     file.string());

    auto db = SQLiteDatabase::open(file);
    if (!db) return explained("cannot open the store", db.error(), file);
    // Read before anything is written: a file that is not a database fails here, untouched.
    auto version = StoreSchema::storedVersion(**db);
    if (!version) return explained("the store cannot be read", version.error(), file);
    if (*version > StoreSchema::kCurrentVersion)
        return Error("the store was written by a newer version of Velmora (schema version " +
                         std::to_string(*version) + "; this build reads up to " +
                         std::to_string(StoreSchema::kCurrentVersion) + ")",
                     file.string());
    if (auto s = configure(**db); !s) return explained("the store cannot be opened", s.error(), file);
    auto mode = (*db)->queryText("PRAGMA journal_mode = WAL");
    if (!mode) return explained("the store cannot be opened", mode.error(), file);
    if (mode->value_or("") != "wal")
        return Error("the store cannot use write-ahead logging (journal mode " + mode->value_or("?") + ")",
                     file.string());
    auto from = StoreSchema::migrate(**db);
    if (!from) return explained("the store cannot be upgraded", from.error(), file);
    if (*from != StoreSchema::kCurrentVersion && *from != 0)
        Log::info("store migrated from schema version {} to {}", *from, StoreSchema::kCurrentVersion);
    // An import killed halfway left points under an owner that was never saved: they go now,
    // before anything can see them or take the owner's identifier.
    // A clean-up that cannot write (a full disk) waits for the next opening: the points it would
    // remove have no saved owner, so nothing shows them meanwhile, and reading goes on.
    if (auto s = PointBatchWriter::removeUnfinishedPoints(**db, file); !s)
        Log::warning("{}", explained("unfinished imports are removed later", s.error(), file).describe());

    auto store = finishOpening(file, std::move(*db), *from, SQLiteDatabase::Mode::ReadWriteCreate);
    if (store && users) (*store)->usersLock_ = std::move(*users);
    return store;
}

Result<std::shared_ptr<PersistentStore>> PersistentStore::openReadOnly(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return Error("the home is read-only: no store can be made in " + file.parent_path().string(),
                     file.string());
    // Without its shared-memory file SQLite cannot take part in write-ahead logging on a read-only
    // folder; a store closed cleanly has merged its log, and is read as an unchanging file.
    const std::filesystem::path wal = file.string() + "-wal", shm = file.string() + "-shm";
    auto mode = SQLiteDatabase::Mode::ReadOnly;
    if (!std::filesystem::exists(shm, ec)) {
        if (std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0)
            return Error("the home is read-only and the store holds changes not yet merged into it (" +
                             wal.string() + "): open it once where it can be written",
                         file.string());
        mode = SQLiteDatabase::Mode::Immutable;
    }
    auto db = SQLiteDatabase::open(file, mode);
    if (!db) return explained("cannot open the store", db.error(), file);
    auto version = StoreSchema::storedVersion(**db);
    if (!version) return explained("the store cannot be read", version.error(), file);
    if (*version != StoreSchema::kCurrentVersion)
        return Error("the home is read-only and the store (schema version " + std::to_string(*version) +
                         ") needs an upgrade to version " + std::to_string(StoreSchema::kCurrentVersion),
                     file.string());
    Log::debug("the home is read-only: the store is opened for reading only");
    return finishOpening(file, std::move(*db), *version, mode);
}

Result<std::shared_ptr<PersistentStore>> PersistentStore::finishOpening(const std::filesystem::path& file,
                                                                        std::unique_ptr<SQLiteDatabase> db,
                                                                        int openedVersion,
                                                                        SQLiteDatabase::Mode mode) {
    auto store = std::shared_ptr<PersistentStore>(new PersistentStore(file));
    store->openedVersion_ = openedVersion;
    store->mode_ = mode;
    store->keys_.assign(ManagedObjectModel::shared().entities().size(), KeyRange{});
    store->keysDb_ = std::move(db);
    PersistentStore* raw = store.get();
    store->reservation_ = std::make_unique<PrimaryKeyReservation>(
        std::filesystem::path(file.string() + ".keys"),
        [raw](const std::string& entity) { return raw->storeHighest(entity); });
    return store;
}

PersistentStore::PersistentStore(std::filesystem::path url) : url_(std::move(url)) {}

std::filesystem::path PersistentStore::lockFolder(const std::filesystem::path& storeFile) {
    return storeFile.string() + ".locks";
}

std::filesystem::path PersistentStore::importLockFile(const std::filesystem::path& storeFile,
                                                      const std::string& ownerEntity, std::int64_t ownerKey) {
    return lockFolder(storeFile) / ("import-" + ownerEntity + "-" + std::to_string(ownerKey));
}

bool PersistentStore::isDiskFull(const std::filesystem::path& file) {
    const auto fs = fileSystemOf(file.parent_path());
    return fs && static_cast<unsigned long long>(fs->f_bavail) * fs->f_frsize < kFullDiskBytes;
}

void PersistentStore::close() {
    open_ = false;
    usersLock_.reset();
}

Result<bool> PersistentStore::holdAlone() {
    if (!usersLock_)
        return Error("the store's users cannot be counted (its lock file " +
                         (lockFolder(url_) / "users").string() + " could not be made)",
                     url_.string());
    return usersLock_->change(FileLock::Mode::Exclusive, false);
}

void PersistentStore::shareAgain() {
    if (!usersLock_) return;
    if (auto changed = usersLock_->change(FileLock::Mode::Shared, true); !changed)
        Log::warning("{}", changed.error().describe());
}

PersistentStore::~PersistentStore() = default;

Result<std::unique_ptr<SQLiteDatabase>> PersistentStore::openConnection() const {
    if (!open_) return Error("the store has been closed", url_.string());
    auto db = SQLiteDatabase::open(url_, mode_);
    if (!db) return explained("cannot open the store", db.error(), url_);
    if (mode_ != SQLiteDatabase::Mode::ReadWriteCreate) return db;
    if (auto s = configure(**db); !s) return explained("the store cannot be opened", s.error(), url_);
    return db;
}

Result<std::int64_t> PersistentStore::storeHighest(const std::string& name) {
    const auto* entity = ManagedObjectModel::shared().entityNamed(name);
    if (!entity) return Error("no entity named " + name, url_.string());
    auto inTable = keysDb_->queryInteger("SELECT MAX(\"pk\") FROM " + StoreSchema::tableName(*entity));
    if (!inTable) return inTable.error();
    auto statement = SQLiteStatement::prepare(
        *keysDb_, "SELECT \"max\" FROM \"velmora_primary_key\" WHERE \"entity\" = ?1");
    if (!statement) return statement.error();
    if (auto s = (*statement)->bind(1, Value(name)); !s) return s.error();
    auto row = (*statement)->step();
    if (!row) return row.error();
    const std::int64_t recorded = *row ? (*statement)->integerColumn(0) : 0;
    return std::max(inTable->value_or(0), recorded);
}

std::int64_t PersistentStore::allocatePrimaryKey(const EntityDescription& entity) {
    std::lock_guard lock(keysMutex_);
    auto& range = keys_[entity.index()];
    if (range.next > range.end) {
        // Ranges grow with use, so a bulk import reserves rarely and a short command wastes little.
        range.size = std::clamp<std::int64_t>(range.size * 2, 16, 65536);
        // A store opened for reading saves nothing, so its identifiers need no reservation.
        auto first = isReadOnly() ? Result<std::int64_t>(Error("the store is open for reading only"))
                                  : reservation_->reserve(entity.name(), range.size);
        if (first) {
            range.next = *first;
            range.end = *first + range.size - 1;
        } else {
            // The reservation file cannot be written (a read-only home): this process can then
            // not save either, so counting on from the store's highest keeps reads working.
            if (!isReadOnly())
                Log::warning("{}; identifiers continue from the store's highest", first.error().describe());
            auto highest = storeHighest(entity.name());
            range.next = std::max(range.highest, highest ? *highest : 0) + 1;
            range.end = range.next + range.size - 1;
        }
    }
    range.highest = range.next;
    return range.next++;
}

std::int64_t PersistentStore::highestPrimaryKey(const EntityDescription& entity) const {
    std::lock_guard lock(keysMutex_);
    return keys_[entity.index()].highest;
}

std::uint64_t PersistentStore::addSaveObserver(SaveObserver observer) {
    std::lock_guard lock(observersMutex_);
    const auto id = nextObserver_++;
    observers_.emplace_back(id, std::make_shared<SaveObserver>(std::move(observer)));
    return id;
}

void PersistentStore::removeSaveObserver(std::uint64_t id) {
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void PersistentStore::contextDidSave(const std::shared_ptr<const ContextDidSave>& save) {
    std::vector<std::shared_ptr<SaveObserver>> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& entry : observers_)
            observers.push_back(entry.second);
    }
    for (const auto& observer : observers)
        (*observer)(save);
}

} // namespace velmora
