#pragma once

#include "VelmoraServer/Database.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace velmora::server {

// The engine for installations that outgrow one machine: a PostgreSQL server reached through a
// small pool of connections, one transaction per connection at a time. A connection the server
// closed (a restart) is opened anew before its next transaction; one that breaks during a
// transaction fails it with an Error.
class PostgresDatabase final : public Database {
  public:
    static constexpr std::size_t kPoolSize = 8;

    static Result<std::unique_ptr<Database>> open(const std::string& url);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    Engine engine() const override { return Engine::PostgreSQL; }
    Status transaction(const std::function<void(DatabaseSession&)>& work) override;
    Status read(const std::function<void(DatabaseSession&)>& work) override;

  private:
    struct Connections;
    PostgresDatabase();
    // One piece of work on a pooled connection, inside a `Transaction` (pqxx::work, or
    // pqxx::nontransaction for a lone read).
    template <class Transaction> Status run(const std::function<void(DatabaseSession&)>& work);
    std::unique_ptr<Connections> connections_;
    std::mutex mutex_;
    std::condition_variable available_;
};

} // namespace velmora::server
