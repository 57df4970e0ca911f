/*
 * Wraps the SQLite C API. SQLiteDatabase owns a connection, and SQLiteStatement owns a prepared
 * statement and keeps a reference to its database for error reporting. Every failure becomes an
 * Error through lastError, which reads the connection's latest message, so it is built right after
 * the failing call. Typical use: prepare, bind by index from 1, step until false (or run), read
 * columns from 0 while a row is ready, then reset to reuse. The query helpers combine these steps
 * for single-column reads.
 */
#include "Platform/SQLite.hpp"

#include "Platform/Log.hpp"

#include <sqlite3.h>

#include <cctype>

namespace velmora {

Result<std::unique_ptr<SQLiteDatabase>> SQLiteDatabase::open(const std::filesystem::path& file, Mode mode,
                                                             std::chrono::milliseconds busyTimeout) {
    sqlite3* db = nullptr;
    // ReadOnly and Immutable open read-only, ReadWrite opens only an existing file, and
    // ReadWriteCreate may also create the file.
    int flags = mode == Mode::ReadOnly || mode == Mode::Immutable ? SQLITE_OPEN_READONLY
                : mode == Mode::ReadWrite                         ? SQLITE_OPEN_READWRITE
                                          : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::string name = file.string();
    if (mode == Mode::Immutable) {
        // A URI, so every character that means something in one is escaped.
        std::string uri = "file:";
        // Each byte other than letters, digits and "/.-_~" becomes '%' plus two uppercase hex
        // digits. For example, "/tmp/a b.db" becomes "file:/tmp/a%20b.db?immutable=1". Non-ASCII
        // UTF-8 is escaped byte by byte.
        for (unsigned char c : name) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
                uri += static_cast<char>(c);
            } else {
                static const char* hex = "0123456789ABCDEF";
                uri += '%';
                uri += hex[c >> 4];
                uri += hex[c & 15];
            }
        }
        name = uri + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    // A connection is used by one context on that context's own thread, never by two threads at
    // once: SQLite's per-call locking would only cost time on every step and column read.
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. Its message is used and the
        // handle closed. Without a handle, the generic text for the result code is used.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return Error("cannot open the database: " + message, file.string());
    }
    // Extended result codes make failing calls report the specific cause rather than only the
    // primary code.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));
    return std::unique_ptr<SQLiteDatabase>(new SQLiteDatabase(db, file));
}

// If statements are still unfinalised, close_v2 defers the close until the last of them is
// finalised.
SQLiteDatabase::~SQLiteDatabase() { sqlite3_close_v2(db_); }

Error SQLiteDatabase::lastError(std::string_view what) const {
    return Error(std::string(what) + ": " + sqlite3_errmsg(db_), file_.string());
}

// sqlite3_exec runs every statement in the text in turn. Its own message is preferred, and the SQL
// quoted in the Error is cut to 120 characters.
Status SQLiteDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return Error(text + " (in " + sql.substr(0, 120) + ")", file_.string());
    }
    return {};
}

void SQLiteDatabase::rollBackAfter(const std::string& cause) {
    // A full disk or an I/O error makes SQLite roll the transaction back by itself.
    if (sqlite3_get_autocommit(db_)) return;
    if (auto s = exec("ROLLBACK"); !s)
        Log::error("cannot roll back after \"{}\": {}", cause, s.error().describe());
}

// Only the first row is read. The statement is finalised when the function returns, and a NULL
// first column also yields an absent value.
Result<std::optional<std::int64_t>> SQLiteDatabase::queryInteger(const std::string& sql) {
    auto statement = SQLiteStatement::prepare(*this, sql);
    if (!statement) return statement.error();
    auto row = (*statement)->step();
    if (!row) return row.error();
    if (!*row || (*statement)->isNull(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*statement)->integerColumn(0));
}

Result<std::optional<std::string>> SQLiteDatabase::queryText(const std::string& sql) {
    auto statement = SQLiteStatement::prepare(*this, sql);
    if (!statement) return statement.error();
    auto row = (*statement)->step();
    if (!row) return row.error();
    if (!*row || (*statement)->isNull(0)) return std::optional<std::string>();
    return std::optional<std::string>((*statement)->textColumn(0));
}

