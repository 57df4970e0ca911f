/*
 * Tests KeyedUnarchiver by reading keyed archives from test-data fixtures, or from archives built
 * here with KeyedArchiver out of ArchiveValue trees. Each archive is decoded into the sample
 * record types, or into plain values when every class is accepted. The tests check field values,
 * which classes each key accepts, class-name mapping, how numbers are coerced, the nesting limit
 * and the rejection of malformed files. The helpers turn a read or write failure into a recorded
 * non-fatal failure plus empty bytes, so each test still reaches its own assertions. The last test
 * replays every archive fixture, and seeded mutations of the well-formed ones, through the fuzz
 * target's readArchiveEveryWay.
 */
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include "Platform/FileUtil.hpp"
#include "VelmoraKit/archive/ArchiveFuzzTarget.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/SampleRecords.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace velmora {
namespace {

using testing::SamplePoint;
using testing::SampleRecord;
using V = ArchiveValue;
using Bytes = std::vector<std::uint8_t>;

// Reads a file under the test-data folder. If the read fails, it records a failure that names the
// file and returns an empty vector, so the caller never dereferences an empty result.
Bytes fixture(const std::string& name) {
    auto bytes = readFileBytes(testing::testData(name));
    EXPECT_TRUE(bytes) << name;
    return bytes ? *bytes : Bytes{};
}

// Writes `root` with KeyedArchiver. If writing fails, it records the error's description and
// returns empty bytes.
Bytes archive(const V& root) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(bytes) << bytes.error().describe();
    return bytes ? *bytes : Bytes{};
}

// The third member of each field entry is the inline flag; false here stores latitude as a number
// object rather than as an inline primitive.
V point(double latitude) { return V::object({"SamplePoint", {{"latitude", V::real(latitude), false}}}); }

// A "SampleRecord" whose only field is `key` = `value`.
Bytes recordWith(const std::string& key, V value, bool inlineValue = false) {
    // A true `inlineValue` writes the value the way primitives are written, and false writes it as
    // an object; the tests use both to see which form each typed read accepts.
    return archive(V::object({"SampleRecord", {{key, std::move(value), inlineValue}}}));
}

