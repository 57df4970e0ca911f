/*
 * Checks TrackTime on a manual clock. Time counts only while running, a pause followed by resume
 * adds to pauseTime, a repeated pause or resume in the same state is ignored, and start resets
 * everything. 100 s before the pause plus 3500 s after it gives 3600; the 50 s paused are left
 * out.
 */
#include "Velmora/analysis/TrackTime.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(TrackTime, CountsRunningTimeOnlyAcrossPauses) {
    auto clock = std::make_shared<ManualClock>();
    TrackTime t(clock);
    t.start();
    clock->advance(100);
    t.update();
    EXPECT_DOUBLE_EQ(t.totalTime, 100);

    t.pause();
    EXPECT_EQ(t.state, TrackTime::State::paused);
    EXPECT_DOUBLE_EQ(t.timeElapsed, 100);
    clock->advance(50);
    t.update(); // ignored while paused
    t.pause();  // ignored while paused
    EXPECT_DOUBLE_EQ(t.totalTime, 100);

    t.resume();
    EXPECT_DOUBLE_EQ(t.pauseTime, 50);
    t.resume(); // ignored while running
    clock->advance(3500);
    t.update();
    EXPECT_DOUBLE_EQ(t.totalTime, 3600);
    EXPECT_EQ(t.time(), "01:00:00");
    EXPECT_DOUBLE_EQ(t.pauseTime, 50);

    clock->advance(10);
    t.start();
    EXPECT_DOUBLE_EQ(t.totalTime, 0);
    EXPECT_DOUBLE_EQ(t.pauseTime, 0);
    EXPECT_EQ(t.startDate, clock->now());
    EXPECT_EQ(t.time(), "00:00");
}

} // namespace
} // namespace velmora
