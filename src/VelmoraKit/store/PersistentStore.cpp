#include "VelmoraKit/store/PersistentStore.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/SQLite.hpp"

#include <sqlite3.h>

namespace velmora {

namespace {
// Saves wait this long for another connection's write to finish before failing.
constexpr int kBusyTimeoutMilliseconds = 10000;

Status configure(detail::SQLiteDatabase& db) {
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMilliseconds);
    // WAL lets readers (the main context, a streaming read) go on while a background context
    // writes; synchronous=FULL makes a returned save durable through a power loss.
    return db.exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = OFF");
}
} // namespace

Result<std::shared_ptr<PersistentStore>> PersistentStore::open(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return Error("cannot create the store's folder: " + ec.message(), file.parent_path().string());

    auto db = detail::SQLiteDatabase::open(file);
    if (!db) return db.error();
    // Another process may be creating or migrating this very file: wait for it as for any writer.
    sqlite3_busy_timeout((*db)->handle(), kBusyTimeoutMilliseconds);
    // Read before anything is written: a file that is not a database fails here, untouched.
    auto version = StoreSchema::storedVersion(**db);
    if (!version) return Error("the store cannot be read: " + version.error().message, file.string());
    if (*version > StoreSchema::kCurrentVersion)
        return Error("the store was written by a newer version of Velmora (schema version " +
                         std::to_string(*version) + "; this build reads up to " +
                         std::to_string(StoreSchema::kCurrentVersion) + ")",
                     file.string());
    if (auto s = configure(**db); !s) return s.error();
    auto mode = (*db)->queryText("PRAGMA journal_mode = WAL");
    if (!mode) return mode.error();
    if (mode->value_or("") != "wal")
        return Error("the store cannot use write-ahead logging (journal mode " + mode->value_or("?") + ")",
                     file.string());
    auto from = StoreSchema::migrate(**db);
    if (!from) return from.error();
    if (*from != StoreSchema::kCurrentVersion && *from != 0)
        Log::info("store migrated from schema version {} to {}", *from, StoreSchema::kCurrentVersion);
    // An import killed halfway left points under an owner that was never saved: they go now,
    // before anything can see them or take the owner's identifier.
    if (auto s = PointBatchWriter::removeUnfinishedPoints(**db); !s) return s.error();

    auto store = std::shared_ptr<PersistentStore>(new PersistentStore(file));
    store->openedVersion_ = *from;
    store->keys_.assign(ManagedObjectModel::shared().entities().size(), KeyRange{});
    store->keysDb_ = std::move(*db);
    PersistentStore* raw = store.get();
    store->reservation_ = std::make_unique<PrimaryKeyReservation>(
        std::filesystem::path(file.string() + ".keys"),
        [raw](const std::string& entity) { return raw->storeHighest(entity); });
    return store;
}

PersistentStore::PersistentStore(std::filesystem::path url) : url_(std::move(url)) {}

PersistentStore::~PersistentStore() = default;

Result<std::unique_ptr<detail::SQLiteDatabase>> PersistentStore::openConnection() const {
    if (!open_) return Error("the store has been closed", url_.string());
    auto db = detail::SQLiteDatabase::open(url_);
    if (!db) return db.error();
    if (auto s = configure(**db); !s) return s.error();
    return db;
}

Result<std::int64_t> PersistentStore::storeHighest(const std::string& name) {
    const auto* entity = ManagedObjectModel::shared().entityNamed(name);
    if (!entity) return Error("no entity named " + name, url_.string());
    auto inTable = keysDb_->queryInteger("SELECT MAX(\"pk\") FROM " + StoreSchema::tableName(*entity));
    if (!inTable) return inTable.error();
    auto statement = detail::SQLiteStatement::prepare(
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
        auto first = reservation_->reserve(entity.name(), range.size);
        if (first) {
            range.next = *first;
            range.end = *first + range.size - 1;
        } else {
            // The reservation file cannot be written (a read-only home): this process can then
            // not save either, so counting on from the store's highest keeps reads working.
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
