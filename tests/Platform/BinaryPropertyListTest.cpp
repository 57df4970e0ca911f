/*
 * Tests BinaryPropertyList by building small lists with pack and checking the parser's results.
 * Each object kind is read from a one-object list, containers are followed through their
 * references, malformed input is refused with a message and offset, and a reference past the
 * object table fails. Malformed cases split between those refused by parse itself and those
 * refused only when object reads the bad object.
 */
#include "Platform/detail/BinaryPropertyList.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmora::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = BinaryPropertyList::Kind;

// Packs encoded objects into a list: header, objects, offset table, trailer.
Bytes pack(const std::vector<Bytes>& objects, std::uint64_t top = 0, std::uint8_t refSize = 1,
           std::uint8_t offsetSize = 2) {
    // The 8-byte header; the first object therefore sits at offset 8.
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    // Offsets are written big-endian in offsetSize bytes after the objects. For pack({{0x09}}) the
    // object is at 8, the table at 9 and 10, and the trailer starts at 11, 43 bytes in all.
    const std::uint64_t table = out.size();
    for (auto offset : offsets)
        for (int b = offsetSize - 1; b >= 0; --b)
            out.push_back(static_cast<std::uint8_t>(offset >> (8 * b)));
    // The 32-byte trailer: six zero bytes, offset size, reference size, then object count, top
    // object and table offset as 8-byte big-endian numbers.
    for (int i = 0; i < 6; ++i)
        out.push_back(0);
    out.push_back(offsetSize);
    out.push_back(refSize);
    for (std::uint64_t v : {static_cast<std::uint64_t>(objects.size()), top, table})
        for (int b = 7; b >= 0; --b)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    return out;
}

// Each case is parsed as a one-object list; integer holds the expectation for booleans and UIDs as
// well, real that of reals and dates, text that of strings.
TEST(BinaryPropertyList, readsEveryObjectKindTheFormatHas) {
    struct Case {
        const char* name;
        Bytes object;
        Kind kind;
        std::int64_t integer;
        double real;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"null", {0x00}, Kind::Null, 0, 0, ""},
        {"false", {0x08}, Kind::Bool, 0, 0, ""},
        {"true", {0x09}, Kind::Bool, 1, 0, ""},
        {"1-byte integer", {0x10, 0xFF}, Kind::Integer, 255, 0, ""},
        {"2-byte integer", {0x11, 0x01, 0x2C}, Kind::Integer, 300, 0, ""},
        {"4-byte integer", {0x12, 0x00, 0x01, 0x86, 0xA0}, Kind::Integer, 100000, 0, ""},
        {"8-byte negative integer",
         {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB},
         Kind::Integer,
         -5,
         0,
         ""},
        {"16-byte integer in range",
         {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00},
         Kind::Integer,
         256,
         0,
         ""},
        {"16-byte sign-extended integer",
         {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFE},
         Kind::Integer,
         -2,
         0,
         ""},
        {"4-byte real", {0x22, 0x3F, 0x00, 0x00, 0x00}, Kind::Real, 0, 0.5, ""},
        {"8-byte real",
         {0x23, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
         Kind::Real,
         0,
         3.141592653589793,
         ""},
        {"date", {0x33, 0x41, 0xC5, 0x82, 0x4C, 0x00, 0x00, 0x00, 0x00}, Kind::Date, 0, 721721344.0, ""},
        {"ASCII string", {0x53, 'a', 'b', 'c'}, Kind::String, 0, 0, "abc"},
        {"ASCII string with Latin-1 byte", {0x52, 'Z', 0xFC}, Kind::String, 0, 0, "Z\xC3\xBC"},
        {"UTF-16 string with a surrogate pair",
         {0x63, 0x00, 'A', 0xD8, 0x3C, 0xDF, 0xD4},
         Kind::String,
         0,
         0,
         "A\xF0\x9F\x8F\x94"},
        {"UTF-16 string with an unpaired surrogate",
         {0x62, 0xD8, 0x3C, 0x00, 'x'},
         Kind::String,
         0,
         0,
         "\xEF\xBF\xBDx"},
        {"string with an extended count",
         {0x5F, 0x10, 0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'},
         Kind::String,
         0,
         0,
         "abcdefghijklmnop"},
        {"1-byte UID", {0x80, 0x07}, Kind::Uid, 7, 0, ""},
        {"3-byte UID", {0x82, 0x01, 0x11, 0x70}, Kind::Uid, 70000, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = BinaryPropertyList::parse(pack({c.object}));
        ASSERT_TRUE(list) << list.error().describe();
        auto object = list->object(0);
        ASSERT_TRUE(object) << object.error().describe();
        EXPECT_EQ(object->kind, c.kind);
        // Only the field the kind fills is checked; Null has no value, so it falls to default.
        switch (c.kind) {
        case Kind::Bool:
            EXPECT_EQ(object->boolValue, c.integer != 0);
            break;
        case Kind::Integer:
            EXPECT_EQ(object->integer, c.integer);
            break;
        case Kind::Real:
        case Kind::Date:
            EXPECT_DOUBLE_EQ(object->real, c.real);
            break;
        case Kind::String:
            EXPECT_EQ(list->string(*object), c.text);
            break;
        case Kind::Uid:
            EXPECT_EQ(object->uid, static_cast<std::uint64_t>(c.integer));
            break;
        default:
            break;
        }
    }
}

TEST(BinaryPropertyList, readsContainersThroughTheirReferences) {
    // { "k": [1, "k"] } with 2-byte references and objects shared between containers.
    const Bytes keyObject{0x51, 'k'};
    // References are 2 bytes wide; object 1 serves as the dictionary's key and as the array's
    // second member.
    auto list = BinaryPropertyList::parse(pack(
        {{0xD1, 0x00, 0x01, 0x00, 0x02}, keyObject, {0xA2, 0x00, 0x03, 0x00, 0x01}, {0x10, 0x01}}, 0, 2));
    ASSERT_TRUE(list) << list.error().describe();
    auto top = list->object(0);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->kind, Kind::Dictionary);
    EXPECT_EQ(top->count, 1u);
    // A dictionary's references hold its keys first and then its values, so a one-entry dictionary
    // has exactly two and index 2 fails.
    EXPECT_EQ(*list->reference(*top, 0), 1u); // key
    EXPECT_EQ(*list->reference(*top, 1), 2u); // value
    EXPECT_FALSE(list->reference(*top, 2));
    auto array = list->object(2);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->kind, Kind::Array);
    EXPECT_EQ(*list->reference(*array, 0), 3u);
    EXPECT_EQ(*list->reference(*array, 1), 1u);
    EXPECT_TRUE(list->stringEquals(*list->object(1), "k"));
    EXPECT_FALSE(list->stringEquals(*list->object(1), "kk"));
}

