#pragma once

#include "Platform/Result.hpp"
#include "Platform/Value.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// One open SQLite connection, closed on destruction, used by one thread at a time (a connection
// shared between threads is guarded by its owner). Every failure comes back as an Error that
// carries SQLite's message and the database file; nothing throws. The store, the backups and the
// account server's SQLite engine all go through this wrapper.
class SQLiteDatabase {
  public:
    // ReadWrite never creates a missing file (a source that must exist). Immutable reads a file on
    // read-only media that nothing changes while it is open (no locks, no shared memory).
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly, Immutable };

    // How long a statement waits for another connection's lock before it fails as busy: the
    // processes sharing a home take turns at the store within this.
    static constexpr std::chrono::milliseconds kBusyTimeout{10000};

    static Result<std::unique_ptr<SQLiteDatabase>> open(const std::filesystem::path& file,
                                                        Mode mode = Mode::ReadWriteCreate,
                                                        std::chrono::milliseconds busyTimeout = kBusyTimeout);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::filesystem::path& file() const { return file_; }

    // Runs statements without results (no values: values are always bound, never spliced).
    Status exec(const std::string& sql);
    // Ends the transaction that failed because of `cause`, unless SQLite ended it already (a
    // trigger that raises ROLLBACK, a full disk). A ROLLBACK that fails is only logged, since the
    // caller must hear the cause.
    void rollBackAfter(const std::string& cause);
    // The first column of the first row as an integer or text, absent when there is no row.
    Result<std::optional<std::int64_t>> queryInteger(const std::string& sql);
    Result<std::optional<std::string>> queryText(const std::string& sql);
    // The first column of every row as text (NULL as empty text).
    Result<std::vector<std::string>> queryTexts(const std::string& sql);
    std::int64_t changes() const;

    // An Error for the connection's last failure: "<what>: <SQLite message>" on the file.
    Error lastError(std::string_view what) const;

  private:
    SQLiteDatabase(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
    sqlite3* db_;
    std::filesystem::path file_;
};

// One prepared statement, finalised on destruction. Parameters are numbered from 1; columns from 0.
class SQLiteStatement {
  public:
    static Result<std::unique_ptr<SQLiteStatement>> prepare(SQLiteDatabase& db, const std::string& sql);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Binds a stored value: dates as seconds since 1970, booleans as 0 or 1, data as a blob.
    Status bind(int index, const Value& value);
    Status bindInteger(int index, std::int64_t value);
    Status bindDouble(int index, double value);
    Status bindNull(int index);
    Status bindText(int index, std::string_view text);

    // True when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end.
    Status run();
    // Ready for new bindings.
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    std::int64_t integerColumn(int column) const;
    double doubleColumn(int column) const;
    std::optional<double> optionalDouble(int column) const;
    std::string textColumn(int column) const;
    // A blob column's bytes (empty for NULL).
    Value::Data dataColumn(int column) const;

    const std::string& sql() const { return sql_; }
    // For binding in bulk, where a Status per value would cost more than the binding.
    sqlite3_stmt* handle() const { return statement_; }

  private:
    SQLiteStatement(SQLiteDatabase& db, sqlite3_stmt* statement, std::string sql)
        : db_(db), statement_(statement), sql_(std::move(sql)) {}
    SQLiteDatabase& db_;
    sqlite3_stmt* statement_;
    std::string sql_;
};

} // namespace velmora
