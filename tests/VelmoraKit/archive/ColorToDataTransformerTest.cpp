/*
 * Tests ColorToDataTransformer, which turns a Color into keyed-archive bytes and back. The
 * round-trip and key-layout tests read the output of transformedValue with reverseTransformedValue
 * or with the generic unarchiver. The other tests build archives by hand with the local helpers
 * archive, colourObject and text. They cover the alternative key sets other writers use and the
 * inputs the reader must refuse with a specific message.
 */
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"

#include "Platform/FileUtil.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using V = ArchiveValue;

// Archiving errors are reported through the test. On failure empty bytes are returned, so the case
// still runs and fails in the reader instead of dereferencing an error.
Bytes archive(const V& root) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(bytes) << bytes.error().describe();
    return bytes ? *bytes : Bytes{};
}

// Wraps fields in a UIColor object. The third member of each field says whether it is stored
// inline in the object's dictionary.
V colourObject(std::vector<ArchiveValue::Field> fields) { return V::object({"UIColor", std::move(fields)}); }

// Text keys such as NSRGB and NSWhite hold NUL-terminated bytes as data, so "0.5" becomes the four
// bytes '0', '.', '5', 0.
V text(const char* s) {
    std::string bytes(s);
    bytes += '\0';
    return V::data(Bytes(bytes.begin(), bytes.end()));
}

TEST(ColorToDataTransformer, roundTripsColours) {
    // Components a float cannot represent exactly, and values outside 0..1, must come back
    // unchanged after the round trip.
    const std::vector<Color> colours = {
        {0, 0, 1, 1},                          // the default track colour
        {1, 0.5, 0, 0.75}, {0.1, 0.2, 0.3, 1}, // components a float cannot hold exactly
        {0, 0, 0, 0},      {1.25, -0.5, 0, 1}, // extended-range components are kept, not clamped
    };
    for (const auto& colour : colours) {
        SCOPED_TRACE(::testing::PrintToString(
            std::vector<double>{colour.red, colour.green, colour.blue, colour.alpha}));
        const Bytes bytes = ColorToDataTransformer::transformedValue(colour);
        ASSERT_FALSE(bytes.empty());
        auto back = ColorToDataTransformer::reverseTransformedValue(bytes);
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_EQ(*back, colour);
    }
}

TEST(ColorToDataTransformer, writesThePlatformColourKeys) {
    struct Case {
        Color colour;
        const char* rgb;
    };
    // The NSRGB text leaves out alpha when it is 1, so {0.1, 0.2, 0.3, 1} is written as "0.1 0.2
    // 0.3", while an alpha of 0.75 appears as a fourth number.
    for (const auto& c : {Case{{1, 0.5, 0, 0.75}, "1 0.5 0 0.75"}, Case{{0.1, 0.2, 0.3, 1}, "0.1 0.2 0.3"}}) {
        SCOPED_TRACE(c.rgb);
        auto root = KeyedUnarchiver::unarchivedObjectOfClasses(
            ColorToDataTransformer::transformedValue(c.colour), ClassSet::anyClass());
        ASSERT_TRUE(root) << root.error().describe();
        EXPECT_EQ(root->className(), "UIColor");
        std::vector<std::string> keys;
        // Every key must be stored inline, and all seven must appear in exactly this order.
        for (const auto& field : root->ifObject()->fields) {
            keys.push_back(field.key);
            EXPECT_TRUE(field.inlineValue) << field.key;
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"UIColorComponentCount", "UIRed", "UIGreen", "UIBlue",
                                                  "UIAlpha", "NSRGB", "NSColorSpace"}));
        EXPECT_EQ(*root->find("UIColorComponentCount"), V::integer(4));
        EXPECT_EQ(root->find("UIRed")->number(), c.colour.red);
        EXPECT_EQ(root->find("UIAlpha")->number(), c.colour.alpha);
        EXPECT_EQ(*root->find("NSRGB"), text(c.rgb));
        EXPECT_EQ(*root->find("NSColorSpace"), V::integer(2));
    }
}

TEST(ColorToDataTransformer, readsColoursInTheFormsOtherWritersUse) {
    auto file = [](const char* name) { return readFileBytes(testing::testData(name)).value(); };
    struct Case {
        const char* name;
        Bytes bytes;
        Color expected;
    };
    // A missing alpha defaults to 1 and missing components default to 0. A single grey level is
    // copied into red, green and blue, so UIWhite 0.3 gives {0.3, 0.3, 0.3}. An integer component
    // such as UIBlue 1 is read like a real.
    const std::vector<Case> cases = {
        {"platform colour written elsewhere",
         file("archive-color-orange-translucent.bin"),
         {1, 0.5, 0, 0.75}},
        {"only the older RGB text", file("archive-color-nsrgb-only.bin"), {0.2, 0.4, 0.6, 0.5}},
        {"RGB text without alpha",
         archive(colourObject({{"NSRGB", text("0.5 0.25 1"), true}})),
         {0.5, 0.25, 1, 1}},
        {"grey",
         archive(colourObject({{"UIWhite", V::real(0.3), true}, {"UIAlpha", V::real(0.5), true}})),
         {0.3, 0.3, 0.3, 0.5}},
        {"older grey text", archive(colourObject({{"NSWhite", text("0.6"), true}})), {0.6, 0.6, 0.6, 1}},
        {"components without alpha",
         archive(colourObject({{"UIRed", V::real(1), true}, {"UIBlue", V::integer(1), true}})),
         {1, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto colour = ColorToDataTransformer::reverseTransformedValue(c.bytes);
        ASSERT_TRUE(colour) << colour.error().describe();
        EXPECT_EQ(*colour, c.expected);
    }
}

TEST(ColorToDataTransformer, acceptsOnlyTheColourAndAMutableDataBufferAtTheTop) {
    const Bytes colour = ColorToDataTransformer::transformedValue({1, 0, 0, 1});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // Only a UIColor or NSMutableData root passes the class check. A mutable-data root then still
    // fails because it holds no colour. The other cases fail while the components are parsed or
    // while the bytes are read as a property list.
    const std::vector<Case> cases = {
        {"text", archive(V::string("red")),
         "class \"NSString\" is not accepted for key \"root\" (accepted: UIColor, NSMutableData)"},
        {"immutable data", archive(V::data(colour)), "class \"NSData\" is not accepted for key \"root\""},
        {"a list of colours", archive(V::array({})), "class \"NSArray\" is not accepted for key \"root\""},
        {"a record", archive(V::object({"SampleRecord", {}})), "class \"SampleRecord\" is not accepted"},
        {"a mutable data buffer", archive(V::data(colour, true)), "holds NSMutableData, not a colour"},
        {"no components", archive(colourObject({{"NSColorSpace", V::integer(2), true}})),
         "holds no colour components"},
        {"RGB text that is not numbers", archive(colourObject({{"NSRGB", text("red green blue"), true}})),
         "\"NSRGB\" does not hold three or four numbers"},
        {"a component that is not a number",
         archive(colourObject({{"UIRed", V::real(std::numeric_limits<double>::quiet_NaN()), true}})),
         "a component is not a finite number"},
        {"a component of the wrong class", archive(colourObject({{"UIRed", V::string("1"), false}})),
         "class \"NSString\" is not accepted for key \"UIRed\""},
        {"not an archive", Bytes{'r', 'e', 'd'}, "not a binary property list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ColorToDataTransformer::reverseTransformedValue(c.bytes);
        ASSERT_FALSE(result);
        // Each expected message is matched as a substring of the error, and the full message is
        // printed when it is not found.
        EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
    }
}

} // namespace
} // namespace velmora
