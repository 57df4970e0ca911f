/*
 * Tests GpxLogReader on inline GPX text, on a receiver file from the test corpus and on unreadable
 * input. The tests check the fixes it builds and its counts of points it drops. Each kept fix is
 * compared by latitude, time, altitude and horizontal and vertical accuracy. Dropped points are
 * tallied as without time or impossible, and kept fix-none points as void.
 */
#include "Velmora/recording/GpxLogReader.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(GpxLogReader, PointsBecomeFixes) {
    const std::string text = R"(<?xml version="1.0"?>
<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">
 <trk><trkseg>
  <trkpt lat="47.5" lon="7.5"><ele>300.5</ele><time>2012-11-07T09:11:35Z</time><hdop>1.2</hdop><vdop>2.0</vdop></trkpt>
  <trkpt lat="47.6" lon="7.6"><ele>301</ele><time>2012-11-07T09:11:36.500Z</time></trkpt>
  <trkpt lat="47.7" lon="7.7"><time>2012-11-07T09:11:37Z</time><hdop>3</hdop></trkpt>
  <trkpt lat="47.8" lon="7.8"><time>2012-11-07T09:11:38Z</time><fix>none</fix></trkpt>
  <trkpt lat="47.9" lon="7.9"><ele>5</ele></trkpt>
  <trkpt lat="95" lon="7.9"><time>2012-11-07T09:11:39Z</time></trkpt>
  <trkpt lat="47.9" lon="7.9"><time>yesterday</time></trkpt>
 </trkseg></trk>
 <trk><trkseg><trkpt lat="-1" lon="-2"><time>2012-11-07T09:12:00Z</time></trkpt></trkseg></trk>
</gpx>)";
    // The third and fourth points carry no elevation and come out with altitude 0.
    const auto log = GpxLogReader::readText(text, "test.gpx");
    ASSERT_TRUE(log) << log.error().describe();
    struct Expected {
        double latitude, seconds, altitude, horizontal, vertical;
    };
    const Expected expected[] = {
        {47.5, 1352279495.0, 300.5, 6.0, 10.0},  // hdop 1.2 and vdop 2 x 5 m
        {47.6, 1352279496.5, 301.0, 10.0, 15.0}, // nominal HDOP 2, vertical 1.5 x that
        {47.7, 1352279497.0, 0.0, 15.0, -1.0},   // no elevation: vertical invalid
        {47.8, 1352279498.0, 0.0, -1.0, -1.0},   // fix none: void
        {-1.0, 1352279520.0, 0.0, 10.0, -1.0},   // the second track follows the first
    };
    // Five fixes from eight points. The point with no time, the one at latitude 95 and the one
    // timed "yesterday" are dropped, while the fix-none point stays.
    ASSERT_EQ(log->fixes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& fix = log->fixes[i];
        EXPECT_DOUBLE_EQ(fix.coordinate.latitude, expected[i].latitude);
        // The second point's .500 fraction survives as 1352279496.5. The second track's 09:12:00
        // is 25 s after 09:11:35, giving 1352279520.
        EXPECT_DOUBLE_EQ(fix.timestamp.timeIntervalSince1970(), expected[i].seconds);
        EXPECT_DOUBLE_EQ(fix.altitude, expected[i].altitude);
        EXPECT_DOUBLE_EQ(fix.horizontalAccuracy, expected[i].horizontal);
        EXPECT_DOUBLE_EQ(fix.verticalAccuracy, expected[i].vertical);
    }
    // Eight trkpt elements split into 5 fixes, 1 without time and 2 impossible. The void count
    // covers a kept fix rather than a dropped point.
    EXPECT_EQ(log->counts.lines, 8);
    EXPECT_EQ(log->counts.withoutTime, 1);
    EXPECT_EQ(log->counts.impossible, 2);
    EXPECT_EQ(log->counts.voidFixes, 1);
}

TEST(GpxLogReader, ReceiverTrackAndUnreadableFiles) {
    const auto log = GpxLogReader::readFile(testing::corpusFile("gpx10-mtk-m241-6trk-LARGE.gpx"));
    ASSERT_TRUE(log) << log.error().describe();
    ASSERT_EQ(log->fixes.size(), 14263u); // every trkpt of the six tracks has a time
    const auto& first = log->fixes.front();
    EXPECT_DOUBLE_EQ(first.coordinate.latitude, 47.964920044);
    EXPECT_DOUBLE_EQ(first.coordinate.longitude, 7.825054169);
    EXPECT_DOUBLE_EQ(first.altitude, 72.758);
    EXPECT_DOUBLE_EQ(first.speed, 0.858250);
    EXPECT_DOUBLE_EQ(first.timestamp.timeIntervalSince1970(), 1352279495.0);

    // A cut document, a root other than gpx and a missing file each give an error rather than an
    // empty log.
    EXPECT_FALSE(GpxLogReader::readText("<gpx><trk>", "cut.gpx"));
    EXPECT_FALSE(GpxLogReader::readText("<kml/>", "other.gpx"));
    EXPECT_FALSE(GpxLogReader::readFile(testing::testData("no-such-file.gpx")));
}

// A replayed log reads its times as the import reads them: zones taken off, no zone read as UTC,
// and what the import refuses is refused here too, not read some other way.
TEST(GpxLogReader, TimesAreReadAsTheImportReadsThem) {
    struct Case {
        const char* time;
        std::optional<double> seconds; // absent: the point is counted as impossible
    };
    // Zones are taken off: 10:00+02:00 is 08:00Z, 1714557600 − 7200, and 10:00-0530 is 15:30Z,
    // plus 19800. A lowercase t and z are accepted, and a time without a zone is read as UTC. A
    // space separator, missing seconds and 29 February of 2023 are refused.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", 1714557600.0},     {"2024-05-01T10:00:00+02:00", 1714550400.0},
        {"2024-05-01T10:00:00-0530", 1714577400.0}, {"2024-05-01t10:00:00.250z", 1714557600.25},
        {"2024-05-01T10:00:00", 1714557600.0},      {"2024-05-01 10:00:00", std::nullopt},
        {"2024-05-01T10:00", std::nullopt},         {"2023-02-29T10:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // One point per document, so that point either becomes the only fix or is counted once as
        // impossible.
        const std::string text = std::string("<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>") + c.time +
                                 "</time></trkpt></trkseg></trk></gpx>";
        const auto log = GpxLogReader::readText(text, "times.gpx");
        // The file still reads when a time is refused; only that point is dropped.
        ASSERT_TRUE(log) << log.error().describe();
        ASSERT_EQ(log->fixes.size(), c.seconds ? 1u : 0u);
        if (c.seconds) {
            EXPECT_DOUBLE_EQ(log->fixes[0].timestamp.timeIntervalSince1970(), *c.seconds);
        }
        EXPECT_EQ(log->counts.impossible, c.seconds ? 0 : 1);
    }
}

} // namespace
} // namespace velmora
