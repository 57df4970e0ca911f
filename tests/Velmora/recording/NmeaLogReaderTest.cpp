/*
 * Checks NmeaLogReader on inline sentence text and on receiver logs from the test corpus. It
 * covers how the sentences of one epoch combine into a single fix with its accuracies, altitude,
 * speed and course, and how each rejected line is counted by kind. Inline text is built from
 * sentence() strings joined by lines() and read with readText. Corpus files go through readFile,
 * whose result tests false on failure and carries an error that can be described.
 */
#include "Velmora/recording/NmeaLogReader.hpp"

#include "Velmora/recording/RecordingTestSupport.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmora {
namespace {

using testing::sentence;

// Every line, the last one included, gets a CRLF ending. The line count of 15 in
// BadInputIsSkippedAndCounted relies on this.
std::string lines(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& line : list)
        text += line + "\r\n";
    return text;
}

// GGA, GSA and RMC share the time 032908.379, so together they form one epoch. The GSA carries
// HDOP 1.6 and VDOP 4.5.
const std::string kGga =
    sentence("GPGGA,032908.379,4231.8291,N,08807.3033,W,1,05,1.6,209.8,M,-34.2,M,0.0,0000");
const std::string kGsa = sentence("GPGSA,A,3,28,08,11,27,07,,,,,,,,4.9,1.6,4.5");
const std::string kRmc = sentence("GPRMC,032908.379,A,4231.8291,N,08807.3033,W,10.0,138.92,070804,,");

TEST(NmeaLogReader, OneEpochBecomesOneFix) {
    struct Case {
        const char* name;
        std::vector<std::string> sentences;
        double horizontal, vertical, altitude, speed, course;
    };
    // Ten knots in metres per second: 10 × 1852 m / 3600 s ≈ 5.144 m/s.
    const double knots10 = 10.0 * 1852.0 / 3600.0;
    const std::vector<Case> cases = {
        {"GGA, GSA and RMC: DOP x 5 m", {kGga, kGsa, kRmc}, 8.0, 22.5, 209.8, knots10, 138.92},
        {"GST sigmas win over DOP",
         {kGga, kGsa, kRmc, sentence("GPGST,032908.379,2.0,3.0,2.0,45.0,3.0,4.0,6.5")},
         5.0,
         6.5,
         209.8,
         knots10,
         138.92},
        {"GST without altitude sigma: vertical from VDOP",
         {kGga, kGsa, kRmc, sentence("GPGST,032908.379,2.0,3.0,2.0,45.0,3.0,4.0,")},
         5.0,
         22.5,
         209.8,
         knots10,
         138.92},
        {"no GSA: vertical at 1.5 x HDOP", {kGga, kRmc}, 8.0, 12.0, 209.8, knots10, 138.92},
        {"RMC alone: nominal HDOP 2, no altitude", {kRmc}, 10.0, -1.0, 0.0, knots10, 138.92},
        {"RMC void",
         {kGga, sentence("GPRMC,032908.379,V,4231.8291,N,08807.3033,W,10.0,138.92,070804,,")},
         -1.0,
         -1.0,
         209.8,
         -1.0,
         -1.0},
        {"GGA without fix",
         {sentence("GPGGA,032908.379,4231.8291,N,08807.3033,W,0,05,1.6,209.8,M,-34.2,M,0.0,0000"), kRmc},
         -1.0,
         -1.0,
         209.8,
         -1.0,
         -1.0},
        {"mode indicator N",
         {sentence("GNRMC,032908.379,A,4231.8291,N,08807.3033,W,10.0,138.92,070804,,,N")},
         -1.0,
         -1.0,
         0.0,
         -1.0,
         -1.0},
        {"empty speed and course",
         {sentence("GPRMC,032908.379,A,4231.8291,N,08807.3033,W,,,070804,,")},
         10.0,
         -1.0,
         0.0,
         -1.0,
         -1.0},
    };
    // Worked figures: HDOP 1.6 × 5 = 8 m and VDOP 4.5 × 5 = 22.5 m. The GST latitude and longitude
    // sigmas 3 and 4 give √(9+16) = 5 m, and its altitude sigma 6.5 becomes the vertical accuracy.
    // Without a GSA the vertical accuracy is 1.5 × 8 = 12 m. An RMC alone gets HDOP 2, so 2 × 5 =
    // 10 m. The value -1 marks an accuracy, speed or course that is not valid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = NmeaLogReader::readText(lines(c.sentences));
        ASSERT_EQ(log.fixes.size(), 1u);
        const auto& fix = log.fixes[0];
        // The ddmm.mmmm fields become degrees as 42 + 31.8291/60. The W hemisphere makes the
        // longitude negative.
        EXPECT_NEAR(fix.coordinate.latitude, 42.0 + 31.8291 / 60.0, 1e-12);
        EXPECT_NEAR(fix.coordinate.longitude, -(88.0 + 7.3033 / 60.0), 1e-12);
        EXPECT_DOUBLE_EQ(fix.timestamp.timeIntervalSince1970(), 1091849348.379); // 2004-08-07T03:29:08.379Z
        EXPECT_NEAR(fix.horizontalAccuracy, c.horizontal, 1e-9);
        EXPECT_NEAR(fix.verticalAccuracy, c.vertical, 1e-9);
        EXPECT_NEAR(fix.altitude, c.altitude, 1e-9);
        EXPECT_NEAR(fix.speed, c.speed, 1e-9);
        EXPECT_NEAR(fix.course, c.course, 1e-9);
        // A fix counts as void exactly when its horizontal accuracy is below zero. A fix with
        // empty speed and course keeps its 10 m accuracy and so is not void.
        EXPECT_EQ(log.counts.voidFixes, c.horizontal < 0 ? 1 : 0);
    }
}

