/*
 * Keeps the process-wide clock in a function-local static, made as a SystemClock on first use, and
 * guards both reading and replacing it with one mutex so callers always get a whole shared_ptr.
 * ManualClock locks its own mutex on every read, set and advance, so tests may move it from any
 * thread.
 */
#include "Platform/Clock.hpp"

#include <chrono>

namespace velmora {

namespace {
std::mutex gSharedMutex;
std::shared_ptr<Clock>& sharedSlot() {
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
} // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(gSharedMutex);
    return sharedSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gSharedMutex);
    sharedSlot() = std::move(clock);
}

Date SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // The duration is converted to double seconds, which keeps the fraction of the second.
    return Date::fromTimeIntervalSince1970(std::chrono::duration<double>(since).count());
}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(Date date) {
    std::lock_guard lock(mutex_);
    now_ = date;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ = now_.dateByAddingTimeInterval(seconds);
}

} // namespace velmora
