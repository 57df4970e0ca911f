#include "VelmoraServer/PostgresDatabase.hpp"

#include <fmt/format.h>
#include <pqxx/pqxx>

#include <functional>
#include <type_traits>

#include <optional>

namespace velmora::server {
namespace {

// "?" placeholders become "$1", "$2"... (the queries hold no "?" inside literals).
std::string numberedPlaceholders(const std::string& sql) {
    std::string result;
    result.reserve(sql.size() + 16);
    int n = 0;
    for (char c : sql) {
        if (c == '?')
            result += "$" + std::to_string(++n);
        else
            result += c;
    }
    return result;
}

class PostgresSession final : public DatabaseSession {
  public:
    explicit PostgresSession(pqxx::transaction_base& work) : work_(work) {}

    SqlRows query(const std::string& sql, const std::vector<SqlValue>& parameters) override {
        pqxx::result result;
        try {
            // Every statement is prepared once per connection and then only executed: the server
            // parses and plans each query once instead of at every request.
            const std::string name = fmt::format("v{:016x}", std::hash<std::string>{}(sql));
            work_.conn().prepare(name, numberedPlaceholders(sql));
            result = work_.exec_prepared(name, pqxx::prepare::make_dynamic_params(parameters));
        } catch (const pqxx::broken_connection&) {
            throw; // the pool's to handle: the connection is opened anew
        } catch (const pqxx::failure& e) {
            throw DatabaseFailure(e.what());
        }
        SqlRows rows;
        rows.reserve(result.size());
        for (const auto& r : result) {
            SqlRow row(r.size());
            for (pqxx::row::size_type c = 0; c < r.size(); ++c)
                if (!r[c].is_null()) row[static_cast<std::size_t>(c)] = r[c].c_str();
            rows.push_back(std::move(row));
        }
        return rows;
    }

  private:
    pqxx::transaction_base& work_;
};

} // namespace

struct PostgresDatabase::Connections {
    std::string url;
    std::vector<std::unique_ptr<pqxx::connection>> all;
    std::vector<std::size_t> idle;
};

PostgresDatabase::PostgresDatabase() : connections_(std::make_unique<Connections>()) {}

Result<std::unique_ptr<Database>> PostgresDatabase::open(const std::string& url) {
    std::unique_ptr<PostgresDatabase> database(new PostgresDatabase());
    database->connections_->url = url;
    try {
        for (std::size_t i = 0; i < kPoolSize; ++i) {
            database->connections_->all.push_back(std::make_unique<pqxx::connection>(url));
            database->connections_->idle.push_back(i);
        }
    } catch (const std::exception& e) {
        // The message of libpq names host and port but never the password of the URL.
        return Error(std::string("cannot connect to PostgreSQL: ") + e.what());
    }
    return std::unique_ptr<Database>(std::move(database));
}

PostgresDatabase::~PostgresDatabase() = default;

template <class Transaction> Status PostgresDatabase::run(const std::function<void(DatabaseSession&)>& work) {
    std::size_t slot = 0;
    {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return !connections_->idle.empty(); });
        slot = connections_->idle.back();
        connections_->idle.pop_back();
    }
    // Only this thread uses the slot until it goes back to idle.
    auto& owned = connections_->all[slot];
    Status status;
    try {
        // A connection the server closed (a restart) fails its BEGIN, before any work has run:
        // it is opened anew and begun once more, rather than failing the first request that
        // draws it after the restart. (libpqxx 6 does not reopen it by itself.) A lone read has
        // no BEGIN and finds out at its statement: being a read, it simply runs again.
        std::optional<Transaction> transaction;
        try {
            transaction.emplace(*owned);
        } catch (const pqxx::broken_connection&) {
            owned = std::make_unique<pqxx::connection>(connections_->url);
            transaction.emplace(*owned);
        }
        if constexpr (std::is_same_v<Transaction, pqxx::nontransaction>) {
            try {
                PostgresSession session(*transaction);
                work(session);
            } catch (const pqxx::broken_connection&) {
                transaction.reset();
                owned = std::make_unique<pqxx::connection>(connections_->url);
                transaction.emplace(*owned);
                PostgresSession session(*transaction);
                work(session);
            }
        } else {
            PostgresSession session(*transaction);
            work(session);
        }
        transaction->commit();
    } catch (const DatabaseFailure& failure) {
        status = Error(failure.what());
    } catch (const pqxx::failure& e) {
        status = Error(e.what());
    } catch (...) {
        std::lock_guard lock(mutex_);
        connections_->idle.push_back(slot);
        available_.notify_one();
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        connections_->idle.push_back(slot);
    }
    available_.notify_one();
    return status;
}

Status PostgresDatabase::transaction(const std::function<void(DatabaseSession&)>& work) {
    return run<pqxx::work>(work);
}

Status PostgresDatabase::read(const std::function<void(DatabaseSession&)>& work) {
    return run<pqxx::nontransaction>(work);
}

} // namespace velmora::server
