#pragma once

#include "VelmoraServer/Database.hpp"

#include <filesystem>
#include <mutex>

struct sqlite3;

namespace velmora::server {

// The default engine: one SQLite file in WAL mode. One connection serves every request, one
// transaction at a time: SQLite has a single writer anyway, and a second connection would only
// trade the mutex for busy retries.
class SQLiteDatabase final : public Database {
  public:
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
    ~SQLiteDatabase() override;
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    Engine engine() const override { return Engine::SQLite; }
    Status transaction(const std::function<void(DatabaseSession&)>& work) override;

  private:
    SQLiteDatabase(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
    sqlite3* db_;
    std::filesystem::path file_;
    std::mutex mutex_;
};

} // namespace velmora::server
