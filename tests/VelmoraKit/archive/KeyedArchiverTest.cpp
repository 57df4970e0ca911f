/*
 * Tests KeyedArchiver against KeyedUnarchiver and, independently, against libplist's binary parser
 * and the plistutil tool. fullRecord builds a SampleRecord with every field set. The layout test
 * follows libplist's parse of that archive through $top, $objects and UID references to see which
 * values sit inline and which are separate objects. The round-trip tests check that values, absent
 * fields and every reference width come back unchanged. The UTF-8 test checks that bad text in a
 * value or a key makes encodedData fail.
 */
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include "Platform/FileUtil.hpp"
#include "VelmoraKit/archive/SampleRecords.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace velmora {
namespace {

using testing::SamplePoint;
using testing::SampleRecord;
using Bytes = std::vector<std::uint8_t>;

// Every optional field is set, with edge values: the smallest 64-bit integer, multi-byte UTF-8, an
// empty string and an empty buffer that must still be written, a fractional date, a point with
// every field absent, and a key starting with "$".
SampleRecord fullRecord() {
    SampleRecord r;
    r.count = -12;
    r.ratio = 0.1;
    r.flag = true;
    r.speed = 4.25;
    r.position = 3;
    r.isWaypoint = false;
    r.bigNumber = std::numeric_limits<std::int64_t>::min();
    r.name = "Gipfelweg \xE2\x9B\xB0 \xF0\x9F\x8F\x94";
    r.notes = "";
    r.date = Date::fromTimeIntervalSince1970(1700000000.125);
    r.image = Bytes{0x89, 'P', 'N', 'G', 0x00};
    r.buffer = Bytes{};
    r.tags = ArchiveValue::array({ArchiveValue::string("a"), ArchiveValue::string("b")});
    r.points = std::vector<SamplePoint>{{47.0, 8.0, std::nullopt, Date::fromTimeIntervalSince1970(1.5)},
                                        {std::nullopt, std::nullopt, 0.0, std::nullopt}};
    r.info = ArchiveValue::dictionary({{ArchiveValue::string("n"), ArchiveValue::integer(1)}});
    r.color = Color{0.25, 0.5, 0.75, 1.0};
    r.colorData = Bytes{1, 2, 3};
    r.sign = "$";
    return r;
}

// -- An independent view of what we wrote: libplist's own parser (our output is trusted input) --

struct PlistDeleter {
    // Frees a libplist node tree when the owning unique_ptr goes out of scope, so early ASSERT
    // returns do not leak.
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// If libplist cannot parse the bytes, root stays null and the returned pointer is empty, so
// callers assert on it before use.
Plist parseWithLibplist(const Bytes& bytes) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()),
                   &root);
    return Plist(root);
}

// A missing or non-string node yields "<not text>", so comparisons fail readably instead of
// crashing. libplist hands back a malloc'd copy, which is freed here.
std::string text(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return "<not text>";
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string out(s);
    std::free(s);
    return out;
}

// A missing or non-UID node yields 0, which indexes the "$null" entry of $objects.
std::uint64_t uid(plist_t node) {
    std::uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UID) plist_get_uid_val(node, &value);
    return value;
}

// Walks the dictionary's iterator to collect keys in stored order, which lookup by key cannot
// show. The walk ends when libplist returns no item. Each key and the iterator are malloc'd and
// freed here.
std::vector<std::string> keysInOrder(plist_t dict) {
    std::vector<std::string> keys;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, it, &key, &item);
        if (!item) break;
        keys.emplace_back(key);
        std::free(key);
    }
    std::free(it);
    return keys;
}

