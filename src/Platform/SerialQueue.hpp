#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

// A named queue that runs its tasks one at a time, in the order they were added.
// In `Thread` mode a worker thread of its own runs them; in `Inline` mode (tests) `async` runs
// the task at once on the caller's thread, so work on "serialServerQueue" and friends can be
// followed step by step. The destructor finishes the queued work before it returns.
class SerialQueue {
  public:
    using Task = std::function<void()>;
    enum class Mode { Thread, Inline };

    explicit SerialQueue(std::string name, Mode mode = defaultMode());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // The mode new queues get when none is given; tests set Inline.
    static Mode defaultMode();
    static void setDefaultMode(Mode mode);

    const std::string& name() const { return name_; }
    Mode mode() const { return mode_; }

    void async(Task task);
    // Runs `task` on the queue and waits for it. Called from the queue's own thread, it runs at
    // once instead of deadlocking.
    void sync(const Task& task);
    // Waits until every task added so far has run.
    void waitUntilIdle();
    bool isCurrent() const;

  private:
    void work();

    std::string name_;
    Mode mode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace velmora
