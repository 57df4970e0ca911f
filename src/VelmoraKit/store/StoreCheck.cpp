#include "VelmoraKit/store/StoreCheck.hpp"

#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <sqlite3.h>

#include <system_error>
#include <unistd.h>

namespace velmora {

namespace {

// SQLite's own report, line by line; a failure part-way is reported after the lines it gave.
void integrityCheck(SQLiteDatabase& db, StoreCheckReport& report) {
    auto statement = SQLiteStatement::prepare(db, "PRAGMA integrity_check");
    if (!statement) {
        report.integrityProblems.push_back("the integrity check could not run: " + statement.error().message);
        return;
    }
    while (true) {
        auto row = (*statement)->step();
        if (!row) {
            report.integrityProblems.push_back("the integrity check stopped: " + row.error().message);
            return;
        }
        if (!*row) return;
        const std::string line = (*statement)->textColumn(0);
        if (line != "ok") report.integrityProblems.push_back(line);
    }
}

// Tables the store records as made and no longer has were lost (a store made before tables were
// recorded has no record to go by).
void missingTables(SQLiteDatabase& db, StoreCheckReport& report) {
    auto recorded = StoreSchema::recordedTables(db);
    if (!recorded) {
        report.integrityProblems.push_back("the tables cannot be listed: " + recorded.error().message);
        return;
    }
    if (!*recorded) return;
    for (const auto& name : **recorded) {
        auto statement =
            SQLiteStatement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        if (!statement) {
            report.integrityProblems.push_back("the tables cannot be listed: " + statement.error().message);
            return;
        }
        if (auto s = (*statement)->bind(1, Value(name)); !s) return;
        auto row = (*statement)->step();
        if (!row) {
            report.integrityProblems.push_back("the tables cannot be listed: " + row.error().message);
            return;
        }
        if (!*row) report.integrityProblems.push_back("table " + name + " is missing");
    }
}

// The counts each come on their own: one that fails is a problem found, and the others are
// still counted.
void counts(SQLiteDatabase& db, StoreCheckReport& report) {
    for (const auto* entity :
         {&TrackPoint::entity(), &CoursePoint::entity(), &SpeedAltitudePoint::entity()}) {
        std::string condition;
        for (const auto* owner : entity->owningRelationships())
            condition +=
                (condition.empty() ? "" : " AND ") + detail::identifier(owner->inverseColumn) + " IS NULL";
        auto count = db.queryInteger("SELECT COUNT(*) FROM " + StoreSchema::tableName(*entity) + " WHERE " +
                                     condition);
        if (!count) {
            report.integrityProblems.push_back("orphaned " + entity->name() +
                                               " rows cannot be counted: " + count.error().message);
            continue;
        }
        report.orphanedPoints.emplace_back(entity->name(), count->value_or(0));
    }
    for (const auto& entity : ManagedObjectModel::shared().entities()) {
        if (!entity->hasAttribute("uniqueID")) continue;
        auto count = db.queryInteger("SELECT COUNT(*) FROM " + StoreSchema::tableName(*entity) +
                                     " WHERE \"uniqueID\" IS NULL OR \"uniqueID\" = ''");
        if (!count) {
            report.integrityProblems.push_back(
                entity->name() + " rows without uniqueID cannot be counted: " + count.error().message);
            continue;
        }
        report.missingUniqueIDs.emplace_back(entity->name(), count->value_or(0));
    }
}

StoreCheckReport check(SQLiteDatabase& db) {
    StoreCheckReport report;
    // A schema that cannot be parsed stops every statement; with the damaged entries skipped
    // (writable_schema, harmless on a connection that cannot write) the rest is still checked.
    if (auto schema = db.queryInteger("SELECT COUNT(*) FROM sqlite_master"); !schema) {
        report.integrityProblems.push_back("the schema cannot be read: " + schema.error().message);
        (void)db.exec("PRAGMA writable_schema = ON");
    }
    integrityCheck(db, report);
    missingTables(db, report);
    // A trigger or view slipped into the store changes what every later write does while
    // SQLite's own check still says "ok".
    if (auto foreign = StoreSchema::foreignObjects(db); !foreign)
        report.integrityProblems.push_back("the schema cannot be compared with Velmora's: " +
                                           foreign.error().message);
    else
        for (const auto& object : *foreign)
            report.integrityProblems.push_back(object + " was not made by Velmora");
    counts(db, report);
    return report;
}

} // namespace

Result<StoreCheckReport> StoreCheck::run(const PersistentStore& store) {
    auto db = store.openConnection();
    if (!db) return db.error();
    return check(**db);
}

Result<StoreCheckReport> StoreCheck::runOnFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return Error("there is no store file", file.string());
    // A folder this process cannot write holds no shared-memory file: the file is read as it is.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const bool writable = ::access(folder.c_str(), W_OK) == 0;
    auto db = SQLiteDatabase::open(file, writable ? SQLiteDatabase::Mode::ReadOnly
                                                  : SQLiteDatabase::Mode::Immutable);
    if (!db) return db.error();
    return check(**db);
}

} // namespace velmora
