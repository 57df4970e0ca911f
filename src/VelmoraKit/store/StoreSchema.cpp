#include "VelmoraKit/store/StoreSchema.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <map>
#include <set>
#include <tuple>

namespace velmora::StoreSchema {

using detail::identifier;

namespace {
Status insertRecordedTable(SQLiteDatabase& db, const std::string& name) {
    // OR IGNORE turns recording an already listed name into a no-op, so repeating it for the same
    // table does not fail.
    auto statement = SQLiteStatement::prepare(db, std::string("INSERT OR IGNORE INTO ") + kRecordedTables +
                                                      " (\"name\") VALUES (?1)");
    if (!statement) return statement.error();
    if (auto s = (*statement)->bind(1, Value(name)); !s) return s;
    return (*statement)->run();
}

// Dates are stored as REAL and booleans as INTEGER; the return after the switch covers values
// outside the enumerators.
const char* sqlType(AttributeType type) {
    switch (type) {
    case AttributeType::Text:
        return "TEXT";
    case AttributeType::Date:
    case AttributeType::Double:
        return "REAL";
    case AttributeType::Integer:
    case AttributeType::Boolean:
        return "INTEGER";
    case AttributeType::Colour:
    case AttributeType::Image:
        return "BLOB";
    }
    return "BLOB";
}

// The column names and SQL types of an entity, attributes first.
std::vector<std::pair<std::string, std::string>> columnsOf(const EntityDescription& entity) {
    // This order is also the order of columnList and createTableSQL, so changing it moves the
    // columns those produce.
    std::vector<std::pair<std::string, std::string>> columns;
    for (const auto& a : entity.attributes())
        columns.emplace_back(a.name, sqlType(a.type));
    for (const auto& c : entity.columns())
        columns.emplace_back(c.name, "INTEGER");
    return columns;
}

bool ownsPoints(const EntityDescription& entity, const std::string& column) {
    // A link column gets date as a second index key only when it is the inverse column of one of
    // the entity's owning relationships and the entity has a date attribute, so the index keeps an
    // owner's points sorted by date.
    for (const auto* r : entity.owningRelationships())
        if (r->inverseColumn == column) return entity.hasAttribute("date");
    return false;
}

// The texts of a query's first column, as a set.
Result<std::set<std::string>> firstColumnTexts(SQLiteStatement& statement) {
    std::set<std::string> names;
    while (true) {
        auto row = statement.step();
        if (!row) return row.error();
        // step yields false once no rows remain; an error on any row discards the names read so
        // far.
        if (!*row) break;
        names.insert(statement.textColumn(0));
    }
    return names;
}

Result<std::set<std::string>> existingColumns(SQLiteDatabase& db, const EntityDescription& entity) {
    auto statement = SQLiteStatement::prepare(db, "SELECT name FROM pragma_table_info(?1)");
    if (!statement) return statement.error();
    if (auto s = (*statement)->bind(1, Value(entity.name())); !s) return s.error();
    return firstColumnTexts(**statement);
}

// Adds whatever the model has and the file lacks. Columns are only ever added, so data written
// by an older build keeps its place. A table the store once had and has no more was lost: made
// anew and empty it would hide the damage, so the store is refused instead.
Status reconcile(SQLiteDatabase& db) {
    if (auto s = db.exec("CREATE TABLE IF NOT EXISTS \"velmora_primary_key\" (\"entity\" TEXT PRIMARY KEY, "
                         "\"max\" INTEGER NOT NULL)");
        !s)
        return s;
    // Owners whose points are being imported (see PointBatchWriter); an older build ignores it.
    if (auto s = db.exec(
            "CREATE TABLE IF NOT EXISTS \"velmora_unfinished_points\" (\"ownerEntity\" TEXT NOT NULL, "
            "\"owner\" INTEGER NOT NULL, \"pointEntity\" TEXT NOT NULL, \"ownerColumn\" TEXT NOT NULL)");
        !s)
        return s;
    // The record is read before its table is created. A store that had no record gets an empty
    // optional, so no table counts as made before and none is refused; from here on every table is
    // recorded.
    auto recorded = recordedTables(db);
    if (!recorded) return recorded.error();
    if (auto s = db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kRecordedTables +
                         " (\"name\" TEXT PRIMARY KEY)");
        !s)
        return s;
    for (const auto& entity : ManagedObjectModel::shared().entities()) {
        auto present = existingColumns(db, *entity);
        if (!present) return present.error();
        const bool wasMade = *recorded && (*recorded)->count(entity->name()) > 0;
        // An existing table is extended in place; columns the file has beyond the model are left
        // alone.
        if (present->empty()) {
            if (wasMade)
                return Error("the store is damaged: its table " + entity->name() +
                                 " is missing (it was made in this store and never removed)",
                             db.file().string());
            if (auto s = db.exec(createTableSQL(*entity)); !s) return s;
        } else {
            for (const auto& [name, type] : columnsOf(*entity)) {
                if (present->count(name)) continue;
                Log::info("store: adding column {}.{}", entity->name(), name);
                if (auto s = db.exec("ALTER TABLE " + tableName(*entity) + " ADD COLUMN " + identifier(name) +
                                     " " + type);
                    !s)
                    return s;
            }
        }
        // IF NOT EXISTS lets every index be issued on each open, creating only those missing.
        for (const auto& sql : createIndexSQL(*entity))
            if (auto s = db.exec(sql); !s) return s;
        if (!wasMade)
            if (auto s = insertRecordedTable(db, entity->name()); !s) return s;
    }
    return {};
}
} // namespace

