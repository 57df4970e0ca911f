#pragma once

#include "Platform/Result.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

class SQLiteDatabase;

// The store's tables as the entity metadata defines them, and the schema version with the steps
// that bring an older store up to date.
//
// Layout: one table per entity named after it; the column "pk" (the object identifier) and one
// column per attribute and per stored to-one link, NULL meaning absent. Dates are REAL seconds
// since 1970, booleans INTEGER 0/1, colours and images BLOBs. `uniqueID` is indexed; every link
// column has an index over its non-NULL values, and links that own points also index the point
// `date`, so that a track's points come back in date order straight from the index. The table
// "velmora_primary_key" keeps the highest object identifier handed out per entity, so that
// identifiers are never reused; "velmora_unfinished_points" marks the owners of points that an
// import is still writing (PointBatchWriter). PRAGMA user_version holds the schema version.
namespace StoreSchema {

// Version 1: the first layout. A later change of the entity table adds a step to `migrate` and
// raises this number.
inline constexpr int kCurrentVersion = 1;

std::string tableName(const EntityDescription& entity);
// "pk", then every attribute and link column, each quoted, comma-separated.
std::string columnList(const EntityDescription& entity);
std::string createTableSQL(const EntityDescription& entity);
std::vector<std::string> createIndexSQL(const EntityDescription& entity);
// INSERT of one row: pk as parameter 1, slot i as parameter i + 2.
std::string insertSQL(const EntityDescription& entity);

// Reads the store's version and brings it to the current one in a single transaction: a new
// (empty) file gets every table; an older version runs its steps, then any table, column or index
// the model has and the file lacks is added - except a table the store records as made, which
// was lost: that store is refused as damaged. A store written by a newer build is refused and left
// untouched. Returns the version the store had before.
Result<int> migrate(SQLiteDatabase& db);

// The version recorded in the file (0 for a new file).
Result<int> storedVersion(SQLiteDatabase& db);

// The entity tables ever made in the store, kept in the table named kRecordedTables so that a
// table the store lost is told apart from one a newer build adds: the first is damage (the store
// is refused), the second a migration. Nothing for a store made before tables were recorded.
inline constexpr const char* kRecordedTables = "velmora_schema_tables";
Result<std::optional<std::set<std::string>>> recordedTables(SQLiteDatabase& db);

// The objects of a store's schema that this layout does not make: triggers, views, virtual
// tables, tables and indexes of other names, and columns a table of the layout does not have,
// each described ("trigger T on CoursePoint", "column Track.x"). SQLite's own objects
// ("sqlite_...") are not counted. Such objects change what every later write does (a trigger
// that deletes points on insert), so a store holding one did not come from Velmora as it is.
Result<std::vector<std::string>> foreignObjects(SQLiteDatabase& db);

} // namespace StoreSchema

} // namespace velmora
