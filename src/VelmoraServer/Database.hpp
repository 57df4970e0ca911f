#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::server {

// One SQL parameter or result cell as text; absent is NULL. Both engines convert text to the
// column's type, so the queries of the server are written once for both.
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;
using SqlRows = std::vector<SqlRow>;

// A failed statement inside a transaction. Thrown only by DatabaseSession::query and caught by
// Database::transaction, which rolls back and returns it as an Error: it never crosses the
// storage interface.
struct DatabaseFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The statements of one transaction. SQL uses "?" placeholders; values are always bound, never
// spliced into the text.
class DatabaseSession {
  public:
    virtual ~DatabaseSession() = default;
    virtual SqlRows query(const std::string& sql, const std::vector<SqlValue>& parameters = {}) = 0;

    // Conveniences over query().
    std::optional<SqlRow> queryRow(const std::string& sql, const std::vector<SqlValue>& parameters = {});
    void exec(const std::string& sql, const std::vector<SqlValue>& parameters = {}) {
        query(sql, parameters);
    }
};

// The storage engine behind the account server: SQLite in the data folder or a PostgreSQL
// server. Every operation runs inside transaction(); a failed statement or a thrown
// DatabaseFailure rolls the whole transaction back and comes back as an Error.
class Database {
  public:
    enum class Engine { SQLite, PostgreSQL };

    virtual ~Database() = default;
    virtual Engine engine() const = 0;
    virtual Status transaction(const std::function<void(DatabaseSession&)>& work) = 0;
    // A single statement that only reads (the token check of every request): it needs no
    // transaction of its own, which spares a server two round trips. Engines without that
    // difference run it as a transaction.
    virtual Status read(const std::function<void(DatabaseSession&)>& work) { return transaction(work); }

    // "sqlite:PATH" or a plain path opens SQLite; "postgresql://..." or "postgres://..." PostgreSQL.
    static Result<std::unique_ptr<Database>> open(const std::string& url);
};

std::string toSql(std::int64_t value);
std::string toSql(double value);
SqlValue toSql(const std::optional<double>& value);
SqlValue toSql(const std::optional<std::string>& value);
std::int64_t integerOf(const SqlValue& value, std::int64_t fallback = 0);
std::optional<double> doubleOf(const SqlValue& value);
std::string textOf(const SqlValue& value);

} // namespace velmora::server