// Errors are matched by substring, so extra text around the expected phrase does not fail a check.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(KeyedUnarchiver, readsAnArchiveWrittenByAnotherWriter) {
    auto record = KeyedUnarchiver::unarchivedObjectOfClass<SampleRecord>(fixture("archive-all-kinds.bin"));
    ASSERT_TRUE(record) << record.error().describe();
    // The expected date is given in seconds since the reference date, the same form a Date is
    // built from elsewhere in these tests.
    const Date date = Date::fromTimeIntervalSinceReferenceDate(721692800.5);
    EXPECT_EQ(record->count, 42);
    EXPECT_EQ(record->ratio, 0.25);
    EXPECT_TRUE(record->flag);
    EXPECT_EQ(record->speed, 3.5);
    EXPECT_EQ(record->position, 7);
    EXPECT_EQ(record->isWaypoint, false);
    EXPECT_EQ(record->bigNumber, -(std::int64_t{1} << 40));
    // The literal is split after \xBC because a hex escape would otherwise swallow the following
    // 'd' as another hex digit.
    EXPECT_EQ(record->name, "Rundweg S\xC3\xBC"
                            "d \xE2\x9B\xB0 \xF0\x9F\x8F\x94");
    EXPECT_EQ(record->notes, "plain text");
    EXPECT_EQ(record->date, date);
    EXPECT_EQ(record->image, (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0x00, 0x01}));
    EXPECT_EQ(record->buffer, (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(record->tags, V::array({V::string("walk"), V::string("loop")}));
    ASSERT_TRUE(record->points);
    auto points = *record->points;
    // The points come from a set, so they are sorted by latitude before the comparison, which
    // makes it independent of read order.
    std::sort(points.begin(), points.end(),
              [](const auto& a, const auto& b) { return a.latitude < b.latitude; });
    EXPECT_EQ(points, (std::vector<SamplePoint>{{-33.8688, 151.2093, std::nullopt, std::nullopt},
                                                {47.3769, 8.5417, std::nullopt, date}}));
    EXPECT_EQ(record->info,
              V::dictionary({{V::string("a"), V::integer(1)}, {V::string("b"), V::string("x")}}));
    EXPECT_EQ(record->color, (Color{1.0, 0.5, 0.0, 0.75}));
    ASSERT_TRUE(record->colorData);
    // colorData holds the bytes of a colour archived on its own, and reverseTransformedValue
    // decodes them back into a Color.
    EXPECT_EQ(ColorToDataTransformer::reverseTransformedValue(*record->colorData).value(),
              (Color{0, 0, 1, 1}));
    EXPECT_EQ(record->sign, "dollar");
    // The key is present but holds null (see the plain-value test below), and decodeString reads
    // that as absent.
    EXPECT_EQ(record->nothing, std::nullopt);
}

// With anyClass no class is checked, so the archive comes back as an ArchiveValue tree whose
// fields keep their stored keys, order and inline flags.
TEST(KeyedUnarchiver, showsAnyArchiveAsPlainValues) {
    auto root =
        KeyedUnarchiver::unarchivedObjectOfClasses(fixture("archive-all-kinds.bin"), ClassSet::anyClass());
    ASSERT_TRUE(root) << root.error().describe();
    ASSERT_TRUE(root->ifObject());
    EXPECT_EQ(root->className(), "SampleRecord");
    const auto& fields = root->ifObject()->fields;
    // There are 19 fields, one for each key SampleRecord::encodeWithCoder writes, in the same
    // order: count first and speed fourth.
    ASSERT_EQ(fields.size(), 19u);
    EXPECT_EQ(fields[0].key, "count");
    EXPECT_TRUE(fields[0].inlineValue);
    EXPECT_EQ(fields[3].key, "speed");
    EXPECT_FALSE(fields[3].inlineValue);
    // The ternary avoids dereferencing a null ifString result; a key starting with '$' is found
    // like any other field.
    EXPECT_EQ(root->find("$sign")->ifString() ? *root->find("$sign")->ifString() : "", "dollar");
    EXPECT_TRUE(root->find("nothing")->isNull());
    const V* points = root->find("points");
    ASSERT_TRUE(points && points->kind() == V::Kind::Set);
    ASSERT_EQ(points->members()->size(), 2u);
    EXPECT_EQ(points->members()->front().className(), "SamplePoint");
    // The plain view keeps the stored class NSMutableData, which the typed decodeData in
    // SampleRecord still accepts.
    EXPECT_EQ(root->find("buffer")->className(), "NSMutableData");
    // The colour shows up as an object carrying its stored UIColor keys, such as an integer
    // component count.
    EXPECT_EQ(root->find("color")->find("UIColorComponentCount")->ifInteger() != nullptr, true);
}

TEST(KeyedUnarchiver, mapsLegacyClassNamesBeforeCheckingClasses) {
    const Bytes legacy = fixture("archive-course-points-legacy-class.bin");
    auto unmapped = KeyedUnarchiver::unarchivedArrayOfObjectsOfClass<SamplePoint>(legacy);
    // Without a mapping the stored class name is checked as it stands against SamplePoint, and the
    // read fails at the root key.
    ASSERT_FALSE(unmapped);
    EXPECT_TRUE(
        contains(unmapped.error().message, "class \"CoursePointObject\" is not accepted for key \"root\""))
        << unmapped.error().message;

    auto coder = KeyedUnarchiver::forReadingFromData(legacy);
    ASSERT_TRUE(coder);
    // The mapping set on this one coder renames the stored class before the class check, so the
    // legacy points then decode as SamplePoint.
    coder->setClassName("CoursePointObject", "SamplePoint");
    auto points = coder->finish(coder->decodeArrayOfObjectsOfClass<SamplePoint>("root"));
    ASSERT_TRUE(points) << points.error().describe();
    EXPECT_EQ(*points,
              (std::vector<SamplePoint>{
                  {46.5, 7.25, 1.5, Date::fromTimeIntervalSinceReferenceDate(700000000.0)},
                  {46.6, 7.35, std::nullopt, Date::fromTimeIntervalSinceReferenceDate(700000010.0)}}));

    // Process-wide mappings apply to every unarchiver made afterwards.
    const Bytes older =
        archive(V::array({V::object({"OlderSamplePoint", {{"latitude", V::real(3.0), false}}})}));
    // Before the default mapping exists, OlderSamplePoint is rejected just like the legacy name
    // above.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedArrayOfObjectsOfClass<SamplePoint>(older));
    // Nothing here removes this mapping afterwards.
    KeyedUnarchiver::setDefaultClassName("OlderSamplePoint", "SamplePoint");
    auto mapped = KeyedUnarchiver::unarchivedArrayOfObjectsOfClass<SamplePoint>(older);
    ASSERT_TRUE(mapped) << mapped.error().describe();
    EXPECT_EQ(mapped->at(0).latitude, 3.0);
}

// Each case stores one value of an unaccepted class under a SampleRecord key, and the whole
// unarchive must fail with a message naming that class and key.
TEST(KeyedUnarchiver, failsTheWholeReadForAClassNotAcceptedForItsKey) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // The messages name the key being decoded at the point of failure: a text latitude inside a
    // member point reports "latitude", not "points". Members of the points set may be SamplePoint,
    // NSNumber or NSDate, as the accepted list in the "Evil" case shows.
    const std::vector<Case> cases = {
        {"text for a number", recordWith("speed", V::string("fast")),
         "class \"NSString\" is not accepted for key \"speed\" (accepted: NSNumber)"},
        {"number for text", recordWith("name", V::integer(5)),
         "class \"NSNumber\" is not accepted for key \"name\""},
        {"data for a date", recordWith("date", V::data({1})),
         "class \"NSData\" is not accepted for key \"date\""},
        {"mutable text for data", recordWith("image", V::string("x", true)),
         "class \"NSMutableString\" is not accepted for key \"image\""},
        {"array for a set", recordWith("points", V::array({point(1)})),
         "class \"NSArray\" is not accepted for key \"points\""},
        {"unknown member class", recordWith("points", V::set({V::object({"Evil", {}})})),
         "class \"Evil\" is not accepted for key \"points\" (accepted: SamplePoint, NSNumber, NSDate)"},
        {"text member in a set of points", recordWith("points", V::set({point(1), V::string("x")})),
         "class \"NSString\" is not accepted for key \"points\""},
        {"number in a list of texts", recordWith("tags", V::array({V::string("a"), V::integer(1)})),
         "class \"NSNumber\" is not accepted for key \"tags\""},
        {"date in a dictionary of numbers and texts",
         recordWith("info", V::dictionary({{V::string("d"), V::date(Date::fromTimeIntervalSince1970(0))}})),
         "class \"NSDate\" is not accepted for key \"info\""},
        {"record for a colour", recordWith("color", point(1)),
         "class \"SamplePoint\" is not accepted for key \"color\" (accepted: UIColor)"},
        {"text object for an inline number", recordWith("count", V::string("3")),
         "class \"NSString\" is not accepted for key \"count\""},
        {"text inside a member record",
         recordWith("points",
                    V::set({V::object({"SamplePoint", {{"latitude", V::string("north"), false}}})})),
         "class \"NSString\" is not accepted for key \"latitude\""},
        {"root of another class", archive(V::object({"Evil", {}})),
         "class \"Evil\" is not accepted for key \"root\""},
        {"plain text as the root", archive(V::string("SampleRecord")),
         "class \"NSString\" is not accepted for key \"root\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = KeyedUnarchiver::unarchivedObjectOfClass<SampleRecord>(c.bytes);
        // ASSERT inside the loop ends the test at the first case that wrongly succeeds;
        // SCOPED_TRACE names that case.
        ASSERT_FALSE(record);
        EXPECT_TRUE(contains(record.error().message, c.message)) << record.error().message;
    }
}

// Each case stores a subclass, or an inline/object variant, that the typed reads must still
// accept, and a per-case check looks at the decoded field.
TEST(KeyedUnarchiver, acceptsSubclassesAndListedExtraMembers) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(const SampleRecord&)> check;
    };
    const std::vector<Case> cases = {
        {"numbers beside points are accepted and left out",
         recordWith("points", V::set({point(2), V::integer(9)})),
         [](const SampleRecord& r) {
             // The number member passes the class check because NSNumber is listed as an extra
             // class for points, but only SamplePoint members become points, so the point with
             // latitude 2 is the only one left.
             EXPECT_EQ(r.points, (std::vector<SamplePoint>{{2.0, {}, {}, {}}}));
         }},
        {"a mutable array where arrays are accepted", recordWith("tags", V::array({V::string("t")}, true)),
         [](const SampleRecord& r) { EXPECT_EQ(r.tags, V::array({V::string("t")}, true)); }},
        {"mutable data where data is accepted", recordWith("image", V::data({7}, true)),
         [](const SampleRecord& r) { EXPECT_EQ(r.image, Bytes{7}); }},
        {"mutable text where text is accepted", recordWith("name", V::string("m", true)),
         [](const SampleRecord& r) { EXPECT_EQ(r.name, "m"); }},
        {"a number object where a primitive was written", recordWith("count", V::integer(5)),
         [](const SampleRecord& r) { EXPECT_EQ(r.count, 5); }},
        {"a primitive where a number object was written", recordWith("speed", V::real(1.5), true),
         [](const SampleRecord& r) { EXPECT_EQ(r.speed, 1.5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = KeyedUnarchiver::unarchivedObjectOfClass<SampleRecord>(c.bytes);
        ASSERT_TRUE(record) << record.error().describe();
        c.check(*record);
    }
}

// Acceptance depends on the stored class name, not on a class chain the archive lists for it, so
// "Evil" is rejected even when only NSString is asked for.
TEST(KeyedUnarchiver, ignoresAClassChainThatTheArchiveClaims) {
    const Bytes spoofed = fixture("archive-spoofed-class-chain.bin");
    auto text = KeyedUnarchiver::unarchivedObjectOfClasses(spoofed, {ArchiveClass::kNSString});
    ASSERT_FALSE(text);
    EXPECT_TRUE(contains(text.error().message, "class \"Evil\" is not accepted")) << text.error().message;
}

// A record reading one key in each typed way, to see which stored forms each read accepts.
struct Probe {
    // Matches the "Probe" class name that the archives in the number test are written with.
    static constexpr std::string_view kArchiveClassName = "Probe";
    // The -1 defaults would show a decode call that never assigned.
    double asDouble = -1;
    std::int64_t asInteger = -1;
    bool asBool = false;
    std::optional<double> asNumber;
    std::optional<std::int64_t> asIntegerNumber;
    // Writing does nothing because probes are only ever read.
    void encodeWithCoder(KeyedArchiver&) const {}
    // Reads the single key "x" with every typed call in turn, so one archive shows how each read
    // treats the same stored value.
    static std::optional<Probe> initWithCoder(KeyedUnarchiver& coder) {
        Probe p;
        p.asDouble = coder.decodeDouble("x");
        p.asInteger = coder.decodeInteger("x");
        p.asBool = coder.decodeBool("x");
        p.asNumber = coder.decodeNumber("x");
        p.asIntegerNumber = coder.decodeIntegerNumber("x");
        return p;
    }
};

// For each stored form, all five reads must agree. A real is truncated toward zero for integers
// (-2.75 gives -2), and a boolean is true only for a non-zero value (0.0 gives false).
TEST(KeyedUnarchiver, readsNumbersInEveryFormTheyAreStored) {
    struct Case {
        const char* name;
        V value;
        bool inlineValue;
        double asDouble;
        std::int64_t asInteger;
        bool asBool;
    };
    const std::vector<Case> cases = {
        {"inline integer", V::integer(3), true, 3.0, 3, true},
        {"inline real", V::real(-2.75), true, -2.75, -2, true},
        {"inline boolean", V::boolean(true), true, 1.0, 1, true},
        {"integer object", V::integer(-4), false, -4.0, -4, true},
        {"real object", V::real(0.0), false, 0.0, 0, false},
        {"boolean object", V::boolean(false), false, 0.0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = KeyedUnarchiver::unarchivedObjectOfClass<Probe>(
            archive(V::object({"Probe", {{"x", c.value, c.inlineValue}}})));
        ASSERT_TRUE(probe) << probe.error().describe();
        EXPECT_EQ(probe->asDouble, c.asDouble);
        EXPECT_EQ(probe->asInteger, c.asInteger);
        EXPECT_EQ(probe->asBool, c.asBool);
        // The optional reads are compared straight against the plain expected values, and they
        // match when present and equal.
        EXPECT_EQ(probe->asNumber, c.asDouble);
        EXPECT_EQ(probe->asIntegerNumber, c.asInteger);
    }
    // Absent keys read as zero and false for primitives and as absent for objects.
    auto empty = KeyedUnarchiver::unarchivedObjectOfClass<Probe>(archive(V::object({"Probe", {}})));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->asDouble, 0.0);
    EXPECT_EQ(empty->asInteger, 0);
    EXPECT_FALSE(empty->asBool);
    EXPECT_EQ(empty->asNumber, std::nullopt);
    // A real beyond the integer range is not quietly wrapped.
    auto huge = KeyedUnarchiver::unarchivedObjectOfClass<Probe>(
        archive(V::object({"Probe", {{"x", V::real(1e19), false}}})));
    // 1e19 is above the largest 64-bit signed integer (about 9.22e18), so an integer read of it
    // fails the whole unarchive.
    ASSERT_FALSE(huge);
    EXPECT_TRUE(contains(huge.error().message, "not a 64-bit integer"));
}

// Builds `depth` nested arrays: depth 1 is one empty array, and each loop pass wraps the value
// once more, so depth 3 gives [[[]]].
V nestedArrays(int depth) {
    V value = V::array({});
    for (int i = 1; i < depth; ++i)
        value = V::array({value});
    return value;
}

TEST(KeyedUnarchiver, limitsNesting) {
    struct Case {
        int depth;
        bool readable;
    };
    // Up to 128 levels, counted as nestedArrays counts them, are readable and 129 is not; 400
    // checks that a far deeper input fails the same way.
    for (const auto& c : {Case{60, true}, Case{128, true}, Case{129, false}, Case{400, false}}) {
        SCOPED_TRACE(c.depth);
        auto value = KeyedUnarchiver::unarchivedObjectOfClasses(archive(nestedArrays(c.depth)),
                                                                {ArchiveClass::kNSArray});
        EXPECT_EQ(value.ok(), c.readable);
        if (!value.ok()) {
            EXPECT_TRUE(contains(value.error().message, "nested more than 128 deep"))
                << value.error().message;
        }
    }
}

// Each fixture has one structural fault, and the expected phrase identifies which check caught it.
TEST(KeyedUnarchiver, rejectsMalformedAndHostileArchives) {
    struct Case {
        const char* file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"archive-bad-truncated.bin", "malformed binary property list"},
        {"archive-bad-header-only.bin", "too short"},
        {"archive-bad-not-a-plist.bin", "not a binary property list"},
        {"archive-bad-offset-table-outside.bin", "offset table at"},
        {"archive-bad-object-count-too-large.bin", "do not fit the offset table"},
        {"archive-bad-huge-count.bin", "container of 1099511627776 members runs past the objects"},
        {"archive-bad-string-past-end.bin", "runs past the objects"},
        {"archive-bad-bad-marker.bin", "unknown object marker 0x17"},
        {"archive-bad-plist-level-cycle.bin", "nested more than 128 deep"},
        {"archive-bad-wrong-archiver.bin", "not a keyed archive: \"$archiver\" is \"SomethingElse\""},
        {"archive-bad-wrong-version.bin", "unsupported keyed archive version 7"},
        {"archive-bad-uid-out-of-range.bin", "object reference 99 out of range"},
        {"archive-bad-cyclic-array.bin", "contains itself"},
        {"archive-bad-cyclic-records.bin", "contains itself"},
        {"archive-bad-deep-nesting.bin", "nested more than 128 deep"},
        {"archive-bad-shared-bomb.bin", "refers to its objects more often than its size allows"},
        {"archive-bad-shared-string-bomb.bin", "expands to more text and data than its size allows"},
        {"archive-bad-class-name-not-text.bin", "has no \"$classname\" text"},
        {"archive-bad-object-without-class.bin", "has no class"},
        {"archive-bad-class-reference-out-of-range.bin", "class reference 500 out of range"},
        {"archive-bad-dictionary-unmatched.bin", "unmatched keys and values"},
        {"archive-bad-date-without-time.bin", "has no \"NS.time\""},
        {"archive-bad-no-null-first.bin", "does not start with \"$null\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = fixture(c.file);
        // The structure reader accepts every class, so only the fault itself can stop it.
        auto value = KeyedUnarchiver::unarchivedObjectOfClasses(bytes, ClassSet::anyClass());
        ASSERT_FALSE(value);
        EXPECT_TRUE(contains(value.error().message, c.message)) << value.error().message;
    }
}

// The seed corpus of the archive fuzzer, replayed, and a fixed run of mutations of the
// well-formed fixtures: bytes flipped, files cut short, slices repeated.
TEST(KeyedArchiveFuzz, replaysTheSeedCorpusAndMutationsOfIt) {
    // Collects every archive-*.bin in the test-data folder, the good fixtures and the bad ones
    // alike.
    std::vector<std::pair<std::string, Bytes>> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(testing::testData(""))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("archive-") && name.ends_with(".bin")) corpus.emplace_back(name, fixture(name));
    }
    // directory_iterator gives no fixed order, so sorting keeps the run order, and with it the
    // random draws below, the same on every run.
    std::sort(corpus.begin(), corpus.end());
    // At least 20 files guards against reading an empty or wrong folder and passing trivially.
    ASSERT_GE(corpus.size(), 20u);
    for (const auto& [name, bytes] : corpus) {
        SCOPED_TRACE(name);
        // Counts how many ways of reading the bytes succeeded: every bad fixture must fail each
        // way, and every other fixture must succeed at least one way.
        const int succeeded = testing::readArchiveEveryWay(bytes);
        if (name.starts_with("archive-bad-")) {
            EXPECT_EQ(succeeded, 0);
        } else {
            EXPECT_GE(succeeded, 1);
        }
    }

    // A fixed seed makes the mutation sequence the same on every run, so a failing mutation can be
    // reproduced.
    std::mt19937 random(20240229);
    int mutations = 0;
    for (const auto& [name, original] : corpus) {
        // Bad fixtures are skipped, and so are files under 16 bytes.
        if (name.starts_with("archive-bad-") || original.size() < 16) continue;
        // Each file gets 400 mutations, and i % 4 cycles through the four kinds, so each kind gets
        // 100.
        for (int i = 0; i < 400; ++i) {
            Bytes bytes = original;
            auto at = [&](std::size_t size) {
                // Returns a uniform index in [0, size - 1]; every call is given a non-zero size,
                // since each copy starts at 16 bytes or more.
                return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
            };
            switch (i % 4) {
            case 0:
                // The flipped bit is i / 4 % 8, so successive bit flips walk through bits 0 to 7:
                // i = 0 flips bit 0, i = 28 bit 7, and i = 32 bit 0 again.
                bytes[at(bytes.size())] ^= static_cast<std::uint8_t>(1u << (i / 4 % 8));
                break;
            case 1:
                bytes[at(bytes.size())] = static_cast<std::uint8_t>(random());
                break;
            case 2:
                // Truncates to a length in [0, size - 1], so the copy is always at least one byte
                // shorter and may be empty.
                bytes.resize(at(bytes.size()));
                break;
            case 3: {
                const std::size_t from = at(bytes.size());
                // The slice is 1 to 16 bytes, capped at the original's end. For example, size 100,
                // from 95 and a draw of 10 give min(5, 11) = 5.
                const std::size_t length = std::min<std::size_t>(bytes.size() - from, 1 + at(16));
                // The slice is copied from `original` into a random spot of `bytes`, so the source
                // range is never part of the vector being modified.
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(bytes.size())),
                             original.begin() + static_cast<std::ptrdiff_t>(from),
                             original.begin() + static_cast<std::ptrdiff_t>(from + length));
                break;
            }
            }
            // The result is ignored here; a mutated archive only has to be read without the
            // program faulting.
            testing::readArchiveEveryWay(bytes);
            ++mutations;
        }
    }
    // More than 1000 mutations needs at least three well-formed fixtures of 16 bytes or more (3 ×
    // 400 = 1200).
    EXPECT_GT(mutations, 1000);
}

} // namespace
} // namespace velmora
