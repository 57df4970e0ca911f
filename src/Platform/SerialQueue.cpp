/*
 * Runs tasks one at a time in the order they were added. In Thread mode `async` appends under
 * `mutex_` and wakes `work`, which pops each task and runs it outside the lock; in Inline mode the
 * first `async` caller drains the deque itself. A thread-local pointer records which queue's task
 * the current thread is running, so `sync` and `waitUntilIdle` called from inside a task run at
 * once or return instead of waiting on themselves. `changed_` is signalled after each task and on
 * stop, for `waitUntilIdle`, `sync` and the destructor.
 */
#include "Platform/SerialQueue.hpp"

#include <atomic>

namespace velmora {

namespace {
std::atomic<SerialQueue::Mode> gDefaultMode{SerialQueue::Mode::Thread};
// The queue whose task this thread is running, or null. The worker sets it once for its whole
// life; inline runs save and restore it so nested queues unwind correctly.
thread_local const SerialQueue* tCurrentQueue = nullptr;
} // namespace

SerialQueue::Mode SerialQueue::defaultMode() { return gDefaultMode.load(); }
void SerialQueue::setDefaultMode(Mode mode) { gDefaultMode.store(mode); }

SerialQueue::SerialQueue(std::string name, Mode mode) : name_(std::move(name)), mode_(mode) {
    if (mode_ == Mode::Thread) worker_ = std::thread([this] { work(); });
}

SerialQueue::~SerialQueue() {
    if (mode_ == Mode::Thread) {
        {
            std::lock_guard lock(mutex_);
            // `work` returns only once the deque is empty, so tasks queued before destruction
            // still run before `join` returns.
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == this; }

void SerialQueue::async(Task task) {
    if (mode_ == Mode::Inline) {
        // Tasks added while an inline task runs wait for it, keeping the queue serial.
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        // A nested or concurrent `async` during a drain only appends; the drain loop below picks
        // the task up.
        if (running_) return;
        running_ = true;
        while (!tasks_.empty()) {
            Task next = std::move(tasks_.front());
            tasks_.pop_front();
            // Unlocked while the task runs so that the task may call `async` on this same queue
            // without deadlocking.
            lock.unlock();
            const SerialQueue* previous = tCurrentQueue;
            tCurrentQueue = this;
            next();
            tCurrentQueue = previous;
            lock.lock();
        }
        running_ = false;
        changed_.notify_all();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // These locals stay alive for the task because `sync` blocks below until the task has set
    // `done`.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    async([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

void SerialQueue::waitUntilIdle() {
    // From the queue's own thread the running task is itself unfinished work, so waiting would
    // never end.
    if (isCurrent()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.empty() && !running_; });
}

void SerialQueue::work() {
    tCurrentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return; // stopping, and the queue is drained
        Task next = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        lock.unlock();
        next();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

} // namespace velmora
