#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora {

// Lets a thread that drives a run loop on a clock that stands still (a replay) wait in real time
// for work that other threads post to it: they ring after posting, the waiter wakes up.
class Doorbell {
  public:
    void ring() {
        {
            std::lock_guard lock(mutex_);
            ++rings_;
        }
        rung_.notify_all();
    }
    // Rings so far; pass it to waitAfter so that a ring in between is not missed.
    std::uint64_t rings() const {
        std::lock_guard lock(mutex_);
        return rings_;
    }
    // Waits until a ring after `seen`, or `wallSeconds` of real time; true when it rang.
    bool waitAfter(std::uint64_t seen, double wallSeconds) {
        std::unique_lock lock(mutex_);
        return rung_.wait_for(lock, std::chrono::duration<double>(wallSeconds > 0 ? wallSeconds : 0.0),
                              [&] { return rings_ != seen; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable rung_;
    std::uint64_t rings_ = 0;
};

} // namespace velmora
