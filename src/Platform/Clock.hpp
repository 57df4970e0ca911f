#pragma once

#include "Platform/Date.hpp"

#include <memory>
#include <mutex>

namespace velmora {

// The one source of the current time. Code never reads the system time directly, so that
// everything timer-driven can run on a ManualClock in tests.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    // True for clocks that only move when told to (tests): a RunLoop on such a clock never waits.
    virtual bool isManual() const { return false; }

    // The process-wide clock: a SystemClock unless a test or the program installed another.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
  public:
    Date now() const override;
};

// A clock that stands still until set or advanced. Thread-safe.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(Date start = Date::fromTimeIntervalSince1970(1700000000.0)) : now_(start) {}
    Date now() const override;
    bool isManual() const override { return true; }
    void set(Date date);
    void advance(double seconds);

  private:
    mutable std::mutex mutex_;
    Date now_;
};

} // namespace velmora
