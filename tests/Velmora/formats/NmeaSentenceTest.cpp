/*
 * Tests NmeaSentence::parse and the NmeaField readers. Hand-written lines cover the accepted
 * shapes and each NmeaFault. Recorded receiver logs are tallied by fault. 200 000 seeded mutations
 * of those logs go through checkNmeaSentence, which requires every fault to carry a message and
 * every accepted sentence to write back to its own line. withChecksum and linesOf build the
 * inputs.
 */
#include "Velmora/formats/NmeaSentence.hpp"

#include "Velmora/formats/NmeaSentenceFuzzTarget.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Rule = NmeaSentence::ChecksumRule;

// Builds a valid line from a body without working out the XOR by hand: the checksum goes after '*'
// as two upper-case hex digits, which with the NUL fill the four-byte buffer. Pass '!' as start
// for encapsulated sentences.
std::string withChecksum(const std::string& body, char start = '$') {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", NmeaSentence::checksumOf(body));
    return std::string(1, start) + body + "*" + digits;
}

std::vector<std::string> linesOf(const std::string& name) {
    // Binary mode and getline split on '\n' only, so lines of a CRLF log keep their '\r', which
    // parse must take as a line end.
    std::ifstream in(testing::corpusFile(name), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(NmeaSentence, TakesApartTalkerTypeFieldsAndChecksum) {
    // The trailing "\r\n" is taken as the line end, not as field bytes.
    const auto parsed =
        NmeaSentence::parse("$GPRMC,032908.379,A,4231.8291,N,08807.3033,W,0.17,138.92,070804,,*12\r\n");
    ASSERT_TRUE(parsed) << parsed.message;
    const auto& s = parsed.sentence;
    EXPECT_EQ(s.start, '$');
    EXPECT_EQ(s.talker, "GP");
    EXPECT_EQ(s.type, "RMC");
    EXPECT_EQ(s.address(), "GPRMC");
    // The two commas before '*' in "070804,,*12" make fields 9 and 10 empty, so there are 11
    // fields, not 9.
    ASSERT_EQ(s.fields.size(), 11u);
    EXPECT_EQ(s.field(0), "032908.379");
    EXPECT_EQ(s.field(8), "070804");
    EXPECT_EQ(s.field(9), "");
    EXPECT_EQ(s.field(10), "");
    // field() answers an index past the end with an empty text instead of failing, which lets
    // readers ask for optional fields freely.
    EXPECT_EQ(s.field(11), ""); // beyond the last field
    EXPECT_EQ(s.checksum, std::optional<std::uint8_t>(0x12));
}

TEST(NmeaSentence, AcceptedShapes) {
    struct Case {
        const char* name;
        std::string line;
        Rule rule;
        const char* talker;
        const char* type;
        std::size_t fieldCount;
    };
    // A proprietary address splits after its P, so PORZD gives talker P and type ORZD. A body with
    // no comma has zero fields. The last line passes only because the rule is optional; under the
    // default rule the same line is the missing-checksum fault below.
    const std::vector<Case> cases = {
        {"GN talker", withChecksum("GNGGA,135651.997,5543.0328,N,03724.7198,E,1,06,01.8,165.6,M,14.6,M,,"),
         Rule::required, "GN", "GGA", 14},
        {"proprietary", "$PORZD,A,024.2*38", Rule::required, "P", "ORZD", 2},
        {"lower-case checksum digits", "$GPRMB,V,,,,,,,,,,,,A,S*0e", Rule::required, "GP", "RMB", 14},
        {"encapsulated", withChecksum("AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0", '!'), Rule::required,
         "AI", "VDM", 6},
        {"no fields", withChecksum("GPRMC"), Rule::required, "GP", "RMC", 0},
        {"no checksum where optional", "$GPGGA,,,,,,0,,,,M,,M,,", Rule::optional, "GP", "GGA", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = NmeaSentence::parse(c.line, c.rule);
        ASSERT_TRUE(parsed) << parsed.message;
        EXPECT_EQ(parsed.sentence.talker, c.talker);
        EXPECT_EQ(parsed.sentence.type, c.type);
        EXPECT_EQ(parsed.sentence.fields.size(), c.fieldCount);
    }
}

TEST(NmeaSentence, Faults) {
    struct Case {
        const char* name;
        std::string line;
        NmeaFault fault;
    };
    // good has no line end, so cutting or appending bytes acts on the checksum digits directly:
    // dropping the last byte leaves "*1", replacing it with "3" gives "*13", and substr(0, 40)
    // cuts inside the fields so no '*' remains.
    const std::string good = "$GPRMC,032908.379,A,4231.8291,N,08807.3033,W,0.17,138.92,070804,,*12";
    // The NUL case gives an explicit length of 14 so the embedded NUL stays in the string. A
    // second '$' inside a body is a bad character, not the start of a new sentence.
    const std::vector<Case> cases = {
        {"empty", "", NmeaFault::notASentence},
        {"only a line end", "\r\n", NmeaFault::notASentence},
        {"comment", "# Name: CH-4711", NmeaFault::notASentence},
        {"no start character", good.substr(1), NmeaFault::notASentence},
        {"leading blank", " " + good, NmeaFault::notASentence},
        {"checksum off by one", good.substr(0, good.size() - 1) + "3", NmeaFault::badChecksum},
        {"checksum of one digit", good.substr(0, good.size() - 1), NmeaFault::badChecksum},
        {"checksum not hexadecimal", good.substr(0, good.size() - 1) + "G", NmeaFault::badChecksum},
        {"bytes after the checksum", good + "X", NmeaFault::badChecksum},
        {"missing checksum", "$GPGGA,,,,,,0,,,,M,,M,,", NmeaFault::missingChecksum},
        {"truncated before the checksum", good.substr(0, 40), NmeaFault::missingChecksum},
        {"NUL byte", std::string("$GPGGA,1\0,2*00", 14), NmeaFault::badCharacter},
        {"merged sentences", "$GPGSV,3,1,12,20,76,058,40$GPGGA,000343.03,4808.9993,N*56",
         NmeaFault::badCharacter},
        {"byte above 0x7E", "$GPTXT,\xC3\xA9*00", NmeaFault::badCharacter},
        {"carriage return inside", "$GPTXT,a\rb*00", NmeaFault::badCharacter},
        {"lower-case address", withChecksum("gprmc,1"), NmeaFault::badAddress},
        {"four-letter address", withChecksum("GPRM,1"), NmeaFault::badAddress},
        {"empty address", withChecksum(",1,2"), NmeaFault::badAddress},
        {"lone P", withChecksum("P,1"), NmeaFault::badAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This uses the default rule, which the missing-checksum cases show requires a checksum.
        const auto parsed = NmeaSentence::parse(c.line);
        EXPECT_EQ(parsed.fault, c.fault);
        EXPECT_FALSE(parsed.message.empty());
    }
}

TEST(NmeaSentence, FieldReaders) {
    struct Case {
        const char* name;
        std::optional<double> got;
        std::optional<double> expected;
    };
    const double day19940323 = 8847.0; // days from 1970-01-01
    // Latitude is degrees then minutes: "4807.038" is 48 + 7.038 / 60 = 48.1173, and "01131.000"
    // is 11 + 31 / 60. The hemisphere letter must suit the axis, and minutes must stay below 60.
    // Time is hhmmss: "123519" is 12·3600 + 35·60 + 19 = 45319; second 60 is taken, but hour 24
    // and minute 60 are not. Unlike decimalNumber, number refuses exponents.
    const std::vector<Case> cases = {
        {"latitude N", NmeaField::latitude("4807.038", "N"), 48.1173},
        {"latitude S", NmeaField::latitude("4807.038", "S"), -48.1173},
        {"longitude E", NmeaField::longitude("01131.000", "E"), 11.516666666666667},
        {"longitude W", NmeaField::longitude("01131.000", "W"), -11.516666666666667},
        {"latitude exactly 0", NmeaField::latitude("0000.0000", "N"), 0.0},
        {"latitude 90", NmeaField::latitude("9000.000", "S"), -90.0},
        {"latitude beyond 90", NmeaField::latitude("9000.001", "N"), std::nullopt},
        {"longitude beyond 180", NmeaField::longitude("18000.01", "E"), std::nullopt},
        {"minutes of 60", NmeaField::latitude("4860.000", "N"), std::nullopt},
        {"hemisphere missing", NmeaField::latitude("4807.038", ""), std::nullopt},
        {"hemisphere E on a latitude", NmeaField::latitude("4807.038", "E"), std::nullopt},
        {"signed latitude", NmeaField::latitude("-4807.038", "N"), std::nullopt},
        {"empty latitude", NmeaField::latitude("", "N"), std::nullopt},
        {"time", NmeaField::timeOfDay("123519"), 45319.0},
        {"time with fraction", NmeaField::timeOfDay("032908.379"), 12548.379},
        {"time with a bare point", NmeaField::timeOfDay("032908."), 12548.0},
        {"leap second", NmeaField::timeOfDay("235960"), 86400.0},
        {"hour 24", NmeaField::timeOfDay("240000"), std::nullopt},
        {"minute 60", NmeaField::timeOfDay("126000"), std::nullopt},
        {"short time", NmeaField::timeOfDay("12351"), std::nullopt},
        {"time with letters", NmeaField::timeOfDay("1235a9"), std::nullopt},
        {"fraction with letters", NmeaField::timeOfDay("123519.5x"), std::nullopt},
        {"number", NmeaField::number("022.4"), 22.4},
        {"negative number", NmeaField::number("-34.2"), -34.2},
        {"plus sign", NmeaField::number("+1"), 1.0},
        {"exponent", NmeaField::number("1e5"), std::nullopt},
        {"nan", NmeaField::number("nan"), std::nullopt},
        {"lone point", NmeaField::number("."), std::nullopt},
        {"two points", NmeaField::number("1.2.3"), std::nullopt},
        {"empty number", NmeaField::number(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.got.has_value(), c.expected.has_value());
        if (c.got) {
            // Degrees come from dividing minutes by 60, which is not exact in binary, so an
            // absolute tolerance is used instead of equality.
            EXPECT_NEAR(*c.got, *c.expected, 1e-9);
        }
    }

    struct DateCase {
        const char* text;
        std::optional<long long> days;
    };
    // Dates are ddmmyy. The day counts show two-digit years 80 to 99 falling in the 1900s and 00
    // to 79 in the 2000s. A missing leap day, month 13, day 0 and texts of five or seven digits
    // are refused.
    const std::vector<DateCase> dates = {
        {"230394", static_cast<long long>(day19940323)},
        {"010180", 3652},  // the first year of GPS time
        {"311279", 40176}, // the last two-digit year before the century turns back
        {"290200", 11016}, // 2000 is a leap year
        {"290201", std::nullopt},
        {"311304", std::nullopt},
        {"000104", std::nullopt},
        {"31040", std::nullopt},
        {"3104044", std::nullopt},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NmeaField::date(c.text), c.days);
    }
    const auto when = NmeaField::dateTime("230394", "123519");
    ASSERT_TRUE(when);
    // The date's days times 86 400 plus the time of day: 8847 · 86400 + 45319 = 764 426 119
    // seconds.
    EXPECT_DOUBLE_EQ(when->timeIntervalSince1970(), 764426119.0); // 1994-03-23T12:35:19Z
    // Without a readable date there is no result, even though the time is good.
    EXPECT_FALSE(NmeaField::dateTime("", "123519"));
}

// Counts checked against a separate scan of each log (a regular expression for the shape, the XOR
// of the body for the checksum).
TEST(NmeaSentence, ReceiverLogs) {
    struct Case {
        const char* file;
        int lines, parsed, badChecksum, notASentence, otherFaults;
    };
    // Each row adds up: 154 = 86 + 38 + 22 + 8 for the corrupt log, and 1568 = 1558 + 10 for the
    // second log.
    const std::vector<Case> cases = {
        {"nmea-gpsbabel-gp-track.nmea", 894, 894, 0, 0, 0},
        {"nmea-gpsd-telit-he910.log", 1568, 1558, 0, 10, 0},
        {"nmea-gpsd-gp320-coldboot-corrupt.log", 154, 86, 38, 22, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto lines = linesOf(c.file);
        // std::map value-initialises on first access, so faults[x] below reads 0 for a fault never
        // seen.
        std::map<NmeaFault, int> faults;
        for (const auto& line : lines) {
            ++faults[NmeaSentence::parse(line).fault];
            // The log lines must also keep the write-back properties, not only the random ones.
            EXPECT_EQ(testing::checkNmeaSentence(line), "");
        }
        EXPECT_EQ(static_cast<int>(lines.size()), c.lines);
        EXPECT_EQ(faults[NmeaFault::none], c.parsed);
        EXPECT_EQ(faults[NmeaFault::badChecksum], c.badChecksum);
        EXPECT_EQ(faults[NmeaFault::notASentence], c.notASentence);
        EXPECT_EQ(faults[NmeaFault::badCharacter] + faults[NmeaFault::badAddress] +
                      faults[NmeaFault::missingChecksum],
                  c.otherFaults);
    }
}

// Seeded random input: real sentences with bytes flipped, cut, repeated and inserted, and plain
// random bytes. The fuzz target (tests/fuzz/NmeaSentenceFuzzer.cpp) checks the same properties.
TEST(NmeaSentence, RandomInputKeepsItsProperties) {
    std::vector<std::string> seeds;
    for (const char* file : {"nmea-gpsbabel-gp-track.nmea", "nmea-gpsd-gp320-coldboot-corrupt.log",
                             "nmea-gpsd-ch4711-gp-gn-gl-mix.log"}) {
        for (auto& line : linesOf(file))
            seeds.push_back(std::move(line));
    }
    // A fixed seed makes each failure repeatable; the ASSERT message prints the input that broke.
    std::mt19937 random(20240611u);
    const std::string alphabet = "$!*,.0123456789ABCDEFGPNSWEMVabcdef\r\n\0\x7f\xff ";
    // Draws uniformly from 0 to n - 1. With n = 0 the bound wraps to the largest size_t, so
    // callers must never pass an empty size.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    int accepted = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string line = seeds[pick(seeds.size())];
        // Between 0 and 3 edits, so about a quarter of the inputs are seed lines left as they are.
        const int edits = static_cast<int>(pick(4));
        // The loop stops once the line is empty, because pick(line.size()) would then return an
        // index past the end.
        for (int e = 0; e < edits && !line.empty(); ++e) {
            switch (pick(5)) {
            case 0:
                line[pick(line.size())] = alphabet[pick(alphabet.size())];
                break;
            case 1:
                // Truncates to a length strictly below the current one, so at least the last byte
                // goes.
                line.resize(pick(line.size()));
                break;
            case 2:
                line.insert(pick(line.size() + 1), 1, alphabet[pick(alphabet.size())]);
                break;
            case 3:
                // Appends a suffix of the line to itself, repeating its tail, which can join two
                // sentences.
                line += line.substr(pick(line.size()));
                break;
            default:
                // Replaces the whole line with 0 to 99 bytes drawn over all 256 values.
                line.assign(pick(100), '\0');
                for (auto& c : line)
                    c = static_cast<char>(pick(256));
            }
        }
        const auto broken = testing::checkNmeaSentence(line);
        ASSERT_EQ(broken, "") << "input: " << line;
        accepted += NmeaSentence::parse(line) ? 1 : 0;
    }
    // Unedited seeds alone keep a good share valid; a checksum guards the rest.
    EXPECT_GT(accepted, 20000);
    EXPECT_LT(accepted, 150000);
}

} // namespace
} // namespace velmora
