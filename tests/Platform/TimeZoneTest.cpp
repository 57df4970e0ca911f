/*
 * Tests TimeZone. Named zones must convert a Date into local calendar fields and an offset,
 * including across summer-time changes and at half-hour offsets. The other tests cover
 * fixed-offset zones and their identifiers, dates outside any calendar staying within years 1 to
 * 9999, and replacing and resetting the process-wide shared zone.
 */
#include "Platform/TimeZone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {

TEST(TimeZone, LocalFieldsFollowTheZoneAndItsSummerTime) {
    struct Case {
        const char* zone;
        double seconds; // since 1970, UTC
        int year, month, day, hour, minute;
        double second;
        // For example, -(3 * 3600 + 1800) = -12600 means 3.5 hours west.
        int offset; // seconds east of Greenwich
    };
    // The -1.5 s case shows that fractions floor toward the earlier second: the result is
    // 23:59:58.5 of the previous day, not 23:59:59 minus a fraction.
    const Case cases[] = {
        {"UTC", 0.0, 1970, 1, 1, 0, 0, 0.0, 0},
        {"UTC", -1.5, 1969, 12, 31, 23, 59, 58.5, 0},
        {"UTC", 951825600.25, 2000, 2, 29, 12, 0, 0.25, 0}, // leap day of a century leap year
        {"Europe/Zurich", 1706740200.0, 2024, 1, 31, 23, 30, 0.0, 3600},
        {"Europe/Zurich", 1719835200.0, 2024, 7, 1, 14, 0, 0.0, 7200},
        // 2024-03-31 01:59:59 UTC is 03:59:59 summer time; one second before the change, 01:59:59
        {"Europe/Zurich", 1711846799.0, 2024, 3, 31, 1, 59, 59.0, 3600},
        {"Europe/Zurich", 1711846800.0, 2024, 3, 31, 3, 0, 0.0, 7200},
        {"Pacific/Auckland", 1706702400.0, 2024, 2, 1, 1, 0, 0.0, 13 * 3600},
        {"America/St_Johns", 1706702400.0, 2024, 1, 31, 8, 30, 0.0, -(3 * 3600 + 1800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.seconds);
        const auto zone = TimeZone::named(c.zone);
        ASSERT_TRUE(zone);
        const auto local = zone->localDateTime(Date::fromTimeIntervalSince1970(c.seconds));
        EXPECT_EQ(local.year, c.year);
        EXPECT_EQ(local.month, c.month);
        EXPECT_EQ(local.day, c.day);
        EXPECT_EQ(local.hour, c.hour);
        EXPECT_EQ(local.minute, c.minute);
        // The comparison allows a small tolerance because fractional seconds come from a double.
        EXPECT_NEAR(local.second, c.second, 1e-6);
        EXPECT_EQ(local.secondsFromGMT, c.offset);
    }
}

TEST(TimeZone, FixedZonesUnknownNamesAndDatesBeyondTheCalendar) {
    EXPECT_EQ(TimeZone::named("Nowhere/Atlantis"), nullptr);
    // 9 * 3600 + 1800 = 34200 seconds west is written as UTC-09:30.
    EXPECT_EQ(TimeZone::fixed(-(9 * 3600 + 1800))->identifier(), "UTC-09:30");
    // An offset of +3600 moves the moment 0 s to hour 1 local time.
    EXPECT_EQ(TimeZone::fixed(3600)->localDateTime(Date::fromTimeIntervalSince1970(0)).hour, 1);
    // Dates that no calendar holds stay within the years 1..9999 instead of overflowing.
    const auto utc = TimeZone::fixed(0);
    for (double seconds :
         {1e300, -1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        const auto local = utc->localDateTime(Date::fromTimeIntervalSince1970(seconds));
        EXPECT_GE(local.year, 1);
        EXPECT_LE(local.year, 9999);
        EXPECT_GE(local.hour, 0);
        EXPECT_LT(local.hour, 24);
    }
}

TEST(TimeZone, TheSharedZoneCanBeReplacedAndReset) {
    const auto before = TimeZone::shared();
    TimeZone::setShared(TimeZone::fixed(7200));
    EXPECT_EQ(TimeZone::shared()->secondsFromGMTForDate(Date()), 7200);
    TimeZone::setShared(nullptr); // back to the machine's zone
    EXPECT_EQ(TimeZone::shared()->identifier(), TimeZone::system()->identifier());
    TimeZone::setShared(before);
}

} // namespace velmora
