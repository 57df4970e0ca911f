#include "Platform/FileName.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(FileName, APrefixEndsOnAWholeCharacter) {
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    const std::string e = "\xC3\xA9";             // é, two bytes
    const std::string mountain = "\xE2\x9B\xB0";  // three bytes
    const std::string emoji = "\xF0\x9F\x9A\xB2"; // four bytes
    for (const Case& c : {
             Case{"abc", 5, "abc"}, Case{"abcdef", 3, "abc"}, Case{"a" + e, 2, "a"}, // é would be cut in half
             Case{"a" + e, 3, "a" + e},                                              //
             Case{mountain + mountain, 5, mountain},                                 //
             Case{"x" + emoji, 4, "x"},                                              //
             Case{"x" + emoji + "y", 5, "x" + emoji},                                //
             Case{"\xC3"
                  "bc",
                  2,
                  "\xC3"
                  "b"},                           // a stray lead byte counts alone
             Case{"\x9B\x9B\x9B", 2, "\x9B\x9B"}, // so does a stray continuation
         }) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FileName::utf8Prefix(c.text, c.maxBytes), c.expected);
    }
}

TEST(FileName, ANameTooLongIsShortenedKeepingItsSuffixAndTemporaryNamesFitToo) {
    const std::string e = "\xC3\xA9";
    std::string stem = "a";
    for (int i = 0; i < 150; ++i)
        stem += e; // 301 bytes
    const auto name = FileName::fitting(stem, ".gpx");
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".gpx");
    const auto numbered = FileName::fitting(stem, "_12.gpx");
    EXPECT_EQ(numbered.size(), 254u); // 255 would cut an é
    EXPECT_EQ(numbered.substr(numbered.size() - 7), "_12.gpx");
    EXPECT_EQ(FileName::fitting("short", ".gpx"), "short.gpx");

    // Beside a 250-byte name, the temporary name and what a library adds to it still fit.
    const std::filesystem::path target = "/some/folder/" + std::string(246, 'b') + ".gpx";
    const auto temporary = FileName::temporaryBeside(target, ".partial", 7);
    EXPECT_EQ(temporary.parent_path(), target.parent_path());
    EXPECT_EQ(temporary.filename().string().size() + 7, 255u);
    EXPECT_EQ(temporary.filename().string().front(), '.');
    EXPECT_EQ(FileName::temporaryBeside("/f/x.bin", ".XXXXXX"), std::filesystem::path("/f/.x.bin.XXXXXX"));
}

} // namespace
} // namespace velmora
