#pragma once

#include "Platform/Clock.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::server {

// Counts attempts per key (an address, an account) within windows of time.
class AttemptLimiter {
  public:
    virtual ~AttemptLimiter() = default;
    // Counts one attempt; absent when allowed, else the seconds until the window reopens (at least 1).
    virtual std::optional<int> attempt(std::string_view key) = 0;
};

// Keys seen lately.
class KnownKeys {
  public:
    virtual ~KnownKeys() = default;
    virtual void remember(std::string_view key) = 0;
    virtual bool contains(std::string_view key) = 0;
};

// At most `limit` attempts per key within a fixed window of `windowSeconds`, on the given clock.
// Keys are addresses or accounts ("ip:127.0.0.1", "account:a@b.c"); what is kept is a hash of
// fixed size, whatever the key's length. Windows are forgotten once closed, and at most
// `maxKeys` are kept (the oldest go first), so a flood of keys cannot grow the memory. Thread-safe.
// One process's count: instances that share a database count in it (DatabaseRateLimiter).
class RateLimiter final : public AttemptLimiter {
  public:
    RateLimiter(std::shared_ptr<Clock> clock, int limit, double windowSeconds, std::size_t maxKeys = 50000)
        : clock_(std::move(clock)), limit_(limit), windowSeconds_(windowSeconds), maxKeys_(maxKeys) {}

    std::optional<int> attempt(std::string_view key) override;
    // Whether the key's window is full, without counting an attempt.
    bool blocked(std::string_view key);
    std::size_t size() const;

  private:
    struct Window {
        double startSeconds = 0;
        int count = 0;
    };
    void pruneLocked(double now);

    std::shared_ptr<Clock> clock_;
    int limit_;
    double windowSeconds_;
    std::size_t maxKeys_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
    // Windows in the order they opened: the front closes first.
    std::deque<std::pair<double, std::string>> opened_;
};

// Keys (client address, account) under which a sign-in succeeded lately, kept as hashes for
// `keepSeconds`, at most `maxKeys`. Thread-safe.
class RecentKeys final : public KnownKeys {
  public:
    RecentKeys(std::shared_ptr<Clock> clock, double keepSeconds, std::size_t maxKeys = 100000)
        : clock_(std::move(clock)), keepSeconds_(keepSeconds), maxKeys_(maxKeys) {}
    void remember(std::string_view key) override;
    bool contains(std::string_view key) override;

  private:
    void pruneLocked(double now);
    std::shared_ptr<Clock> clock_;
    double keepSeconds_;
    std::size_t maxKeys_;
    std::mutex mutex_;
    std::unordered_map<std::string, double> seen_;
    std::deque<std::pair<double, std::string>> order_;
};

// The fixed-size form a limiter keeps of a key.
std::string limiterKey(std::string_view key);

} // namespace velmora::server