// Returns an empty optional when the record table does not exist, as distinct from an existing but
// empty record.
Result<std::optional<std::set<std::string>>> recordedTables(SQLiteDatabase& db) {
    auto listed = db.queryInteger(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                              "name = '") +
                                  kRecordedTables + "'");
    if (!listed) return listed.error();
    if (listed->value_or(0) == 0) return std::optional<std::set<std::string>>();
    auto statement = SQLiteStatement::prepare(db, std::string("SELECT \"name\" FROM ") + kRecordedTables);
    if (!statement) return statement.error();
    auto names = firstColumnTexts(**statement);
    if (!names) return names.error();
    return std::optional<std::set<std::string>>(std::move(*names));
}

std::string tableName(const EntityDescription& entity) { return identifier(entity.name()); }

std::string columnList(const EntityDescription& entity) {
    std::string list = "\"pk\"";
    for (const auto& [name, type] : columnsOf(entity))
        list += ", " + identifier(name);
    return list;
}

std::string createTableSQL(const EntityDescription& entity) {
    std::string sql = "CREATE TABLE " + tableName(entity) + " (\"pk\" INTEGER PRIMARY KEY";
    for (const auto& [name, type] : columnsOf(entity))
        sql += ", " + identifier(name) + " " + type;
    return sql + ")";
}

std::vector<std::string> createIndexSQL(const EntityDescription& entity) {
    std::vector<std::string> statements;
    const std::string table = tableName(entity);
    if (entity.hasAttribute("uniqueID"))
        statements.push_back("CREATE INDEX IF NOT EXISTS " + identifier(entity.name() + "_uniqueID") +
                             " ON " + table + " (\"uniqueID\")");
    // Most links of most rows are NULL (a point belongs to a track or to the current track, not
    // both): partial indexes keep those rows out and make inserts of points cheaper.
    for (const auto& column : entity.columns()) {
        const std::string keys = ownsPoints(entity, column.name) ? identifier(column.name) + ", \"date\""
                                                                 : identifier(column.name);
        statements.push_back("CREATE INDEX IF NOT EXISTS " + identifier(entity.name() + "_" + column.name) +
                             " ON " + table + " (" + keys + ") WHERE " + identifier(column.name) +
                             " IS NOT NULL");
    }
    return statements;
}

std::string insertSQL(const EntityDescription& entity) {
    // ?1 binds pk and ?2 onwards follow the slots; with three slots this gives VALUES (?1, ?2, ?3,
    // ?4).
    std::string sql = "INSERT INTO " + tableName(entity) + " (" + columnList(entity) + ") VALUES (?1";
    for (std::size_t i = 0; i < entity.slotCount(); ++i)
        sql += ", ?" + std::to_string(i + 2);
    return sql + ")";
}

Result<int> storedVersion(SQLiteDatabase& db) {
    auto version = db.queryInteger("PRAGMA user_version");
    if (!version) return version.error();
    // A database whose user_version was never set reads 0, and an empty result also counts as 0.
    return static_cast<int>(version->value_or(0));
}

