/*
 * Opens the storage engine a URL names and converts between SQL text cells and the server's
 * integers, doubles and strings. queryRow is the single-row form of a session's query.
 */
#include "VelmoraServer/Database.hpp"

#include "VelmoraServer/PostgresDatabase.hpp"
#include "VelmoraServer/SQLiteDatabase.hpp"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace velmora::server {

std::optional<SqlRow> DatabaseSession::queryRow(const std::string& sql,
                                                const std::vector<SqlValue>& parameters) {
    // Runs the whole query and keeps only the first row; any further rows are dropped, and an
    // empty result gives nullopt.
    auto rows = query(sql, parameters);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Result<std::unique_ptr<Database>> Database::open(const std::string& url) {
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return PostgresDatabase::open(url);
    // Strips the 7-character "sqlite:" prefix; any other text, such as "data/velmora.db", is taken
    // as a path as it stands.
    std::string path = url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
    return SQLiteDatabase::open(path);
}

std::string toSql(std::int64_t value) { return std::to_string(value); }
// Shortest text that reads back to the same double, so positions survive a round trip exactly.
std::string toSql(double value) { return fmt::format("{}", value); }
SqlValue toSql(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    return toSql(*value);
}
SqlValue toSql(const std::optional<std::string>& value) { return value; }

std::int64_t integerOf(const SqlValue& value, std::int64_t fallback) {
    if (!value) return fallback;
    std::int64_t result = fallback;
    const auto* end = value->data() + value->size();
    // from_chars stops at the first character it cannot read, so "12abc" and "12.7" both give 12;
    // only text with no leading integer gives the fallback.
    if (std::from_chars(value->data(), end, result).ec != std::errc{}) return fallback;
    return result;
}

std::optional<double> doubleOf(const SqlValue& value) {
    if (!value) return std::nullopt;
    // strtod reads text that is not a number as 0.0, so only NULL gives nullopt.
    return std::strtod(value->c_str(), nullptr);
}

// NULL reads as an empty string.
std::string textOf(const SqlValue& value) { return value.value_or(std::string{}); }

} // namespace velmora::server
