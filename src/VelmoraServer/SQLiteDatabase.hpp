#pragma once

#include "Platform/SQLite.hpp"
#include "VelmoraServer/Database.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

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
    explicit SQLiteDatabase(std::unique_ptr<velmora::SQLiteDatabase> db) : db_(std::move(db)) {}
    std::unique_ptr<velmora::SQLiteDatabase> db_;
    std::mutex mutex_;
};

} // namespace velmora::server
