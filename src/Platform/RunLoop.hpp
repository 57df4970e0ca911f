#pragma once

#include "Platform/Clock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace velmora {

class RunLoop;

// A one-shot or repeating timer scheduled on a RunLoop. Invalidating it (from any thread) stops
// all further firings; a timer that was never repeating invalidates itself after firing.
class Timer {
  public:
    void invalidate() { valid_ = false; }
    bool isValid() const { return valid_; }
    double interval() const { return intervalSeconds_; }
    bool repeats() const { return repeats_; }

  private:
    friend class RunLoop;
    Timer(double intervalSeconds, bool repeats, std::function<void(Timer&)> action)
        : intervalSeconds_(intervalSeconds), repeats_(repeats), action_(std::move(action)) {}
    double intervalSeconds_;
    bool repeats_;
    std::function<void(Timer&)> action_;
    std::atomic<bool> valid_{true};
};

// The main thread's queue of work: posted tasks, delayed tasks and timers, run in time order.
// `post` and the scheduling calls may be made from any thread; the work runs on the thread that
// drives the loop (`run`, `runUntilIdle` or, on a ManualClock, `advance`).
class RunLoop {
  public:
    using Task = std::function<void()>;

    explicit RunLoop(std::shared_ptr<Clock> clock);

    // The process-wide main loop. Tests install their own loop on a ManualClock.
    static std::shared_ptr<RunLoop> main();
    static void setMain(std::shared_ptr<RunLoop> loop);

    const std::shared_ptr<Clock>& clock() const { return clock_; }

    void post(Task task);
    // Runs `task` once, `seconds` from now; invalidate the returned timer to cancel it.
    std::shared_ptr<Timer> postAfter(double seconds, Task task);
    // A timer firing every `intervalSeconds` (first firing one interval from now) or once.
    std::shared_ptr<Timer> scheduleTimer(double intervalSeconds, bool repeats,
                                         std::function<void(Timer&)> action);

    // Manual clock only: moves the clock forward by `seconds`, firing every task and timer that
    // falls due on the way in time order, with the clock set to each one's due time as it runs.
    void advance(double seconds);
    // Runs everything already due without waiting (posted tasks included).
    void runUntilIdle();
    // Real clock: runs work as it falls due until `stop()` or until `done()` turns true.
    void run();
    void runUntil(const std::function<bool()>& done);
    void stop();

    std::size_t pendingCount() const;

  private:
    struct Entry {
        Date due;
        std::uint64_t sequence;
        std::shared_ptr<Timer> timer;
        bool operator<(const Entry& other) const {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };
    void schedule(Date due, std::shared_ptr<Timer> timer);
    // Takes the earliest entry due at or before `limit`, if any.
    bool takeDue(Date limit, Entry& out);
    void fire(const Entry& entry);

    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::set<Entry> entries_;
    std::uint64_t nextSequence_ = 0;
    bool stopped_ = false;
};

} // namespace velmora
