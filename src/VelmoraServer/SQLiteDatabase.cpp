#include "VelmoraServer/SQLiteDatabase.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::server {
namespace {

// A failure inside a transaction ends it: the session's calls throw, the transaction rolls back.
template <typename T> T orThrow(Result<T> result) {
    if (!result) throw DatabaseFailure(result.error().message);
    return std::move(*result);
}

void orThrow(const Status& status) {
    if (!status) throw DatabaseFailure(status.error().message);
}

class SQLiteSession final : public DatabaseSession {
  public:
    explicit SQLiteSession(velmora::SQLiteDatabase& db) : db_(db) {}

    SqlRows query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        auto statement = orThrow(SQLiteStatement::prepare(db_, sql));
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            orThrow(parameters[i] ? statement->bindText(index, *parameters[i]) : statement->bindNull(index));
        }
        SqlRows rows;
        const int columns = statement->columnCount();
        while (orThrow(statement->step())) {
            SqlRow row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
                if (!statement->isNull(c)) row[static_cast<std::size_t>(c)] = statement->textColumn(c);
            rows.push_back(std::move(row));
        }
        return rows;
    }

  private:
    velmora::SQLiteDatabase& db_;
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
    auto db = velmora::SQLiteDatabase::open(file, velmora::SQLiteDatabase::Mode::ReadWriteCreate,
                                            std::chrono::milliseconds(5000));
    if (!db) return db.error();
    // WAL with NORMAL sync: a commit is durable against a crash of the server, and a power cut
    // loses at most the last moments of positions, which the devices resend anyway.
    if (auto s = (*db)->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
        !s)
        return Error("cannot set up the database: " + s.error().message, file.string());
    return std::unique_ptr<Database>(new SQLiteDatabase(std::move(*db)));
}

SQLiteDatabase::~SQLiteDatabase() = default;

Status SQLiteDatabase::transaction(const std::function<void(DatabaseSession&)>& work) {
    // One connection serves every request thread, one transaction at a time.
    std::lock_guard lock(mutex_);
    if (auto s = db_->exec("BEGIN IMMEDIATE"); !s) return s;
    SQLiteSession session(*db_);
    try {
        work(session);
    } catch (const DatabaseFailure& failure) {
        db_->rollBackAfter(failure.what());
        return Error(failure.what(), db_->file().string());
    } catch (...) {
        db_->rollBackAfter("an exception");
        throw;
    }
    if (auto s = db_->exec("COMMIT"); !s) {
        db_->rollBackAfter(s.error().message);
        return s;
    }
    return Status::success();
}

} // namespace velmora::server