Result<int> migrate(SQLiteDatabase& db) {
    // BEGIN IMMEDIATE takes the write lock before the version is read, so no other connection can
    // change the layout between the check and the commit. Every later failure goes through fail,
    // which rolls the transaction back.
    if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s.error();
    auto fail = [&](Error error) -> Result<int> {
        db.rollBackAfter(error.message);
        return error;
    };
    auto version = storedVersion(db);
    if (!version) return fail(version.error());
    const int from = *version;
    if (from > kCurrentVersion)
        return fail(Error("the store was written by a newer version of Velmora (schema version " +
                              std::to_string(from) + "; this build reads up to " +
                              std::to_string(kCurrentVersion) + ")",
                          db.file().string()));
    // Steps from older versions go here, each guarded by `from < N`, before the reconciliation
    // that adds new tables, columns and indexes.
    if (auto s = reconcile(db); !s) return fail(s.error());
    // The version is written only when it changes; the returned value is the version found before
    // migrating, 0 for a new file.
    if (from != kCurrentVersion)
        if (auto s = db.exec("PRAGMA user_version = " + std::to_string(kCurrentVersion)); !s)
            return fail(s.error());
    if (auto s = db.exec("COMMIT"); !s) return fail(s.error());
    return from;
}

namespace {
struct SchemaEntry {
    std::string type, name, table;
    bool isVirtual = false;
    // Ordering and set lookups compare type, name and table only; isVirtual takes no part.
    bool operator<(const SchemaEntry& other) const {
        return std::tie(type, name, table) < std::tie(other.type, other.name, other.table);
    }
};

Result<std::set<SchemaEntry>> schemaEntries(SQLiteDatabase& db) {
    // The backslash escapes the underscore, which LIKE otherwise treats as a wildcard, so only
    // names beginning with sqlite_ are excluded. The fourth column is 1 for virtual tables.
    auto statement =
        SQLiteStatement::prepare(db, "SELECT type, name, tbl_name, sql LIKE 'CREATE VIRTUAL%' FROM "
                                     "sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!statement) return statement.error();
    std::set<SchemaEntry> entries;
    while (true) {
        auto row = (*statement)->step();
        if (!row) return row.error();
        if (!*row) break;
        entries.insert({(*statement)->textColumn(0), (*statement)->textColumn(1), (*statement)->textColumn(2),
                        (*statement)->integerColumn(3) != 0});
    }
    return entries;
}

Result<std::set<std::string>> tableColumns(SQLiteDatabase& db, const std::string& table) {
    auto statement = SQLiteStatement::prepare(db, "SELECT name FROM pragma_table_info(?1)");
    if (!statement) return statement.error();
    if (auto s = (*statement)->bind(1, Value(table)); !s) return s.error();
    return firstColumnTexts(**statement);
}

// The layout this build makes, read from a store made in memory.
Result<std::set<SchemaEntry>> ownLayout(std::map<std::string, std::set<std::string>>& columns) {
    // An in-memory database migrated from nothing holds exactly the tables, indexes and columns
    // this build creates; columns is filled per table as an out parameter.
    auto reference = SQLiteDatabase::open(":memory:");
    if (!reference) return reference.error();
    if (auto made = migrate(**reference); !made) return made.error();
    auto entries = schemaEntries(**reference);
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
        if (entry.type != "table") continue;
        auto names = tableColumns(**reference, entry.name);
        if (!names) return names.error();
        columns[entry.name] = std::move(*names);
    }
    return entries;
}
} // namespace

Result<std::vector<std::string>> foreignObjects(SQLiteDatabase& db) {
    std::map<std::string, std::set<std::string>> ownColumns;
    auto own = ownLayout(ownColumns);
    if (!own) return own.error();
    auto found = schemaEntries(db);
    if (!found) return found.error();
    std::vector<std::string> foreign;
    for (const auto& entry : *found) {
        // Virtual tables are reported without further comparison.
        if (entry.isVirtual) {
            foreign.push_back("virtual table " + entry.name);
            continue;
        }
        // An entry missing from the own layout is named by type and name, plus its table when it
        // belongs to another one, e.g. "index X_y on X".
        if (!own->count(entry)) {
            foreign.push_back(
                entry.type + " " + entry.name +
                (entry.type == "table" || entry.name == entry.table ? "" : " on " + entry.table));
            continue;
        }
        // For tables both layouts share, only columns the store has beyond this build's are
        // listed; columns it lacks are not reported.
        if (entry.type != "table") continue;
        auto names = tableColumns(db, entry.name);
        if (!names) return names.error();
        for (const auto& name : *names)
            if (!ownColumns[entry.name].count(name)) foreign.push_back("column " + entry.name + "." + name);
    }
    // An empty list means the store holds nothing beyond this build's own layout.
    return foreign;
}

} // namespace velmora::StoreSchema
