/*
 * Tests stringWithFormat, a printf-style formatter over a list of FormatArg values. Beyond the C
 * conversions, it supports %@ for any argument as text, positional %n$ arguments and * widths; the
 * tests also cover missing arguments and unknown conversions. localizedStringWithFormat looks the
 * format up in a process-wide table before formatting.
 */
#include "Platform/StringFormat.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(StringFormat, FollowsCSemanticsWithTextForAt) {
    struct Case {
        std::string format;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // Arguments convert to their conversion's type: %f of integer 3 gives 3.000000, and %d of 2.9
    // truncates to 2. A missing argument prints as nothing, an unknown %y stays literal, and %*d
    // takes its width, 4, from the first argument.
    const std::vector<Case> cases = {
        {"%0.1f km", {1.25}, "1.2 km"}, // C rounds half to even on the binary value
        {"%0.2f miles", {0.125}, "0.12 miles"},
        {"%@ %@", {std::string("12.3"), std::string("km")}, "12.3 km"},
        {"%02d:%02d:%02d", {std::int64_t{1}, std::int64_t{5}, std::int64_t{9}}, "01:05:09"},
        {"%ld%%", {std::int64_t{42}}, "42%"},
        {"%f", {std::int64_t{3}}, "3.000000"},
        {"%d", {2.9}, "2"},
        {"%5.1f|%-4d|", {3.14159, std::int64_t{7}}, "  3.1|7   |"},
        {"%2$@ %1$@", {std::string("world"), std::string("hello")}, "hello world"},
        {"%@", {std::int64_t{5}}, "5"},
        {"%@ and %@", {std::string("one")}, "one and "},
        {"100%", {}, "100%"},
        {"%y%d", {std::int64_t{4}}, "%y4"},
        {"?q=%f,%f", {51.5, -0.125}, "?q=51.500000,-0.125000"},
        {"%*d", {std::int64_t{4}, std::int64_t{7}}, "   7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(stringWithFormat(c.format, std::span<const FormatArg>(c.args)), c.expected);
    }
}

TEST(StringFormat, VariadicFormLooksUpTheLocalisationTable) {
    EXPECT_EQ(stringWithFormat("%0.1f m", 12.345), "12.3 m");
    EXPECT_EQ(localizedStringWithFormat("%@ Waypoints", std::string("Trip")), "Trip Waypoints");
    Localization::setTable({{"%@ Waypoints", "Wegpunkte %@"}});
    EXPECT_EQ(localizedStringWithFormat("%@ Waypoints", std::string("Trip")), "Wegpunkte Trip");
    EXPECT_EQ(Localization::localized("Cancel"), "Cancel");
    Localization::setTable({});
}

} // namespace
} // namespace velmora