TEST(BinaryPropertyList, rejectsMalformedListsWithTheOffsetOfTheFault) {
    // fromEnd counts back from the end of a list packed with the defaults: 26 is the offset size,
    // 25 the reference size, 17 the lowest byte of the object count, 9 that of the top object and
    // 1 that of the table offset.
    auto withTrailerByte = [](Bytes bytes, std::size_t fromEnd, std::uint8_t value) {
        bytes[bytes.size() - fromEnd] = value;
        return bytes;
    };
    const Bytes one = pack({{0x09}});
    Bytes objectOutside = pack({{0x09}});
    objectOutside[9] = 0x10; // the 2-byte offset of object 0 now points past the objects
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        bool atObject; // the failure shows once an object is read, not when the trailer is
    };
    const std::vector<Case> cases = {
        {"empty", {}, "not a binary property list", false},
        {"other header", Bytes{'b', 'p', 'l', 'i', 's', 't', '1', '5', 0, 0, 0}, "not a binary property list",
         false},
        {"no trailer", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x09}, "too short", false},
        {"offset size 0", withTrailerByte(one, 26, 0), "offset size 0", false},
        {"reference size 9", withTrailerByte(one, 25, 9), "reference size 9", false},
        {"no objects", withTrailerByte(one, 17, 0), "no objects", false},
        {"top object out of range", withTrailerByte(one, 9, 5), "top object 5", false},
        {"offset table in the header", withTrailerByte(one, 1, 3), "offset table at 3", false},
        {"object outside the object area", objectOutside, "outside the object area", true},
        {"integer of 32 bytes", pack({{0x15, 0, 0}}), "unknown object marker 0x15", true},
        {"integer cut short", pack({{0x13, 0, 0}}), "integer runs past", true},
        {"16-byte integer beyond 64 bits", pack({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}),
         "integer beyond 64 bits", true},
        {"real of 2 bytes", pack({{0x21, 0, 0}}), "unknown object marker 0x21", true},
        {"fill byte", pack({{0x0F}}), "unknown object marker 0x0f", true},
        {"string past the end", pack({{0x5F, 0x10, 0x7F, 'x'}}), "runs past the objects", true},
        {"count with a real marker", pack({{0x5F, 0x23, 0, 0, 0, 0, 0, 0, 0, 0}}), "not an integer", true},
        {"negative count", pack({{0xAF, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 0}}), "negative count", true},
        {"2^40 members", pack({{0xAF, 0x13, 0, 0, 0x01, 0, 0, 0, 0, 0}}),
         "container of 1099511627776 members", true},
        {"UID of 9 significant bytes", pack({{0x88, 1, 0, 0, 0, 0, 0, 0, 0, 0}}), "UID beyond 64 bits", true},
        {"UTF-8 string marker", pack({{0x71, 'a'}}), "unknown object marker 0x71", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = BinaryPropertyList::parse(c.bytes);
        // These faults are found in the header or trailer, so parse itself fails with an offset of
        // zero or more.
        if (!c.atObject) {
            ASSERT_FALSE(list);
            EXPECT_NE(list.error().message.find(c.message), std::string::npos) << list.error().message;
            EXPECT_GE(list.error().offset, 0);
            continue;
        }
        // These lists parse, and the fault shows when object 0 is read, at an offset past the
        // 8-byte header.
        ASSERT_TRUE(list) << list.error().describe();
        auto object = list->object(0);
        ASSERT_FALSE(object);
        EXPECT_NE(object.error().message.find(c.message), std::string::npos) << object.error().message;
        EXPECT_GE(object.error().offset, 8);
    }
}

TEST(BinaryPropertyList, rejectsReferencesOutsideTheObjectTable) {
    // An array whose first reference is object 0 and whose second is 7, in a list of one object.
    auto list = BinaryPropertyList::parse(pack({{0xA2, 0x00, 0x07}}));
    ASSERT_TRUE(list);
    auto array = list->object(0);
    ASSERT_TRUE(array);
    EXPECT_TRUE(list->reference(*array, 0));
    auto bad = list->reference(*array, 1);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("reference 7 out of range"), std::string::npos);
    // The offset table has a single entry, so object 1 is out of range as well.
    EXPECT_FALSE(list->object(1));
}

} // namespace
} // namespace velmora::detail