TEST(KeyedArchiver, writesThePlatformKeyedArchiveLayout) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(fullRecord());
    ASSERT_TRUE(bytes) << bytes.error().describe();
    ASSERT_GE(bytes->size(), 8u);
    // A binary property list starts with the eight bytes "bplist00", checked before libplist is
    // asked to parse it.
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");
    Plist top = parseWithLibplist(*bytes);
    ASSERT_TRUE(top);

    // The top level names the archiver and a version. Its $objects table starts with "$null", and
    // $top.root is a UID into that table.
    EXPECT_EQ(text(plist_dict_get_item(top.get(), "$archiver")), "NSKeyedArchiver");
    std::uint64_t version = 0;
    plist_get_uint_val(plist_dict_get_item(top.get(), "$version"), &version);
    EXPECT_EQ(version, 100000u);
    plist_t objects = plist_dict_get_item(top.get(), "$objects");
    ASSERT_EQ(plist_get_node_type(objects), PLIST_ARRAY);
    EXPECT_EQ(text(plist_array_get_item(objects, 0)), "$null");
    // A UID is an index into $objects, so following a reference is an array lookup.
    auto object = [&](plist_t ref) {
        return plist_array_get_item(objects, static_cast<std::uint32_t>(uid(ref)));
    };
    auto classOf = [&](plist_t dict) { return object(plist_dict_get_item(dict, "$class")); };

    plist_t root = object(plist_dict_get_item(plist_dict_get_item(top.get(), "$top"), "root"));
    ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
    // Keys in encoding order, absent values left out, "$" keys escaped, the class last.
    EXPECT_EQ(keysInOrder(root),
              (std::vector<std::string>{"count", "ratio", "flag", "speed", "position", "isWaypoint",
                                        "bigNumber", "name", "notes", "date", "image", "buffer", "tags",
                                        "points", "info", "color", "colorData", "$$sign", "$class"}));
    // The class description lists SampleRecord and then its one superclass, NSObject.
    plist_t rootClass = classOf(root);
    EXPECT_EQ(text(plist_dict_get_item(rootClass, "$classname")), "SampleRecord");
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(rootClass, "$classes")), 2u);
    EXPECT_EQ(text(plist_array_get_item(plist_dict_get_item(rootClass, "$classes"), 1)), "NSObject");

    // For each key, the table records whether its value is stored directly or as a UID, what the
    // UID resolves to, and, for dictionaries, the class that $class names.
    struct Placement {
        const char* key;
        plist_type stored; // what the object's dictionary holds under the key
        plist_type target; // what a UID leads to
        const char* className;
    };
    const std::vector<Placement> placements = {
        {"count", PLIST_UINT, PLIST_NONE, ""}, // primitives sit in the dictionary itself
        {"ratio", PLIST_REAL, PLIST_NONE, ""},
        {"flag", PLIST_BOOLEAN, PLIST_NONE, ""},
        {"speed", PLIST_UID, PLIST_REAL, ""}, // number objects are separate objects
        {"position", PLIST_UID, PLIST_UINT, ""},
        {"isWaypoint", PLIST_UID, PLIST_BOOLEAN, ""},
        {"name", PLIST_UID, PLIST_STRING, ""},
        {"image", PLIST_UID, PLIST_DATA, ""}, // immutable data is a plain data object
        {"date", PLIST_UID, PLIST_DICT, "NSDate"},
        {"buffer", PLIST_UID, PLIST_DICT, "NSMutableData"},
        {"tags", PLIST_UID, PLIST_DICT, "NSArray"},
        {"points", PLIST_UID, PLIST_DICT, "NSSet"},
        {"info", PLIST_UID, PLIST_DICT, "NSDictionary"},
        {"color", PLIST_UID, PLIST_DICT, "UIColor"},
    };
    for (const auto& p : placements) {
        SCOPED_TRACE(p.key);
        plist_t stored = plist_dict_get_item(root, p.key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(plist_get_node_type(stored), p.stored);
        // Inline values have no target to follow, so only the stored kind is checked.
        if (p.stored != PLIST_UID) continue;
        plist_t target = object(stored);
        EXPECT_EQ(plist_get_node_type(target), p.target);
        if (*p.className) {
            EXPECT_EQ(text(plist_dict_get_item(classOf(target), "$classname")), p.className);
        }
    }

    plist_t date = object(plist_dict_get_item(root, "date"));
    double seconds = 0;
    plist_get_real_val(plist_dict_get_item(date, "NS.time"), &seconds);
    // NS.time holds the 1970-based seconds minus 978307200, so 1700000000.125 is stored as
    // 721692800.125.
    EXPECT_DOUBLE_EQ(seconds, 1700000000.125 - 978307200.0);
    // A mutable buffer is a dictionary whose NS.data holds the bytes and whose class chain lists
    // NSData second.
    plist_t buffer = object(plist_dict_get_item(root, "buffer"));
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(buffer, "NS.data")), PLIST_DATA);
    EXPECT_EQ(text(plist_array_get_item(plist_dict_get_item(classOf(buffer), "$classes"), 1)), "NSData");
    // The points field becomes an NSSet whose NS.objects array lists its two members by UID.
    plist_t points = object(plist_dict_get_item(root, "points"));
    plist_t members = plist_dict_get_item(points, "NS.objects");
    ASSERT_EQ(plist_array_get_size(members), 2u);
    // Both points share one class description.
    EXPECT_EQ(uid(plist_dict_get_item(object(plist_array_get_item(members, 0)), "$class")),
              uid(plist_dict_get_item(object(plist_array_get_item(members, 1)), "$class")));
}

