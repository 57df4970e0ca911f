#include "VelmoraServer/RateLimiter.hpp"

#include <cmath>

namespace velmora::server {

std::optional<int> RateLimiter::attempt(const std::string& key) {
    const double now = clock_->now().timeIntervalSince1970();
    std::lock_guard lock(mutex_);
    // Forget closed windows now and then, so that a flood of addresses cannot grow the map forever.
    if (windows_.size() > 100000)
        std::erase_if(windows_,
                      [&](const auto& entry) { return now - entry.second.startSeconds >= windowSeconds_; });
    auto& window = windows_[key];
    if (window.count == 0 || now - window.startSeconds >= windowSeconds_) {
        window.startSeconds = now;
        window.count = 0;
    }
    if (window.count >= limit_) {
        const double wait = window.startSeconds + windowSeconds_ - now;
        return std::max(1, static_cast<int>(std::ceil(wait)));
    }
    ++window.count;
    return std::nullopt;
}

} // namespace velmora::server
