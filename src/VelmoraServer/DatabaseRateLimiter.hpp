#pragma once

#include "VelmoraServer/Database.hpp"
#include "VelmoraServer/RateLimiter.hpp"

#include <atomic>

namespace velmora::server {

// The limits of RateLimiter counted in the database, so that instances sharing it count one
// attempt once whichever instance takes it: a window per key in the table "rate_limits", opened
// and counted by one statement, so concurrent attempts on several instances neither lose a count
// nor pass the limit. Keys are kept as limiterKey() hashes under `kind`. Closed windows go, and
// beyond `maxKeys` the oldest, every minute or thousand attempts, so a flood of addresses cannot
// grow the table without bound. When the database fails, the instance counts in memory until it
// answers again (and logs): a limit never turns into no limit.
class DatabaseRateLimiter final : public AttemptLimiter {
  public:
    DatabaseRateLimiter(Database& database, std::shared_ptr<Clock> clock, std::string kind, int limit,
                        double windowSeconds, std::size_t maxKeys = 50000);
    std::optional<int> attempt(std::string_view key) override;
    // Windows kept for this kind.
    std::size_t size();

  private:
    void pruneIfDue(std::int64_t nowMs);

    Database& database_;
    std::shared_ptr<Clock> clock_;
    std::string kind_;
    int limit_;
    double windowSeconds_;
    std::size_t maxKeys_;
    RateLimiter fallback_;
    std::atomic<std::int64_t> prunedMs_{0};
    std::atomic<int> sincePrune_{0};
};

// RecentKeys in the table "known_keys", with the same bounds and the same fallback.
class DatabaseRecentKeys final : public KnownKeys {
  public:
    DatabaseRecentKeys(Database& database, std::shared_ptr<Clock> clock, double keepSeconds,
                       std::size_t maxKeys = 100000);
    void remember(std::string_view key) override;
    bool contains(std::string_view key) override;

  private:
    void pruneIfDue(std::int64_t nowMs);

    Database& database_;
    std::shared_ptr<Clock> clock_;
    double keepSeconds_;
    std::size_t maxKeys_;
    RecentKeys fallback_;
    std::atomic<std::int64_t> prunedMs_{0};
    std::atomic<int> sincePrune_{0};
};

} // namespace velmora::server
