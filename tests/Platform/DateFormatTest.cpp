/*
 * Checks that DateFormat parses ISO 8601 text to seconds since 1970 and writes dates back as ISO
 * 8601 text. The parse cases cover fractions, numeric offsets with and without a colon, a missing
 * zone, dates before 1970 and malformed or impossible dates.
 */
#include "Platform/DateFormat.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DateFormat, ParsesTheWireFormsAndRejectsImpossibleDates) {
    struct Case {
        const char* text;
        // Empty means the text must be rejected.
        std::optional<double> seconds; // since 1970
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2024-02-29T12:30:15Z", 1709209815.0},
        {"2024-02-29T12:30:15.250Z", 1709209815.25},
        {"2013-07-13T08:01:02.1234567Z", 1373702462.1234567},
        {"2021-05-01T10:00:00+02:00", 1619856000.0},
        {"2021-05-01T10:00:00-0130", 1619868600.0},
        {"2021-05-01T10:00:00", 1619863200.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-13-01T00:00:00Z", std::nullopt},
        {"2023-01-01T24:00:00Z", std::nullopt},
        {"2023-01-01", std::nullopt},
        {"2023-01-01T00:00:00Zjunk", std::nullopt},
        {"2023-01-01T00:00:00.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DateFormat::parseISO8601(c.text);
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            // The tolerance allows for the seven-digit fraction not being held exactly in a double
            // near 1.37e9.
            EXPECT_NEAR(parsed->timeIntervalSince1970(), *c.seconds, 1e-6);
        }
    }
}

TEST(DateFormat, WritesWholeSecondsOrMillisecondsWithoutCarryingInto60) {
    EXPECT_EQ(DateFormat::iso8601(Date::fromTimeIntervalSince1970(1709209815.25)), "2024-02-29T12:30:15Z");
    EXPECT_EQ(DateFormat::iso8601(Date::fromTimeIntervalSince1970(1709209815.25), true),
              "2024-02-29T12:30:15.250Z");
    // 59.9996 rounds to 60.000 ms and carries into the minute (00:01:00.000), never 00:00:60.000.
    EXPECT_EQ(DateFormat::iso8601(Date::fromTimeIntervalSince1970(59.9996), true),
              "1970-01-01T00:01:00.000Z");
    // A negative time counts back from the epoch: -0.5 is half a second before midnight, so the
    // fraction is .500 of 23:59:59.
    EXPECT_EQ(DateFormat::iso8601(Date::fromTimeIntervalSince1970(-0.5), true), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(DateFormat::iso8601(Date::fromTimeIntervalSinceReferenceDate(0)), "2001-01-01T00:00:00Z");
}

} // namespace
} // namespace velmora
