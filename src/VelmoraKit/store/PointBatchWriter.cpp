#include "VelmoraKit/store/PointBatchWriter.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/PointRowInserter.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <array>
#include <set>
#include <vector>

namespace velmora {

using detail::identifier;
using detail::PointRowInserter;

namespace {

constexpr const char* kMarks = "\"velmora_unfinished_points\"";

const std::array<const char*, 16> kCoursePointColumns{
    "date",        "latitude",     "longitude",  "altitude",    "horizontalAccuracy", "verticalAccuracy",
    "speed",       "averageSpeed", "course",     "trueHeading", "magneticHeading",    "headingAccuracy",
    "timeElapsed", "distance",     "glideRatio", "heartRate"};
const std::array<const char*, 3> kSampleColumns{"date", "speed", "altitude"};

// The column of the points' entity that files them under the owner.
std::string ownerColumn(const EntityDescription& owner, const char* relationship) {
    const auto* r = owner.relationshipNamed(relationship);
    return r ? r->inverseColumn : std::string();
}

const EntityDescription* pointEntity(const EntityDescription& owner, const char* relationship) {
    const auto* r = owner.relationshipNamed(relationship);
    return r ? r->destination : nullptr;
}

Status run(SQLiteDatabase& db, const std::string& sql, const std::vector<Value>& parameters) {
    auto statement = SQLiteStatement::prepare(db, sql);
    if (!statement) return statement.error();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (auto s = (*statement)->bind(static_cast<int>(i + 1), parameters[i]); !s) return s;
    return (*statement)->run();
}

} // namespace

PointBatchWriter::PointBatchWriter(std::shared_ptr<PersistentStore> store,
                                   const EntityDescription& ownerEntity, std::int64_t ownerKey, bool standIn,
                                   std::size_t batchSize)
    : store_(std::move(store)), ownerEntity_(ownerEntity), ownerKey_(ownerKey), standIn_(standIn),
      batchSize_(batchSize == 0 ? 1 : batchSize) {}

PointBatchWriter::~PointBatchWriter() {
    // A writer dropped halfway leaves its mark: the next opening of the store cleans up.
    if (inBatch_ && db_) db_->rollBackAfter("a batch left unfinished");
}

Result<std::unique_ptr<PointBatchWriter>>
PointBatchWriter::open(const std::shared_ptr<PersistentStore>& store, const EntityDescription& ownerEntity,
                       std::int64_t ownerKey, std::size_t batchSize) {
    auto* courseEntity = pointEntity(ownerEntity, "coursePoints");
    auto* sampleEntity = pointEntity(ownerEntity, "speedAltitudePoints");
    if (!courseEntity || !sampleEntity)
        return Error("points cannot be filed under a " + ownerEntity.name(), store->url().string());
    auto db = store->openConnection();
    if (!db) return db.error();
    std::unique_ptr<PointBatchWriter> writer(
        new PointBatchWriter(store, ownerEntity, ownerKey, false, batchSize));
    // Taken before the first mark can exist: while it is held, no opening of the store takes
    // this import for one a killed process left.
    const auto lockFile = PersistentStore::importLockFile(store->url(), ownerEntity.name(), ownerKey);
    auto lock = FileLock::tryAcquire(lockFile, FileLock::Mode::Exclusive);
    if (!lock) return lock.error();
    if (!*lock) return Error("another import holds the key " + std::to_string(ownerKey), lockFile.string());
    writer->lock_ = std::move(**lock);
    writer->db_ = std::move(*db);
    // The batches need no flush to the disk each: nothing shows them before the owner's row is
    // saved, and that save (synchronous=FULL on its own connection) makes the whole log durable,
    // these batches with it; `commit` goes back to FULL for the transaction that hands them over.
    // Until then a power loss can only take a tail of the batches, which the mark of the first
    // one cleans up, and a killed process loses nothing the system has been given. Fewer, larger
    // checkpoints spare most of the other waits on the disk (a million GPX points waited 0.9 s
    // in flushes, now 0.4 s).
    if (auto s = writer->db_->exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 4096"); !s)
        return s.error();
    auto inserter = [&](const EntityDescription& entity, const auto& columns, const char* relationship) {
        return std::make_unique<PointRowInserter>(*writer->db_, StoreSchema::tableName(entity),
                                                  std::vector<std::string>(columns.begin(), columns.end()),
                                                  ownerColumn(ownerEntity, relationship), ownerKey);
    };
    writer->courseEntity_ = courseEntity;
    writer->sampleEntity_ = sampleEntity;
    writer->coursePointInsert_ = inserter(*courseEntity, kCoursePointColumns, "coursePoints");
    writer->sampleInsert_ = inserter(*sampleEntity, kSampleColumns, "speedAltitudePoints");
    return writer;
}

Result<std::unique_ptr<PointBatchWriter>>
PointBatchWriter::openStandIn(std::shared_ptr<PersistentStore> store, const EntityDescription& ownerEntity,
                              std::size_t batchSize) {
    const auto key = store->allocatePrimaryKey(ownerEntity);
    auto writer = open(std::move(store), ownerEntity, key, batchSize);
    if (writer) (*writer)->standIn_ = true;
    return writer;
}

Status PointBatchWriter::fail(Status status) {
    if (!status) failed_ = true;
    return status;
}

Status PointBatchWriter::begin() {
    if (failed_) return Error("the point writer has failed", store_->url().string());
    if (inBatch_) return {};
    if (auto s = db_->exec("BEGIN IMMEDIATE"); !s) return fail(s);
    inBatch_ = true;
    if (!marked_) {
        // In the first batch's own transaction: there are never points without their mark.
        for (const char* relationship : {"coursePoints", "speedAltitudePoints"}) {
            const auto* entity = pointEntity(ownerEntity_, relationship);
            auto s =
                run(*db_,
                    std::string("INSERT INTO ") + kMarks +
                        " (\"ownerEntity\", \"owner\", \"pointEntity\", \"ownerColumn\") VALUES (?1, ?2, "
                        "?3, ?4)",
                    {Value(ownerEntity_.name()), Value(static_cast<long long>(ownerKey_)),
                     Value(entity->name()), Value(ownerColumn(ownerEntity_, relationship))});
            if (!s) return fail(s);
        }
        marked_ = true;
    }
    return {};
}

Status PointBatchWriter::rowAdded() {
    if (++inThisBatch_ >= batchSize_) return endBatch();
    return {};
}

Status PointBatchWriter::endBatch() {
    if (!inBatch_) return {};
    for (auto* inserter : {coursePointInsert_.get(), sampleInsert_.get()})
        if (auto s = inserter->flush(); !s) return fail(s);
    // Identifiers handed out are recorded, so that no later object takes one of them (the owner's
    // key included, which has no row yet).
    std::vector<const EntityDescription*> entities{&ownerEntity_, pointEntity(ownerEntity_, "coursePoints"),
                                                   pointEntity(ownerEntity_, "speedAltitudePoints")};
    for (const auto* entity : entities) {
        auto s =
            run(*db_,
                "INSERT INTO \"velmora_primary_key\" (\"entity\", \"max\") VALUES (?1, ?2) "
                "ON CONFLICT (\"entity\") DO UPDATE SET \"max\" = MAX(\"max\", excluded.\"max\")",
                {Value(entity->name()), Value(static_cast<long long>(store_->highestPrimaryKey(*entity)))});
        if (!s) return fail(s);
    }
    if (auto s = db_->exec("COMMIT"); !s) return fail(s);
    inBatch_ = false;
    inThisBatch_ = 0;
    if (progress_) progress_(coursePoints_ + samples_);
    return {};
}

Status PointBatchWriter::add(const CoursePointValues& p) {
    if (auto s = begin(); !s) return s;
    PointRowInserter::Row row;
    row.key = store_->allocatePrimaryKey(*courseEntity_);
    if (p.date) row.set(0, p.date->timeIntervalSince1970());
    const std::array<const std::optional<double>*, 15> numbers{
        &p.latitude,        &p.longitude,    &p.altitude, &p.horizontalAccuracy, &p.verticalAccuracy,
        &p.speed,           &p.averageSpeed, &p.course,   &p.trueHeading,        &p.magneticHeading,
        &p.headingAccuracy, &p.timeElapsed,  &p.distance, &p.glideRatio,         &p.heartRate};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (*numbers[i]) row.set(i + 1, **numbers[i]);
    if (auto s = coursePointInsert_->add(row); !s) return fail(s);
    ++coursePoints_;
    return rowAdded();
}

Status PointBatchWriter::add(const SpeedAltitudePointValues& p) {
    if (auto s = begin(); !s) return s;
    PointRowInserter::Row row;
    row.key = store_->allocatePrimaryKey(*sampleEntity_);
    if (p.date) row.set(0, p.date->timeIntervalSince1970());
    if (p.speed) row.set(1, *p.speed);
    if (p.altitude) row.set(2, *p.altitude);
    if (auto s = sampleInsert_->add(row); !s) return fail(s);
    ++samples_;
    return rowAdded();
}

Status PointBatchWriter::flush() {
    if (failed_) return Error("the point writer has failed", store_->url().string());
    return endBatch();
}

Status PointBatchWriter::commit(std::int64_t ownerKey) {
    if (auto s = flush(); !s) return s;
    // The handover is a save the caller counts on: on the disk when it returns.
    if (auto s = db_->exec("PRAGMA synchronous = FULL"); !s) return fail(s);
    if (auto s = db_->exec("BEGIN IMMEDIATE"); !s) return fail(s);
    auto work = [&]() -> Status {
        for (const char* relationship : {"coursePoints", "speedAltitudePoints"}) {
            if (!standIn_) break;
            const std::string table = StoreSchema::tableName(*pointEntity(ownerEntity_, relationship));
            const std::string column = identifier(ownerColumn(ownerEntity_, relationship));
            if (auto s = run(*db_, "DELETE FROM " + table + " WHERE " + column + " = ?1",
                             {Value(static_cast<long long>(ownerKey))});
                !s)
                return s;
            if (auto s =
                    run(*db_, "UPDATE " + table + " SET " + column + " = ?1 WHERE " + column + " = ?2",
                        {Value(static_cast<long long>(ownerKey)), Value(static_cast<long long>(ownerKey_))});
                !s)
                return s;
        }
        if (auto s = dropMark(); !s) return s;
        return db_->exec("COMMIT");
    };
    if (auto s = work(); !s) {
        db_->rollBackAfter(s.error().message);
        if (standIn_) return fail(s);
        // The points already sit under the saved owner: the import is whole. The mark left behind
        // only names an owner that exists, and the next opening of the store drops it.
        Log::warning("the import's mark stays until the store is opened again: {}", s.error().describe());
    }
    marked_ = false;
    if (lock_) lock_->releaseAndRemove();
    return {};
}

Status PointBatchWriter::dropMark() {
    return run(*db_, std::string("DELETE FROM ") + kMarks + " WHERE \"ownerEntity\" = ?1 AND \"owner\" = ?2",
               {Value(ownerEntity_.name()), Value(static_cast<long long>(ownerKey_))});
}

Status PointBatchWriter::abandon() {
    coursePointInsert_->discard();
    sampleInsert_->discard();
    if (inBatch_) {
        db_->rollBackAfter("an abandoned import");
        inBatch_ = false;
    }
    // Whatever happens below, the log gives back the room the import took when it can: a failed
    // import on a full disk must not leave every later command without space.
    struct GiveBackRoom {
        SQLiteDatabase& db;
        const std::filesystem::path& file;
        ~GiveBackRoom() {
            if (!PersistentStore::isDiskFull(file)) return;
            if (auto s = db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !s)
                Log::debug("the store's log keeps its size for now: {}", s.error().describe());
        }
    } giveBackRoom{*db_, store_->url()};
    if (!marked_) {
        if (lock_) lock_->releaseAndRemove();
        return {};
    }
    if (auto s = db_->exec("BEGIN IMMEDIATE"); !s) return s;
    auto work = [&]() -> Status {
        for (const char* relationship : {"coursePoints", "speedAltitudePoints"}) {
            const std::string table = StoreSchema::tableName(*pointEntity(ownerEntity_, relationship));
            const std::string column = identifier(ownerColumn(ownerEntity_, relationship));
            if (auto s = run(*db_, "DELETE FROM " + table + " WHERE " + column + " = ?1",
                             {Value(static_cast<long long>(ownerKey_))});
                !s)
                return s;
        }
        if (auto s = dropMark(); !s) return s;
        return db_->exec("COMMIT");
    };
    if (auto s = work(); !s) {
        db_->rollBackAfter(s.error().message);
        return s;
    }
    marked_ = false;
    if (lock_) lock_->releaseAndRemove();
    return {};
}

namespace {
struct Mark {
    std::string ownerEntity;
    std::int64_t owner;
    std::string pointEntity;
    std::string column;
};

Result<std::vector<Mark>> readMarks(SQLiteDatabase& db) {
    auto marks = SQLiteStatement::prepare(
        db,
        std::string("SELECT DISTINCT \"ownerEntity\", \"owner\", \"pointEntity\", \"ownerColumn\" FROM ") +
            kMarks);
    if (!marks) return marks.error();
    std::vector<Mark> found;
    while (true) {
        auto row = (*marks)->step();
        if (!row) return row.error();
        if (!*row) break;
        found.push_back({(*marks)->textColumn(0), (*marks)->integerColumn(1), (*marks)->textColumn(2),
                         (*marks)->textColumn(3)});
    }
    return found;
}

// The marks whose import has ended without finishing: their process no longer holds the lock.
// Names come from the file: only the model's own entities and link columns are used.
std::vector<Mark> deadMarks(const std::vector<Mark>& marks, const std::filesystem::path& storeFile) {
    std::vector<Mark> dead;
    const auto& model = ManagedObjectModel::shared();
    for (const auto& mark : marks) {
        const auto* ownerEntity = model.entityNamed(mark.ownerEntity);
        if (!ownerEntity) continue;
        if (FileLock::isHeld(PersistentStore::importLockFile(storeFile, ownerEntity->name(), mark.owner)))
            continue;
        dead.push_back(mark);
    }
    return dead;
}
} // namespace

Status PointBatchWriter::removeUnfinishedPoints(SQLiteDatabase& db, const std::filesystem::path& storeFile) {
    // A first look without the write lock: while imports run, their marks are alive and a reader
    // opening the store writes nothing and waits for no one.
    auto marks = readMarks(db);
    if (!marks) return marks.error();
    if (deadMarks(*marks, storeFile).empty()) return {};
    if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
    std::vector<Mark> cleared;
    auto work = [&]() -> Status {
        // Again under the write lock: an import that finished meanwhile dropped its mark, and one
        // whose lock is free now cannot take it back (its key is never handed out again).
        auto current = readMarks(db);
        if (!current) return current.error();
        const auto& model = ManagedObjectModel::shared();
        for (const auto& mark : deadMarks(*current, storeFile)) {
            const auto* ownerEntity = model.entityNamed(mark.ownerEntity);
            const auto* points = model.entityNamed(mark.pointEntity);
            if (points && points->columnNamed(mark.column)) {
                auto exists = SQLiteStatement::prepare(
                    db, "SELECT 1 FROM " + StoreSchema::tableName(*ownerEntity) + " WHERE \"pk\" = ?1");
                if (!exists) return exists.error();
                if (auto bound = (*exists)->bindInteger(1, mark.owner); !bound) return bound;
                auto row = (*exists)->step();
                if (!row) return row.error();
                // A saved owner: the import finished before its mark was dropped, the points are its.
                if (!*row) {
                    if (auto s = run(db,
                                     "DELETE FROM " + StoreSchema::tableName(*points) + " WHERE " +
                                         identifier(mark.column) + " = ?1",
                                     {Value(static_cast<long long>(mark.owner))});
                        !s)
                        return s;
                }
            }
            if (auto s = run(db,
                             std::string("DELETE FROM ") + kMarks +
                                 " WHERE \"ownerEntity\" = ?1 AND \"owner\" = ?2 AND \"pointEntity\" = ?3",
                             {Value(mark.ownerEntity), Value(static_cast<long long>(mark.owner)),
                              Value(mark.pointEntity)});
                !s)
                return s;
            cleared.push_back(mark);
        }
        return db.exec("COMMIT");
    };
    if (auto s = work(); !s) {
        db.rollBackAfter(s.error().message);
        return s;
    }
    for (const auto& mark : cleared) {
        std::error_code ec;
        std::filesystem::remove(PersistentStore::importLockFile(storeFile, mark.ownerEntity, mark.owner), ec);
    }
    std::set<std::pair<std::string, std::int64_t>> owners;
    for (const auto& mark : cleared)
        owners.emplace(mark.ownerEntity, mark.owner);
    if (!owners.empty()) Log::info("removed the points of {} imports that never finished", owners.size());
    return {};
}

} // namespace velmora