// Each value goes through the archiver and the any-class reader and must compare equal. The cases
// probe integer extremes, reals needing double precision, subnormals and infinity, text with a NUL
// or 300 characters long, pre-1970 dates, mutable variants, nested containers, and an object
// mixing inline and referenced fields.
TEST(KeyedArchiver, roundTripsEveryPlainValueKind) {
    using V = ArchiveValue;
    const std::string longText(300, 'x');
    V::Object inner{"SamplePoint", {{"latitude", V::real(1.5), false}}};
    V::Object object{"SampleRecord",
                     {{"count", V::integer(7), true},
                      {"ratio", V::real(0.5), true},
                      {"flag", V::boolean(true), true},
                      {"bytes", V::data({1, 2}), true},
                      {"speed", V::real(2.5), false},
                      {"name", V::string("n"), false},
                      {"point", V::object(inner), false}}};
    struct Case {
        const char* name;
        V value;
    };
    const std::vector<Case> cases = {
        {"true", V::boolean(true)},
        {"false", V::boolean(false)},
        {"zero", V::integer(0)},
        {"minus one", V::integer(-1)},
        {"smallest integer", V::integer(std::numeric_limits<std::int64_t>::min())},
        {"largest integer", V::integer(std::numeric_limits<std::int64_t>::max())},
        {"real that a float holds", V::real(0.5)},
        {"real that needs a double", V::real(0.1)},
        {"negative zero", V::real(-0.0)},
        {"huge real", V::real(1e300)},
        {"smallest subnormal", V::real(5e-324)},
        {"infinity", V::real(std::numeric_limits<double>::infinity())},
        {"empty text", V::string("")},
        {"ASCII text", V::string("abc")},
        {"text beyond the basic plane", V::string("Z\xC3\xBCrich \xF0\x9F\x8F\x94")},
        {"text of 300 characters", V::string(longText)},
        {"text with a NUL character", V::string(std::string("a\0b", 3))},
        {"mutable text", V::string("m", true)},
        {"reference date", V::date(Date::fromTimeIntervalSinceReferenceDate(0))},
        {"date with a fraction", V::date(Date::fromTimeIntervalSince1970(1700000000.123456))},
        {"date before 1970", V::date(Date::fromTimeIntervalSince1970(-86400.5))},
        {"empty data", V::data({})},
        {"data", V::data(Bytes(1000, 0xAB))},
        {"mutable data", V::data({0, 1}, true)},
        {"empty array", V::array({})},
        {"mixed array", V::array({V::integer(1), V::string("a"), V::array({V::boolean(false)}), V()})},
        {"mutable array", V::array({V::real(2.5)}, true)},
        {"set", V::set({V::string("a"), V::string("b")})},
        {"mutable set", V::set({}, true)},
        {"dictionary", V::dictionary({{V::string("a"), V::integer(1)}, {V::integer(2), V::string("b")}})},
        {"nested dictionary",
         V::dictionary({{V::string("d"),
                         V::dictionary({{V::string("e"), V::date(Date::fromTimeIntervalSince1970(5))}})}},
                       true)},
        {"object with inline and referenced fields", V::object(object)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = KeyedArchiver::archivedDataWithRootObject(c.value);
        ASSERT_TRUE(bytes) << bytes.error().describe();
        auto back = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_EQ(*back, c.value);
        if (c.value.kind() == V::Kind::Real) { // -0.0 == 0.0, so compare the sign too
            EXPECT_EQ(std::signbit(*back->ifReal()), std::signbit(*c.value.ifReal()));
        }
    }
}

TEST(KeyedArchiver, roundTripsRecordsAndKeepsAbsentValuesAbsent) {
    SampleRecord onlyPrimitives;
    onlyPrimitives.count = 1;
    SampleRecord onlyNumbers;
    onlyNumbers.speed = 0.0; // a zero that is present must stay present
    onlyNumbers.position = 0;
    struct Case {
        const char* name;
        SampleRecord record;
        std::vector<std::string> keys; // the keys the archive holds
    };
    // Each case lists the keys expected when the same bytes are read back as a plain object. Unset
    // optional fields are not written, but fields set to zero are.
    const std::vector<Case> cases = {
        {"every field",
         fullRecord(),
         {"count", "ratio", "flag", "speed", "position", "isWaypoint", "bigNumber", "name", "notes", "date",
          "image", "buffer", "tags", "points", "info", "color", "colorData", "$sign"}},
        {"no optional field", onlyPrimitives, {"count", "ratio", "flag"}},
        {"zero numbers", onlyNumbers, {"count", "ratio", "flag", "speed", "position"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = KeyedArchiver::archivedDataWithRootObject(c.record);
        ASSERT_TRUE(bytes) << bytes.error().describe();
        // Reading as SampleRecord checks the values. Reading as a plain object below shows which
        // keys were stored, with the escaped "$$sign" read back as "$sign".
        auto back = KeyedUnarchiver::unarchivedObjectOfClass<SampleRecord>(*bytes);
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_EQ(*back, c.record);

        auto plain = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
        ASSERT_TRUE(plain) << plain.error().describe();
        std::vector<std::string> keys;
        for (const auto& field : plain->ifObject()->fields)
            keys.push_back(field.key);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(KeyedArchiver, roundTripsPointListsWithAbsentFields) {
    // Points mixing present and absent fields must decode unchanged and in order. The fourth
    // repeats the second's latitude, longitude and date but has a speed of 0.
    const std::vector<SamplePoint> points = {
        {46.1, 7.1, 1.25, Date::fromTimeIntervalSince1970(1000.5)},
        {46.2, 7.2, std::nullopt, Date::fromTimeIntervalSince1970(1001.5)}, // no speed
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {46.2, 7.2, 0.0, Date::fromTimeIntervalSince1970(1001.5)}, // shares numbers with the second
    };
    auto bytes = KeyedArchiver::archivedDataWithRootArray(points);
    ASSERT_TRUE(bytes) << bytes.error().describe();
    auto back = KeyedUnarchiver::unarchivedArrayOfObjectsOfClass<SamplePoint>(*bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, points);
    // Even an empty list yields non-empty archive bytes.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootArray(std::vector<SamplePoint>{})->empty());
}

// Object references and offsets take 1, 2, 4 or 8 bytes depending on the archive's size; each
// width is crossed here and checked by both our reader and libplist's.
TEST(KeyedArchiver, writesArchivesOfEverySize) {
    // The counts are chosen to cross reference widths. Member i holds i * 1000003, so with 70000
    // members the last one is 69999 * 1000003 = 69999209997.
    for (std::int64_t count : {10, 14, 15, 200, 300, 70000}) {
        SCOPED_TRACE(count);
        ArchiveValue::List members;
        for (std::int64_t i = 0; i < count; ++i)
            members.push_back(ArchiveValue::integer(i * 1000003));
        const auto value = ArchiveValue::array(std::move(members));
        auto bytes = KeyedArchiver::archivedDataWithRootObject(value);
        ASSERT_TRUE(bytes);
        // Only NSArray and NSNumber are accepted here, which covers the list and its members.
        auto back = KeyedUnarchiver::unarchivedObjectOfClasses(
            *bytes, {ArchiveClass::kNSArray, ArchiveClass::kNSNumber});
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_EQ(*back, value);
        Plist top = parseWithLibplist(*bytes);
        ASSERT_TRUE(top);
        plist_t objects = plist_dict_get_item(top.get(), "$objects");
        // The table holds "$null", the list, one entry per member and the list's class, so it has
        // count + 3 entries, and the last member sits at index count + 1.
        EXPECT_EQ(plist_array_get_size(objects),
                  static_cast<std::uint32_t>(count + 3)); // "$null", list, class
        std::uint64_t last = 0;
        plist_get_uint_val(plist_array_get_item(objects, static_cast<std::uint32_t>(count + 1)), &last);
        EXPECT_EQ(last, static_cast<std::uint64_t>((count - 1) * 1000003));
    }
}

// Each case puts invalid UTF-8 in a value or a key: a stray 0xFF, an overlong encoding, a
// surrogate, a truncated sequence and a code point above U+10FFFF. The message says which of the
// two was bad.
TEST(KeyedArchiver, refusesTextThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string text;
        bool asKey;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"byte 0xFF", "\xFF", false, "text is not UTF-8"},
        {"overlong slash", "\xC0\xAF", false, "text is not UTF-8"},
        {"UTF-16 surrogate", "\xED\xA0\x80", false, "text is not UTF-8"},
        {"cut-short sequence", "\xE2\x82", false, "text is not UTF-8"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", true, "key is not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedArchiver archiver;
        if (c.asKey)
            archiver.encodeInteger(c.text, 1);
        else
            archiver.encodeString("root", c.text);
        // The failure is checked through encodedData, after the encode call has been made.
        auto bytes = archiver.encodedData();
        ASSERT_FALSE(bytes);
        EXPECT_NE(bytes.error().message.find(c.message), std::string::npos) << bytes.error().message;
    }
    // The highest valid code point, U+10FFFF, is accepted, so the range check stops exactly at the
    // limit.
    KeyedArchiver fine;
    fine.encodeString("root", std::string("\xF4\x8F\xBF\xBF"));
    EXPECT_TRUE(fine.encodedData());
}

// Another property-list tool reads our archives, and its rewrite of them reads back the same.
TEST(KeyedArchiverInterop, plistutilConvertsOurArchivesBothWays) {
    // The test needs plistutil on the search path and goes no further without it.
    VELMORA_REQUIRE_TOOL(!testing::findProgram("plistutil").empty(), "plistutil is not installed");
    // TempHome supplies the scratch directory that holds the binary, XML and rewritten files.
    testing::TempHome home;
    const auto binary = home.root() / "record.bin";
    const auto xml = home.root() / "record.xml";
    const auto again = home.root() / "again.bin";
    const SampleRecord record = fullRecord();
    auto bytes = KeyedArchiver::archivedDataWithRootObject(record);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(writeFileAtomically(binary, *bytes));

    // Converting the binary archive to XML must expose the archiver name, UID references, the
    // class name, the escaped $$sign key and NS.time.
    ASSERT_EQ(std::system(("plistutil -i '" + binary.string() + "' -o '" + xml.string() + "'").c_str()), 0);
    auto xmlText = readFileText(xml);
    ASSERT_TRUE(xmlText);
    for (const char* expected : {"<string>NSKeyedArchiver</string>", "<key>CF$UID</key>",
                                 "<string>SampleRecord</string>", "<key>$$sign</key>", "<key>NS.time</key>"})
        EXPECT_NE(xmlText->find(expected), std::string::npos) << expected;

    // Converting the XML back gives bytes written by another tool, which must still decode to the
    // same record.
    ASSERT_EQ(std::system(("plistutil -i '" + xml.string() + "' -o '" + again.string() + "'").c_str()), 0);
    auto rewritten = readFileBytes(again);
    ASSERT_TRUE(rewritten);
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<SampleRecord>(*rewritten);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, record);
}

} // namespace
} // namespace velmora
