#pragma once

#include "Platform/Clock.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmora::server {

// At most `limit` attempts per key within a fixed window of `windowSeconds`, on the given clock.
// Keys are addresses or accounts ("ip:127.0.0.1", "account:a@b.c"). Thread-safe.
class RateLimiter {
  public:
    RateLimiter(std::shared_ptr<Clock> clock, int limit, double windowSeconds)
        : clock_(std::move(clock)), limit_(limit), windowSeconds_(windowSeconds) {}

    // Counts one attempt; absent when allowed, else the seconds until the window reopens (at least 1).
    std::optional<int> attempt(const std::string& key);

  private:
    struct Window {
        double startSeconds = 0;
        int count = 0;
    };
    std::shared_ptr<Clock> clock_;
    int limit_;
    double windowSeconds_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
};

} // namespace velmora::server
