/*
 * Holds a fixed-window attempt counter and a set of recently seen keys, each keyed by a hash and
 * guarded by a mutex. Each keeps a map for lookups and a deque ordered by time. Its pruneLocked
 * pops the deque's front while that entry is older than the window, or while the map holds more
 * than maxKeys entries. It erases the map entry only when the timestamps match, because a key that
 * was reopened later has a newer entry further back in the deque.
 */
#include "VelmoraServer/RateLimiter.hpp"

#include "VelmoraServer/Secrets.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::server {

std::string limiterKey(std::string_view key) { return Secrets::hashToken(key); }

void RateLimiter::pruneLocked(double now) {
    while (!opened_.empty() &&
           (now - opened_.front().first >= windowSeconds_ || windows_.size() > maxKeys_)) {
        const auto& [start, key] = opened_.front();
        const auto it = windows_.find(key);
        // A window reopened later has a later entry of its own further back.
        if (it != windows_.end() && it->second.startSeconds == start) windows_.erase(it);
        opened_.pop_front();
    }
}

std::optional<int> RateLimiter::attempt(std::string_view key) {
    const std::string hashed = limiterKey(key);
    const double now = clock_->now().timeIntervalSince1970();
    std::lock_guard lock(mutex_);
    pruneLocked(now);
    auto& window = windows_[hashed];
    // A count of 0 marks an entry that operator[] has just made. With a 60 s window started at
    // 100, an attempt at 170 gives 70 >= 60, so a new window opens.
    if (window.count == 0 || now - window.startSeconds >= windowSeconds_) {
        window.startSeconds = now;
        window.count = 0;
        opened_.emplace_back(now, hashed);
    }
    if (window.count >= limit_) {
        // With limit 5, a window of 60 started at 100, and now at 130.4, the wait is 29.6, which
        // rounds up to 30 seconds.
        const double wait = window.startSeconds + windowSeconds_ - now;
        return std::max(1, static_cast<int>(std::ceil(wait)));
    }
    ++window.count;
    // The key may have been added just now; pruning again keeps the map within maxKeys before the
    // lock is released.
    if (windows_.size() > maxKeys_) pruneLocked(now);
    return std::nullopt;
}

bool RateLimiter::blocked(std::string_view key) {
    const std::string hashed = limiterKey(key);
    const double now = clock_->now().timeIntervalSince1970();
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(hashed);
    // This check neither prunes nor inserts, so asking about an unknown key leaves the map
    // unchanged.
    return it != windows_.end() && now - it->second.startSeconds < windowSeconds_ &&
           it->second.count >= limit_;
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

void RecentKeys::pruneLocked(double now) {
    while (!order_.empty() && (now - order_.front().first >= keepSeconds_ || seen_.size() > maxKeys_)) {
        const auto it = seen_.find(order_.front().second);
        // Remembering a key again adds a second deque entry for it. Only the entry that matches
        // the latest timestamp removes it from the map.
        if (it != seen_.end() && it->second == order_.front().first) seen_.erase(it);
        order_.pop_front();
    }
}

void RecentKeys::remember(std::string_view key) {
    const std::string hashed = limiterKey(key);
    const double now = clock_->now().timeIntervalSince1970();
    std::lock_guard lock(mutex_);
    seen_[hashed] = now;
    order_.emplace_back(now, hashed);
    pruneLocked(now);
}

bool RecentKeys::contains(std::string_view key) {
    const std::string hashed = limiterKey(key);
    const double now = clock_->now().timeIntervalSince1970();
    std::lock_guard lock(mutex_);
    pruneLocked(now);
    return seen_.count(hashed) > 0;
}

} // namespace velmora::server
