#include "VelmoraServer/SQLiteDatabase.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace velmora::server {
namespace {

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) !=
            SQLITE_OK)
            throw DatabaseFailure(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

class SQLiteSession final : public DatabaseSession {
  public:
    explicit SQLiteSession(sqlite3* db) : db_(db) {}

    SqlRows query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        Statement statement(db_, sql);
        sqlite3_stmt* s = statement.get();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            const int rc = parameters[i]
                               ? sqlite3_bind_text(s, index, parameters[i]->data(),
                                                   static_cast<int>(parameters[i]->size()), SQLITE_TRANSIENT)
                               : sqlite3_bind_null(s, index);
            if (rc != SQLITE_OK) throw DatabaseFailure(std::string("bind: ") + sqlite3_errmsg(db_));
        }
        SqlRows rows;
        const int columns = sqlite3_column_count(s);
        for (;;) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw DatabaseFailure(std::string("step: ") + sqlite3_errmsg(db_));
            SqlRow row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(s, c) == SQLITE_NULL) continue;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                row[static_cast<std::size_t>(c)] =
                    std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

  private:
    sqlite3* db_;
};

} // namespace

Result<std::unique_ptr<Database>> SQLiteDatabase::open(const std::filesystem::path& file) {
    // Password hashes, addresses and positions: the file is the server's alone, whatever the
    // umask. The journal files take the database file's mode.
    if (file != ":memory:") {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::chmod((file.string() + suffix).c_str(), 0600);
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error error(std::string("cannot open the database: ") + (db ? sqlite3_errmsg(db) : "out of memory"),
                    file.string());
        sqlite3_close(db);
        return error;
    }
    sqlite3_busy_timeout(db, 5000);
    // WAL with NORMAL sync: a commit is durable against a crash of the server, and a power cut
    // loses at most the last moments of positions, which the devices resend anyway.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
            Error error(std::string("cannot set up the database: ") + sqlite3_errmsg(db), file.string());
            sqlite3_close(db);
            return error;
        }
    }
    return std::unique_ptr<Database>(new SQLiteDatabase(db, file));
}

SQLiteDatabase::~SQLiteDatabase() { sqlite3_close(db_); }

Status SQLiteDatabase::transaction(const std::function<void(DatabaseSession&)>& work) {
    std::lock_guard lock(mutex_);
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Error(std::string("begin: ") + sqlite3_errmsg(db_), file_.string());
    SQLiteSession session(db_);
    try {
        work(session);
    } catch (const DatabaseFailure& failure) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return Error(failure.what(), file_.string());
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Error error(std::string("commit: ") + sqlite3_errmsg(db_), file_.string());
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }
    return Status::success();
}

} // namespace velmora::server
