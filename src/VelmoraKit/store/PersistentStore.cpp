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
    const auto& entities = ManagedObjectModel::shared().entities();
    store->highestKey_.assign(entities.size(), 0);
    for (const auto& entity : entities) {
        auto inTable = (*db)->queryInteger("SELECT MAX(\"pk\") FROM " + StoreSchema::tableName(*entity));
        if (!inTable) return inTable.error();
        auto statement = detail::SQLiteStatement::prepare(
            **db, "SELECT \"max\" FROM \"velmora_primary_key\" WHERE \"entity\" = ?1");
        if (!statement) return statement.error();
        if (auto s = (*statement)->bind(1, Value(entity->name())); !s) return s.error();
        auto row = (*statement)->step();
        if (!row) return row.error();
        const std::int64_t recorded = *row ? (*statement)->integerColumn(0) : 0;
        store->highestKey_[entity->index()] = std::max(inTable->value_or(0), recorded);
    }
    return store;
}

PersistentStore::~PersistentStore() = default;

Result<std::unique_ptr<detail::SQLiteDatabase>> PersistentStore::openConnection() const {
    if (!open_) return Error("the store has been closed", url_.string());
    auto db = detail::SQLiteDatabase::open(url_);
    if (!db) return db.error();
    if (auto s = configure(**db); !s) return s.error();
    return db;
}

std::int64_t PersistentStore::allocatePrimaryKey(const EntityDescription& entity) {
    std::lock_guard lock(keysMutex_);
    return ++highestKey_[entity.index()];
}

std::int64_t PersistentStore::highestPrimaryKey(const EntityDescription& entity) const {
    std::lock_guard lock(keysMutex_);
    return highestKey_[entity.index()];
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
