/*
 * Runs the RunLoop's time-ordered queue. Every piece of work, whether posted, delayed or a timer,
 * becomes a Timer held in a set of Entries ordered by due date and then by scheduling sequence, so
 * entries due at the same time run in the order they were scheduled. The drivers (advance,
 * runUntilIdle, runUntil) take one due entry at a time under the mutex and fire it with the mutex
 * released, so an action may schedule more work. fire() reschedules a repeating timer after its
 * action runs.
 */
#include "Platform/RunLoop.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace velmora {

namespace {
std::mutex gMainMutex;
// The default main loop is created on first use, on the shared clock. setMain replaces it, and
// gMainMutex guards both reading and replacing the pointer.
std::shared_ptr<RunLoop>& mainSlot() {
    static std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(Clock::shared());
    return loop;
}
} // namespace

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

std::shared_ptr<RunLoop> RunLoop::main() {
    std::lock_guard lock(gMainMutex);
    return mainSlot();
}

void RunLoop::setMain(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(gMainMutex);
    mainSlot() = std::move(loop);
}

void RunLoop::schedule(Date due, std::shared_ptr<Timer> timer) {
    {
        std::lock_guard lock(mutex_);
        entries_.insert(Entry{due, nextSequence_++, std::move(timer)});
    }
    wake_.notify_all();
}

void RunLoop::post(Task task) {
    // A one-shot timer due now. It is not returned, so a posted task cannot be cancelled.
    auto timer = std::shared_ptr<Timer>(new Timer(0.0, false, [t = std::move(task)](Timer&) { t(); }));
    schedule(clock_->now(), std::move(timer));
}

std::shared_ptr<Timer> RunLoop::postAfter(double seconds, Task task) {
    auto timer = std::shared_ptr<Timer>(new Timer(seconds, false, [t = std::move(task)](Timer&) { t(); }));
    schedule(clock_->now().dateByAddingTimeInterval(seconds), timer);
    return timer;
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(double intervalSeconds, bool repeats,
                                              std::function<void(Timer&)> action) {
    auto timer = std::shared_ptr<Timer>(new Timer(intervalSeconds, repeats, std::move(action)));
    schedule(clock_->now().dateByAddingTimeInterval(intervalSeconds), timer);
    return timer;
}

// Timers that were invalidated are erased only once they reach the front. pendingCount skips the
// ones still waiting further back.
bool RunLoop::takeDue(Date limit, Entry& out) {
    std::lock_guard lock(mutex_);
    while (!entries_.empty()) {
        auto first = entries_.begin();
        if (!first->timer->isValid()) {
            entries_.erase(first);
            continue;
        }
        if (first->due > limit) return false;
        out = *first;
        entries_.erase(first);
        return true;
    }
    return false;
}

void RunLoop::fire(const Entry& entry) {
    Timer& timer = *entry.timer;
    if (!timer.isValid()) return;
    // Invalidating before the action runs means a one-shot timer already reads as invalid inside
    // its own action and can never fire again.
    if (!timer.repeats_) timer.invalidate();
    timer.action_(timer);
    if (timer.repeats_ && timer.isValid()) {
        // The next firing keeps the timer's own cadence; firings missed while the loop was
        // busy are skipped rather than run in a burst.
        const double interval = timer.intervalSeconds_ > 0 ? timer.intervalSeconds_ : 1e-3;
        // A zero or negative interval becomes one millisecond, so the timer is never rescheduled
        // at the due time that just fired.
        Date next = entry.due.dateByAddingTimeInterval(interval);
        const Date now = clock_->now();
        if (next < now) {
            const double behind = now.timeIntervalSinceDate(next);
            // Jumps to the first slot after now. For example, with interval 2, due 10 and now 17:
            // next is 12, behind is 5, ceil(2.5) is 3, and next becomes 12 + 6 = 18.
            next = next.dateByAddingTimeInterval(std::ceil(behind / interval) * interval);
        }
        schedule(next, entry.timer);
    }
}

void RunLoop::advance(double seconds) {
    auto manual = std::dynamic_pointer_cast<ManualClock>(clock_);
    if (!manual) throw std::logic_error("RunLoop::advance needs a ManualClock");
    const Date target = manual->now().dateByAddingTimeInterval(seconds);
    Entry entry;
    while (takeDue(target, entry)) {
        // The clock moves to each entry's due time before it fires, but never backwards for an
        // entry that was already overdue. After the last entry it moves to the target.
        if (entry.due > manual->now()) manual->set(entry.due);
        fire(entry);
    }
    if (target > manual->now()) manual->set(target);
}

void RunLoop::runUntilIdle() {
    Entry entry;
    // Reads the clock again on every pass, so on a real clock, work that falls due during the loop
    // runs as well.
    while (takeDue(clock_->now(), entry))
        fire(entry);
}

void RunLoop::run() {
    runUntil([] { return false; });
}

void RunLoop::runUntil(const std::function<bool()>& done) {
    {
        std::lock_guard lock(mutex_);
        // A stop() made before this call is cleared, so only a stop during the run ends it.
        stopped_ = false;
    }
    while (!done()) {
        Entry entry;
        if (takeDue(clock_->now(), entry)) {
            fire(entry);
            continue;
        }
        std::unique_lock lock(mutex_);
        if (stopped_) break;
        if (clock_->isManual()) break; // nothing more can fall due without advance()
        if (entries_.empty()) {
            wake_.wait(lock);
        } else {
            const double wait = entries_.begin()->due.timeIntervalSinceDate(clock_->now());
            // Sleeps until the earliest due time, for at most an hour. schedule() and stop()
            // notify wake_, so new work or a stop ends the wait early, and the loop then checks
            // done() again.
            if (wait > 0) wake_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)));
        }
        if (stopped_) break;
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

// Counts only timers that are still valid, so cancelled entries not yet erased are left out.
std::size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& e : entries_)
        count += e.timer->isValid() ? 1 : 0;
    return count;
}

} // namespace velmora
