/*
 * Tests RunLoop scheduling against a ManualTime clock, which moves only when advance is called, so
 * firing order and timestamps are exact. The RunLoop tests check that repeating and one-shot
 * timers, delayed posts and immediate posts run in order of due time. They also check that
 * invalidated work never runs, and that work added during an advance runs in that advance if it is
 * already due. The SerialQueue tests check ordering in thread mode and the deferral of nested work
 * in inline mode.
 */
#include "Platform/RunLoop.hpp"
#include "Platform/SerialQueue.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// One entry per callback: its name and the clock's reading when it ran.
struct Firing {
    std::string what;
    double at; // seconds since the test's start
};

TEST(RunLoop, FiresTimersAndDelaysInTimeOrderOnAManualClock) {
    testing::ManualTime time;
    const Date start = time.clock().now();
    std::vector<Firing> firings;
    auto record = [&](std::string what) {
        firings.push_back({std::move(what), time.clock().now().timeIntervalSinceDate(start)});
    };

    // Within 35 s, the repeating 10 s timer fires at 10, 20 and 30 s; the one-shot 20 s timer
    // fires once.
    auto poll = time.loop().scheduleTimer(10.0, true, [&](Timer&) { record("poll"); });
    auto flush = time.loop().scheduleTimer(20.0, false, [&](Timer&) { record("flush"); });
    time.loop().postAfter(0.5, [&] { record("import"); });
    time.loop().postAfter(1.0, [&] { record("replay"); });
    // A plain post is due at once, so it runs first, at 0 s, ahead of every delayed item.
    time.loop().post([&] { record("posted"); });

    // Each callback sees the clock at its own due time, not at 35 s; the at values in the expected
    // list show this.
    time.advance(35.0);

    // At 20 s both are due; the flush was scheduled before the poll re-armed, so it goes first.
    const std::vector<std::pair<std::string, double>> expected = {
        {"posted", 0.0}, {"import", 0.5}, {"replay", 1.0}, {"poll", 10.0},
        {"flush", 20.0}, {"poll", 20.0},  {"poll", 30.0}};
    ASSERT_EQ(firings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(firings[i].what, expected[i].first);
        EXPECT_DOUBLE_EQ(firings[i].at, expected[i].second);
    }
    EXPECT_DOUBLE_EQ(time.clock().now().timeIntervalSinceDate(start), 35.0);
    // The repeating timer stays valid after firing; the one-shot is invalid once it has fired.
    EXPECT_TRUE(poll->isValid());
    EXPECT_FALSE(flush->isValid());
}

TEST(RunLoop, InvalidatedTimersAndCancelledDelaysNeverFire) {
    testing::ManualTime time;
    int polls = 0;
    int delayed = 0;
    auto poll = time.loop().scheduleTimer(10.0, true, [&](Timer& timer) {
        // Invalidating from inside the callback stops the repeats after the second firing, at 20
        // s.
        if (++polls == 2) timer.invalidate();
    });
    auto cancelled = time.loop().postAfter(5.0, [&] { ++delayed; });
    // postAfter returns a handle whose invalidate cancels the delayed block.
    cancelled->invalidate();
    time.advance(100.0);
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(delayed, 0);
    // The invalidated timer and the cancelled delay leave nothing pending.
    EXPECT_EQ(time.loop().pendingCount(), 0u);
}

TEST(RunLoop, WorkPostedWhileRunningRunsInTheSameAdvance) {
    testing::ManualTime time;
    std::vector<int> order;
    time.loop().postAfter(1.0, [&] {
        order.push_back(1);
        // The inner post runs at 1.0 s within this advance. The inner postAfter counts from the
        // firing time, so it is due at 2.0 s, past 1.5 s, and only runs during the second advance.
        time.loop().post([&] { order.push_back(2); });
        time.loop().postAfter(1.0, [&] { order.push_back(3); });
    });
    time.advance(1.5);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    time.advance(1.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThreadAndSyncWaits) {
    // In Thread mode, tasks run on the queue's own thread, one at a time in submission order.
    SerialQueue queue("serialServerQueue", SerialQueue::Mode::Thread);
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        queue.async([&order, i] { order.push_back(i); });
    bool onQueue = false;
    // sync returns only after its block has run. Because the queue is serial, all 100 earlier
    // tasks have finished by then, so reading order afterwards needs no lock.
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, InlineModeStaysSerialWhenATaskAddsWork) {
    // In Inline mode, tasks run on the caller's thread, but a task added by a running task waits
    // until the outer one returns instead of running inside it.
    SerialQueue queue("getLocationsQueue", SerialQueue::Mode::Inline);
    std::vector<std::string> order;
    queue.async([&] {
        order.push_back("outer begins");
        queue.async([&] { order.push_back("inner"); });
        order.push_back("outer ends");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

} // namespace
} // namespace velmora
