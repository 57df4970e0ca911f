/*
 * Checks gpx::decimalNumber against std::from_chars, the general reader, in two ways. A table of
 * accepted and refused texts is compared bit for bit. Then 200 000 seeded random decimals must
 * each read to exactly the double that from_chars gives. generalReading is the reference. sameBits
 * compares representations, so a result one unit in the last place off, or a zero of the wrong
 * sign, fails.
 */
#include "Velmora/formats/GpxPoint.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace velmora {
namespace {

using gpx::decimalNumber;

// What the general reader makes of a number text.
double generalReading(const std::string& text) {
    // from_chars takes no leading '+' or whitespace, so only the generated texts, which never have
    // them, go through here; a text it does not consume to the end fails the current test.
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
    return value;
}

// Compares object bytes, not values: 0.0 and -0.0 differ here although they are equal under ==.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DecimalNumberTest, ReadsTheFormsOfNumbersAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Accepted forms include surrounding whitespace, a leading plus, a point with no digit on one
    // side and exponents; leftover characters, a comma, inf, nan, hexadecimal and an exponent that
    // overflows a double are refused.
    const Case cases[] = {
        {"47.3769123", 47.3769123},
        {"-8.5417", -8.5417},
        {"408", 408.0},
        {"  12.5\n", 12.5},
        {"+3.25", 3.25},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"2.5E-2", 0.025},
        {"000123.4500", 123.45},
        {"0.1234567890123456789", 0.1234567890123456789},
        {"123456789012345678", 123456789012345678.0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"12abc", std::nullopt},
        {"1,5", std::nullopt},
        {"--1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e400", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = decimalNumber(c.text);
        // ASSERT ends the loop on a mismatch, so *read below is only reached when both sides have
        // a value.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_TRUE(sameBits(*read, *c.expected)) << *read;
        }
    }
    // A negative zero keeps its sign, as the general reader's does.
    EXPECT_TRUE(std::signbit(*decimalNumber("-0.0")));
}

// Coordinates, altitudes and speeds as files write them, with as many digits as fit a double
// and more: every one reads to the very double of the general reader.
TEST(DecimalNumberTest, ShortDecimalsReadToTheDoubleOfTheGeneralReader) {
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 200'000; ++i) {
        const int whole = std::uniform_int_distribution<int>(1, 9)(random);
        const int fraction = std::uniform_int_distribution<int>(0, 12)(random);
        // Up to 9 integer and 12 fraction digits give as many as 21 significant digits, more than
        // a double holds, so the rounding of long texts is tested too.
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < whole; ++d)
            text += static_cast<char>('0' + random() % 10);
        if (fraction > 0 || random() % 4 == 0) text += '.';
        for (int d = 0; d < fraction; ++d)
            text += static_cast<char>('0' + random() % 10);
        // A text may end in a bare point, as "123." when fraction is 0; a '0' is added so it
        // becomes "123.0".
        if (text.back() == '.') text += '0';
        const auto read = decimalNumber(text);
        ASSERT_TRUE(read) << text;
        ASSERT_TRUE(sameBits(*read, generalReading(text))) << text << " read as " << *read;
    }
}

} // namespace
} // namespace velmora
