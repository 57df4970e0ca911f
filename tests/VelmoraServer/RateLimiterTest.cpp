/*
 * Tests RateLimiter and RecentKeys against a ManualClock that the test advances by hand, so the
 * moments when windows close and keys expire are exact.
 */
#include "VelmoraServer/RateLimiter.hpp"

#include <gtest/gtest.h>

namespace velmora::server {
namespace {

TEST(RateLimiter, KeepsHashesForgetsClosedWindowsAndHasACeiling) {
    auto clock = std::make_shared<ManualClock>();
    // With 2, 60 and 100 the test expects two attempts per key to be let through and the third
    // refused, and attempt returns true when it refuses. It also expects windows to close once 61
    // seconds pass and size() to stay at or below 100.
    RateLimiter limiter(clock, 2, 60, 100);
    const std::string huge(1024 * 1024, 'x');
    EXPECT_FALSE(limiter.attempt("account:" + huge));
    EXPECT_FALSE(limiter.attempt("account:" + huge));
    EXPECT_TRUE(limiter.attempt("account:" + huge)) << "the third attempt in the window is refused";
    for (int i = 0; i < 1000; ++i)
        limiter.attempt("ip:10.0.0." + std::to_string(i));
    EXPECT_LE(limiter.size(), 100u) << "the oldest windows make room";
    clock->advance(61);
    limiter.attempt("ip:10.9.9.9");
    // After 61 seconds every earlier window has closed, so only the new ip key remains.
    EXPECT_EQ(limiter.size(), 1u) << "closed windows are forgotten";
    EXPECT_FALSE(limiter.attempt("account:" + huge)) << "a new window opens";
}

TEST(RateLimiter, RecentKeysAreForgottenWithAge) {
    auto clock = std::make_shared<ManualClock>();
    // A key is still known 50 seconds after remember and gone 101 seconds after it.
    RecentKeys keys(clock, 100, 10);
    keys.remember("account:a@example.org from 198.51.100.7");
    clock->advance(50);
    EXPECT_TRUE(keys.contains("account:a@example.org from 198.51.100.7"));
    EXPECT_FALSE(keys.contains("account:a@example.org from 198.51.100.8"));
    clock->advance(51);
    EXPECT_FALSE(keys.contains("account:a@example.org from 198.51.100.7"));
}

} // namespace
} // namespace velmora::server
