/*
 * Checks that the replay location manager hands a log's fixes to its delegate on the run loop's
 * clock, at the times their timestamps say. A Recorder stores each batch together with the clock
 * time when it arrived. The first test replays an NMEA corpus file on a manual clock. The second
 * covers a fix that goes back in time, a stop that holds delivery, and overdue fixes after a
 * restart.
 */
#include "Velmora/recording/ReplayLocationManager.hpp"

#include "Velmora/recording/NmeaLogReader.hpp"
#include "Velmora/recording/RecordingTestSupport.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora {
namespace {

using testing::fixAt;

// Records each batch with the clock's time when it arrived.
struct Recorder : LocationManagerDelegate {
    std::shared_ptr<Clock> clock;
    std::vector<std::vector<LocationFix>> batches;
    std::vector<Date> arrivals;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<LocationFix>& fixes) override {
        batches.push_back(fixes);
        arrivals.push_back(clock->now());
    }
};

// Wraps bare fixes in a ReplayLog, leaving its other fields at their defaults.
ReplayLog logOf(std::vector<LocationFix> fixes) {
    ReplayLog log;
    log.fixes = std::move(fixes);
    return log;
}

TEST(ReplayLocationManager, LogTimeOnAManualClockKeepsEveryTimestamp) {
    auto log = NmeaLogReader::readFile(testing::corpusFile("nmea-gpsbabel-gp-track.nmea"));
    ASSERT_TRUE(log);
    const Date first = log->fixes.front().timestamp, last = log->fixes.back().timestamp;
    // The manual clock starts at the first fix, so advancing it by the log's span makes every fix
    // due.
    testing::ManualTime time(first);
    auto loop = RunLoop::main();
    ReplayLocationManager replay(loop, std::move(*log));
    Recorder recorder;
    recorder.clock = loop->clock();
    replay.setDelegate(&recorder);
    replay.startUpdatingLocation();
    time.advance(last.timeIntervalSinceDate(first));
    EXPECT_TRUE(replay.finished());
    // The corpus file yields 154 fixes, each delivered in a batch of its own.
    ASSERT_EQ(recorder.batches.size(), 154u);
    for (std::size_t i = 0; i < recorder.batches.size(); ++i) {
        ASSERT_EQ(recorder.batches[i].size(), 1u);
        EXPECT_EQ(recorder.batches[i][0].timestamp, replay.log().fixes[i].timestamp);
        // The arrival time equals the fix's timestamp, so each fix came exactly when it was due.
        EXPECT_EQ(recorder.arrivals[i], recorder.batches[i][0].timestamp);
    }
}

TEST(ReplayLocationManager, StopHoldsTheReplayAndOverdueFixesComeTogether) {
    // The clock starts at the first fix's timestamp, 100.
    testing::ManualTime time(Date::fromTimeIntervalSince1970(100));
    auto loop = RunLoop::main();
    // The third fix goes back in time, as after a receiver reboot: it comes with the second.
    ReplayLocationManager replay(loop, logOf({fixAt(1, 1, 100), fixAt(1, 1, 101), fixAt(1, 1, 50),
                                              fixAt(1, 1, 102), fixAt(1, 1, 110)}));
    Recorder recorder;
    recorder.clock = loop->clock();
    replay.setDelegate(&recorder);
    replay.startUpdatingLocation();
    time.advance(1.0);
    // After one second the fixes at 100 and 101 are due; the one stamped 50 is due already, so it
    // arrives in the same batch as 101.
    ASSERT_EQ(recorder.batches.size(), 2u);
    EXPECT_EQ(recorder.batches[1].size(), 2u);
    replay.stopUpdatingLocation();
    time.advance(20.0);
    // Twenty seconds while stopped deliver nothing more: 3 fixes, from the first two batches.
    EXPECT_EQ(replay.deliveredCount(), 3u);
    replay.startUpdatingLocation(); // 102 and 110 are overdue now: delivered at once, one by one
    // Advancing by zero lets the run loop deliver what is due now, so 102 and 110 arrive as
    // batches three and four.
    time.advance(0.0);
    EXPECT_TRUE(replay.finished());
    EXPECT_EQ(recorder.batches.size(), 4u);
}

} // namespace
} // namespace velmora
