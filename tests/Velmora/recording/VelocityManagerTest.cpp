#include "Velmora/recording/VelocityManager.hpp"

#include "Velmora/recording/RecordingTestSupport.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace velmora {
namespace {

using testing::fixAt;
using testing::metresNorth;

constexpr double kT0 = 1700000000.0;

struct Published : VelocityManagerDelegate {
    std::vector<double> speeds;
    void velocityManagerDidUpdateSpeed(double speed) override { speeds.push_back(speed); }
};

// A fix `metres` north of the origin, `seconds` after kT0.
LocationFix north(double metres, double seconds, double speed = -1.0, double altitude = 0.0) {
    return fixAt(metresNorth(metres), 0.0, kT0 + seconds, 5.0, 5.0, speed, altitude);
}

struct VelocityManagerTest : ::testing::Test {
    testing::ManualTime time{Date::fromTimeIntervalSince1970(kT0)};
    VelocityManager manager{RunLoop::main()};
    Published published;
    VelocityManagerTest() { manager.setDelegate(&published); }
};

TEST_F(VelocityManagerTest, SpeedStepByStep) {
    struct Case {
        const char* name;
        std::vector<LocationFix> fixes; // the first two set M = P, then the step under test
        bool taken;
        double speed;
    };
    const std::vector<Case> cases = {
        {"valid step, platform speed averaged in",
         {north(0, 0), north(10, 1), north(20, 2, 12.0)},
         true,
         11.0},
        {"valid step, no platform speed", {north(0, 0), north(10, 1), north(20, 2)}, true, 10.0},
        {"0.5 s step back towards P, no platform speed: ignored",
         {north(0, 0), north(10, 1), north(9.5, 1.5)},
         false,
         0.0},
        {"0.5 s step onwards, no platform speed: progressing, two-step speed",
         {north(0, 0), north(10, 1), north(12, 1.5)},
         true,
         12.0 / 1.5},
        {"0.5 s step back, platform speed 0: half the mean speed",
         {north(0, 0), north(10, 1), north(9.5, 1.5, 0.0)},
         true,
         ((0.5 / 0.5) + (9.5 / 1.5)) / 2.0 / 2.0},
        {"0.5 s step back, platform speed 3: the platform's",
         {north(0, 0), north(10, 1), north(9.5, 1.5, 3.0)},
         true,
         3.0},
        {"raw 0.2 m/s is standing still", {north(0, 0), north(0.2, 1, 0.0), north(0.4, 2, 0.0)}, true, 0.0},
        {"no valid position: ignored",
         {north(0, 0), north(10, 1), fixAt(metresNorth(20), 0, kT0 + 2, -1.0, 5.0)},
         false,
         0.0},
        {"same time stamp: ignored", {north(0, 0), north(10, 1), north(20, 1, 5.0)}, false, 0.0},
        {"earlier time stamp: ignored", {north(0, 0), north(10, 1), north(20, 0.5, 5.0)}, false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelocityManager fresh(RunLoop::main());
        fresh.updateSpeedWithLocation(c.fixes[0]);
        // The first fix only sets the two references.
        ASSERT_TRUE(fresh.currentLocation());
        EXPECT_EQ(fresh.currentLocation()->timestamp, fresh.previousLocation()->timestamp);
        EXPECT_EQ(fresh.calculatedAverageSpeed(), 0.0);
        fresh.updateSpeedWithLocation(c.fixes[1]);
        const double before = fresh.calculatedAverageSpeed();
        fresh.updateSpeedWithLocation(c.fixes[2]);
        EXPECT_EQ(fresh.currentLocation()->coordinate == c.fixes[2].coordinate, c.taken);
        EXPECT_NEAR(fresh.calculatedAverageSpeed(), c.taken ? c.speed : before, 1e-6);
    }
}

TEST_F(VelocityManagerTest, AltitudeRollingAverageVerticalSpeedAndHysteresis) {
    // Fix altitudes 100, 110, 111 average to 100, 105, 107: no ascent at 105, 7 m at 107.
    manager.updateSpeedWithLocation(north(0, 0, -1, 100));
    manager.updateSpeedWithLocation(north(10, 1, -1, 100));
    EXPECT_EQ(manager.averageAltitude(), 100.0);
    EXPECT_EQ(manager.verticalSpeed(), 0.0); // the first altitude is no climb from 0
    EXPECT_EQ(manager.lastMeasuredAltitude(), std::optional<double>(100.0));
    manager.updateSpeedWithLocation(north(20, 2, -1, 110));
    EXPECT_EQ(manager.averageAltitude(), 105.0);
    EXPECT_EQ(manager.verticalSpeed(), 5.0);
    EXPECT_EQ(manager.altitudeAscent(), 0.0);
    manager.updateSpeedWithLocation(north(30, 4, -1, 111));
    EXPECT_EQ(manager.averageAltitude(), 107.0);
    EXPECT_EQ(manager.verticalSpeed(), 1.0);
    EXPECT_EQ(manager.altitudeAscent(), 7.0);
    // Glide ratio: mean step 10 m over mean climb (0 + 5 + 2) / 3 m.
    EXPECT_NEAR(manager.glideRatio(), 10.0 / (7.0 / 3.0), 1e-9);
    EXPECT_NEAR(manager.slope(), (7.0 / 3.0) / 10.0, 1e-9);
    EXPECT_NEAR(manager.slopeAngle(), std::atan((7.0 / 3.0) / 10.0) * 180.0 / M_PI, 1e-9);
    // Down 6 m in averaged altitude: 111, 90 ... brings the average to 101 = 107 - 6.
    manager.updateSpeedWithLocation(north(40, 5, -1, 81));
    EXPECT_EQ(manager.averageAltitude(), (110.0 + 111.0 + 81.0) / 3.0);
    EXPECT_EQ(manager.altitudeDescent(), 107.0 - manager.averageAltitude());
    manager.resetAltitude();
    EXPECT_EQ(manager.altitudeAscent(), 0.0);
    EXPECT_EQ(manager.altitudeDescent(), 0.0);
    EXPECT_EQ(manager.lastMeasuredAltitude(), std::optional<double>(manager.averageAltitude()));
}

TEST(VelocityManager, RampAndRollingAverage) {
    struct Case {
        double current, target, step, expected;
    };
    const std::vector<Case> cases = {
        {3, 30, 15, 18}, {18, 30, 15, 30}, {30, 3, 15, 15}, {4, 0, 5, 0}, {12, 0, 5, 7}, {5, 5, 15, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(VelocityManager::ramp(c.current, c.target, c.step), c.expected);
    }
    std::deque<double> list;
    EXPECT_EQ(VelocityManager::rollingAverage(list, 3, 3), 3.0);
    EXPECT_EQ(VelocityManager::rollingAverage(list, 3, 6), 4.5);
    EXPECT_EQ(VelocityManager::rollingAverage(list, 3, 9), 6.0);
    EXPECT_EQ(VelocityManager::rollingAverage(list, 3, 12), 9.0); // 3 dropped
    EXPECT_EQ(list.front(), 12.0);
}

TEST_F(VelocityManagerTest, TimersRampThePublishedSpeed) {
    // 30 m/s from steps of 30 m per second: the 2 s tick ramps 0 -> 15 -> 30.
    for (int i = 0; i <= 2; ++i)
        manager.updateSpeedWithLocation(north(30.0 * i, i));
    ASSERT_NEAR(manager.calculatedAverageSpeed(), 30.0, 1e-6);
    time.advance(2.0);
    EXPECT_NEAR(manager.averageSpeed(), 15.0, 1e-6);
    EXPECT_EQ(manager.paceTimerClock(), PaceTimerClock::twoSeconds);
    manager.updateSpeedWithLocation(north(90, 3));
    time.advance(2.0);
    EXPECT_NEAR(manager.averageSpeed(), 30.0, 1e-6);
    ASSERT_FALSE(published.speeds.empty());
    EXPECT_EQ(published.speeds.back(), manager.averageSpeed());
    // Seven seconds after the last update: zero speed, 5 m/s lower.
    // The last update came at clock time 2: the zero timer falls due at 9.
    time.advance(4.5);
    EXPECT_FALSE(manager.zeroSpeed());
    time.advance(0.5);
    EXPECT_TRUE(manager.zeroSpeed());
    EXPECT_NEAR(manager.averageSpeed(), 25.0, 1e-6);
    EXPECT_EQ(published.speeds.back(), manager.averageSpeed());
    manager.updateSpeedWithLocation(north(100, 11));
    EXPECT_FALSE(manager.zeroSpeed());
}

TEST_F(VelocityManagerTest, ExactlyTenMilesPerHourSelectsTheFiveSecondClock) {
    // Standing fixes with a platform speed: a short step without progress takes the platform's
    // speed exactly.
    for (int i = 0; i <= 2; ++i)
        manager.updateSpeedWithLocation(north(0, i, 4.4704));
    ASSERT_EQ(manager.calculatedAverageSpeed(), 4.4704);
    time.advance(2.0); // ramps straight to the target: 4.4704 is not above 4.4704
    EXPECT_EQ(manager.averageSpeed(), 4.4704);
    EXPECT_EQ(manager.paceTimerClock(), PaceTimerClock::fiveSeconds);
}

TEST_F(VelocityManagerTest, ZeroTimerLowersByFiveAndTimersDieWithTheManager) {
    for (int i = 0; i <= 2; ++i)
        manager.updateSpeedWithLocation(north(12.0 * i, i));
    time.advance(2.0);
    ASSERT_NEAR(manager.averageSpeed(), 12.0, 1e-6);
    time.advance(5.0); // the update at t = 2 plus 7 s
    EXPECT_TRUE(manager.zeroSpeed());
    EXPECT_LE(manager.averageSpeed(), 7.0 + 1e-6);
    {
        VelocityManager gone(RunLoop::main());
        gone.updateSpeedWithLocation(north(0, 9));
        gone.updateSpeedWithLocation(north(10, 10));
    }
    time.advance(30.0); // the dead manager's timers must not fire
    SUCCEED();
}

} // namespace
} // namespace velmora