// A failure partway through discards the rows already read and returns only the Error.
Result<std::vector<std::string>> SQLiteDatabase::queryTexts(const std::string& sql) {
    auto statement = SQLiteStatement::prepare(*this, sql);
    if (!statement) return statement.error();
    std::vector<std::string> rows;
    while (true) {
        auto row = (*statement)->step();
        if (!row) return row.error();
        if (!*row) return rows;
        rows.push_back((*statement)->textColumn(0));
    }
}

// Rows changed by the connection's most recent INSERT, UPDATE or DELETE.
std::int64_t SQLiteDatabase::changes() const { return sqlite3_changes64(db_); }

Result<std::unique_ptr<SQLiteStatement>> SQLiteStatement::prepare(SQLiteDatabase& db,
                                                                  const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so the text needs no terminator. Since no tail pointer is asked for,
    // only the first statement in `sql` is prepared.
    if (sqlite3_prepare_v3(db.handle(), sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK)
        return db.lastError("cannot prepare " + sql.substr(0, 120));
    return std::unique_ptr<SQLiteStatement>(new SQLiteStatement(db, statement, sql));
}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(statement_); }

Status SQLiteStatement::bind(int index, const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        return bindNull(index);
    case Value::Type::Bool:
        return bindInteger(index, *value.ifBool() ? 1 : 0);
    case Value::Type::Integer:
        return bindInteger(index, *value.ifInteger());
    case Value::Type::Double:
        return bindDouble(index, *value.ifDouble());
    case Value::Type::Date:
        return bindDouble(index, value.ifDate()->timeIntervalSince1970());
    case Value::Type::String:
        return bindText(index, *value.ifString());
    case Value::Type::Data: {
        const auto& data = *value.ifData();
        // A zero-length blob is still a value, not NULL.
        static const std::uint8_t kEmpty = 0;
        // SQLite binds NULL when the pointer is null, which an empty vector's data() may be, hence
        // the static byte. SQLITE_TRANSIENT makes SQLite copy the bytes, so the Value need not
        // outlive the call.
        if (sqlite3_bind_blob64(statement_, index, data.empty() ? &kEmpty : data.data(), data.size(),
                                SQLITE_TRANSIENT) != SQLITE_OK)
            return db_.lastError("cannot bind");
        return {};
    }
    case Value::Type::Array:
    case Value::Type::Dictionary:
        break;
    }
    // Arrays and dictionaries end up here. The Error names the file but has no line or offset.
    return Error("a list or dictionary cannot be stored in a column", db_.file().string());
}

Status SQLiteStatement::bindInteger(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return db_.lastError("cannot bind");
    return {};
}

Status SQLiteStatement::bindDouble(int index, double value) {
    if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) return db_.lastError("cannot bind");
    return {};
}

Status SQLiteStatement::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) return db_.lastError("cannot bind");
    return {};
}

Status SQLiteStatement::bindText(int index, std::string_view text) {
    // SQLite copies the text, so the view need only last for the call.
    if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return db_.lastError("cannot bind");
    return {};
}

// The Error is built before the reset so it carries the failing step's message. The reset leaves
// the statement ready to be stepped again.
Result<bool> SQLiteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Error error = db_.lastError("statement failed");
    sqlite3_reset(statement_);
    return error;
}

// Any rows produced are stepped over and discarded.
Status SQLiteStatement::run() {
    while (true) {
        auto row = step();
        if (!row) return row.error();
        if (!*row) return {};
    }
}

// Clearing the bindings makes every parameter NULL until it is bound again, so no value carries
// over from the previous use.
void SQLiteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int SQLiteStatement::columnCount() const { return sqlite3_column_count(statement_); }

bool SQLiteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
std::int64_t SQLiteStatement::integerColumn(int column) const {
    return sqlite3_column_int64(statement_, column);
}
double SQLiteStatement::doubleColumn(int column) const { return sqlite3_column_double(statement_, column); }

// NULL comes back as absent rather than 0.0.
std::optional<double> SQLiteStatement::optionalDouble(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

// The text is fetched before its byte count, so the size matches the converted text. Taking the
// size keeps embedded NUL bytes, and NULL yields empty text.
std::string SQLiteStatement::textColumn(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Value::Data SQLiteStatement::dataColumn(int column) const {
    // A NULL column, and also a zero-length blob, come back with a null pointer and yield empty
    // data.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (!bytes) return {};
    return Value::Data(bytes, bytes + size);
}

} // namespace velmora