TEST(NmeaLogReader, BadInputIsSkippedAndCounted) {
    const std::string rmc2 = sentence("GPRMC,032909.379,A,4231.8291,N,08807.3034,W,0.18,145.85,070804,,");
    // Among these 15 lines the counters expect three malformed ones: the truncated sentence, the
    // one cut before its checksum and the NUL-filled one. They expect four impossible values
    // (minute 61, day 32, hour 25, negative speed), one line without a time and one GSV that is
    // ignored.
    const std::string text = lines({
        "# a comment header",
        "",
        kRmc,
        "garbage that is no sentence",
        kRmc.substr(0, kRmc.size() - 1) + "0",                                    // checksum broken
        sentence("GPRMC,032909.379,A,4231.8291,N"),                               // truncated
        kRmc.substr(0, 30),                                                       // cut before the checksum
        sentence("GPRMC,032910.379,A,4261.8291,N,08807.3033,W,0.1,1.0,070804,,"), // minute 61
        sentence("GPRMC,032911.379,A,4231.8291,N,08807.3033,W,0.1,1.0,320804,,"), // day 32
        sentence("GPRMC,250000,A,4231.8291,N,08807.3033,W,0.1,1.0,070804,,"),     // hour 25
        sentence("GPRMC,032912.379,A,4231.8291,N,08807.3033,W,-3,1.0,070804,,"),  // negative speed
        sentence("GPRMC,,V,,,,,,,,,,N"),                                          // no fix, no clock
        sentence("GPGSV,3,1,09,28,64,316,40,08,60,189,42,11,50,085,46,07,37,246,45"),
        std::string("$GPRMC,\0\0\0", 10),
        rmc2,
    });
    const auto log = NmeaLogReader::readText(text);
    EXPECT_EQ(log.fixes.size(), 2u);
    const auto& n = log.counts;
    EXPECT_EQ(n.lines, 15); // the text ends with a line end: no empty last line
    EXPECT_EQ(n.comments, 2);
    EXPECT_EQ(n.garbage, 1);
    EXPECT_EQ(n.badChecksum, 1);
    EXPECT_EQ(n.malformed, 3);
    EXPECT_EQ(n.impossible, 4);
    EXPECT_EQ(n.withoutTime, 1);
    EXPECT_EQ(n.ignored, 1);
    EXPECT_EQ(n.fixes, 2);
    // skipped() gives 10 of the 13 lines that yield no fix. That fits a sum of garbage,
    // badChecksum, malformed, impossible and withoutTime (1+1+3+4+1 = 10), which matches the
    // corpus cases below where skipped equals withoutTime.
    EXPECT_EQ(n.skipped(), 10);
}

// Figures checked against a separate scan of each log (RMC sentences with a time and a date,
// one per time of day; status V or mode N void).
TEST(NmeaLogReader, ReceiverLogs) {
    struct Case {
        const char* file;
        int fixes, voidFixes, withoutTime, skipped;
    };
    const std::vector<Case> cases = {
        {"nmea-gpsbabel-gp-track.nmea", 154, 0, 0, 0},
        {"nmea-gpsd-telit-he910.log", 187, 0, 37, 37},
        {"nmea-gpsd-quectel-l76k-gn-only.log", 150, 0, 1, 1}, // the log ends inside an epoch: a GGA alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto log = NmeaLogReader::readFile(testing::corpusFile(c.file));
        // On failure the error's description is printed with the assertion.
        ASSERT_TRUE(log) << log.error().describe();
        EXPECT_EQ(static_cast<int>(log->fixes.size()), c.fixes);
        EXPECT_EQ(log->counts.voidFixes, c.voidFixes);
        EXPECT_EQ(log->counts.withoutTime, c.withoutTime);
        EXPECT_EQ(log->counts.skipped(), c.skipped);
    }
    // Fractional seconds survive: the second fix of the track is one second after the first.
    const auto track = NmeaLogReader::readFile(testing::corpusFile("nmea-gpsbabel-gp-track.nmea"));
    ASSERT_TRUE(track);
    // The .379 fraction of the first time is kept, so the gap to the next fix is one second to
    // within a microsecond.
    EXPECT_NEAR(track->fixes[1].timestamp.timeIntervalSinceDate(track->fixes[0].timestamp), 1.0, 1e-6);
    EXPECT_NEAR(track->fixes[0].timestamp.timeIntervalSince1970(), 1091849348.379, 1e-6);
    // The torture log: every line is accounted for, nothing crashes.
    const auto torture = NmeaLogReader::readFile(testing::corpusFile("nmea-gpsd-gp320-coldboot-corrupt.log"));
    ASSERT_TRUE(torture);
    const auto& n = torture->counts;
    EXPECT_EQ(n.lines, 154);
    // Each line of the corrupt log lands in exactly one of these five counters, so together they
    // add up to the line count.
    EXPECT_EQ(n.comments + n.garbage + n.badChecksum + n.malformed + n.sentences, n.lines);
    EXPECT_GT(n.badChecksum, 0);
    EXPECT_GT(torture->fixes.size(), 0u);
    // A missing file yields a false result rather than a log.
    EXPECT_FALSE(NmeaLogReader::readFile(testing::testData("no-such-log.nmea")));
}

} // namespace
} // namespace velmora
