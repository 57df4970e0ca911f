/*
 * Checks NmeaTrackImport::importNMEAFileText on logs built in memory, and the importUrl path on
 * written and corpus files, by what one import yields: one track of course points, waypoints in a
 * group, and counts of skipped fixes, lines and points. sentence() adds the checksum and line
 * break to a body, and rmc() fills a recommended-minimum sentence around the fields a case varies.
 * latitudeField() writes a latitude to eight decimals of a minute. Cases that import again call
 * store.reopen() first, and pointsOf() expects exactly one track and reads its course point values
 * for the assertions.
 */
#include "Velmora/interchange/NmeaTrackImport.hpp"
#include "Velmora/interchange/TextImportFixture.hpp"

#include "Velmora/formats/NmeaSentence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace velmora {
namespace {

// Metres in one degree of arc on a sphere of radius 6378137 m, about 111319.5; it turns metre
// steps into degrees of latitude and back.
constexpr double kMetresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;

// A sentence with its checksum, as a receiver writes it.
std::string sentence(const std::string& body) {
    char digits[4];
    // Four bytes hold two hex digits and the terminating NUL; %02X pads a small checksum, so 0x5
    // prints as 05.
    std::snprintf(digits, sizeof digits, "%02X", NmeaSentence::checksumOf(body));
    return "$" + body + "*" + digits + "\r\n";
}

// ddmm.mmmmmmm of a latitude in degrees, and its hemisphere.
std::string latitudeField(double degrees) {
    // Works on the magnitude and writes the sign as the hemisphere letter, so -48.5 has 48 whole
    // degrees and 30 minutes.
    const double a = std::abs(degrees);
    const double whole = std::floor(a);
    char text[32];
    // %02d prints the whole degrees and %011.8f the minutes in 11 characters with 8 decimals and
    // leading zeros: -48.5 becomes 4830.00000000,S and 10.0 becomes 1000.00000000,N.
    std::snprintf(text, sizeof text, "%02d%011.8f,%c", static_cast<int>(whole), (a - whole) * 60.0,
                  degrees < 0 ? 'S' : 'N');
    return text;
}

std::string rmc(const std::string& time, const std::string& position, const std::string& speedKnots,
                const std::string& date, const std::string& course = "054.7") {
    // Status is always A and the magnetic variation always 020.3 E; position must hold four
    // comma-separated fields, latitude and hemisphere then longitude and hemisphere.
    return sentence("GPRMC," + time + ",A," + position + "," + speedKnots + "," + course + "," + date +
                    ",020.3,E");
}

class NmeaTrackImportTest : public testing::TextImportTest {
  protected:
    ImportOutcome importText(const std::string& text, std::shared_ptr<WaypointGroup> group = nullptr,
                             std::shared_ptr<TrackFolder> folder = nullptr) {
        // The name receiver becomes the track's type and its folder's name, and, followed by
        // Waypoints, the new group's name; a null group or folder lets the import make its own.
        return NmeaTrackImport::importNMEAFileText(text, moc(), "receiver", std::move(group),
                                                   std::move(folder), *cloud);
    }
    // The course points of the one track an import made.
    std::vector<CoursePointValues> pointsOf(const ImportOutcome& outcome) {
        EXPECT_EQ(outcome.tracks.size(), 1u);
        // An empty list when no track was made, so the caller fails on its size check instead of
        // indexing a missing track.
        if (outcome.tracks.empty()) return {};
        return coursePointsOf(*outcome.tracks[0]);
    }
};

TEST_F(NmeaTrackImportTest, FieldsOfARecommendedMinimumSentence) {
    // The speed of a first fix is always 0, so each case is the second fix after a fixed first.
    const std::string first = rmc("123518", "4807.000,N,01131.000,E", "000.0", "230394");
    struct Case {
        const char* name;
        std::string second;
        double latitude, longitude, speed, course;
        double date;        // seconds since 1970
        bool alone = false; // the only fix of its log: no fix before 1980 can come first
    };
    const double march23 = 764426119.0; // 1994-03-23 12:35:19 UTC
    // 4807.038,N reads as 48 + 7.038/60 = 48.1173 and 01131.000,E as 11 + 31/60; S and W only flip
    // the signs. Speeds are knots times 0.514444444, so 22.4 knots give 11.5235555456 m/s, and the
    // default course reads back as 54.7.
    const Case cases[] = {
        {"north and east", rmc("123519", "4807.038,N,01131.000,E", "022.4", "230394", "084.4"), 48.1173,
         11.516666666666667, 22.4 * 0.514444444, 84.4, march23},
        {"south and west", rmc("123519", "4807.038,S,01131.000,W", "022.4", "230394"), -48.1173,
         -11.516666666666667, 11.523555545600001, 54.7, march23},
        {"fraction of the second kept", rmc("123519.870", "4807.038,N,01131.000,E", "1", "230394"), 48.1173,
         11.516666666666667, 0.514444444, 54.7, march23 + 0.87},
        {"years from 80 are the 1900s", rmc("000000", "4807.038,N,01131.000,E", "1", "010180"), 48.1173,
         11.516666666666667, 0.0, 54.7, 315532800.0, true},
        {"years below 80 are the 2000s", rmc("235959", "4807.038,N,01131.000,E", "1", "311279"), 48.1173,
         11.516666666666667, 0.514444444, 54.7, 3471292799.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.reopen();
        // For the 1980 case the 1994 first fix would make its fix a step back in time, which the
        // import leaves out, so it imports alone and, as a first fix, has speed 0.
        const auto points = pointsOf(importText(c.alone ? c.second : first + c.second));
        ASSERT_EQ(points.size(), c.alone ? 1u : 2u);
        const auto& p = points.back();
        EXPECT_NEAR(*p.latitude, c.latitude, 1e-12);
        EXPECT_NEAR(*p.longitude, c.longitude, 1e-12);
        EXPECT_NEAR(*p.speed, c.speed, 1e-9);
        EXPECT_DOUBLE_EQ(*p.trueHeading, c.course);
        EXPECT_NEAR(p.date->timeIntervalSince1970(), c.date, 1e-6);
    }
    // Ties the literal speed of the south-and-west case to the 22.4-knot conversion of the first
    // case.
    EXPECT_NEAR(22.4 * 0.514444444, 11.5235555, 1e-7);
}

TEST_F(NmeaTrackImportTest, SpeedsComeFromTheReceiverOrTheMeanOfTheLastFiveSteps) {
    // Fixes one second apart going north along the Greenwich meridian by 1, 2, ... 6 m, with no
    // speed from the receiver; then one at the same second (a second talker's: left out), then
    // one with the receiver's speed.
    std::string log;
    double latitude = 10.0, step = 0;
    for (int i = 0; i <= 6; ++i) {
        // The add comes before step grows, so fix i lies i metres north of fix i-1 and the
        // cumulative distances are 0, 1, 3, 6, 10, 15, 21 m at seconds 0 to 6.
        latitude += step / kMetresPerDegree;
        char time[16];
        std::snprintf(time, sizeof time, "1200%02d", i);
        // A receiver speed of 0.0 leaves each fix's speed to be derived from its steps.
        log += rmc(time, latitudeField(latitude) + ",00000.000,E", "0.0", "010620");
        step += 1;
    }
    // Second 6 again at the same position: this repeat is the one skipped fix.
    log += rmc("120006", latitudeField(latitude) + ",00000.000,E", "0.0", "010620");
    latitude += 12 / kMetresPerDegree;
    // 12 m over the two seconds from 120006 to 120008 is a 6 m/s step, taking total distance to 33
    // m and track time to 8 s.
    log += rmc("120008", latitudeField(latitude) + ",00000.000,E", "9.0", "010620");

    const auto outcome = importText(log);
    auto points = pointsOf(outcome);
    ASSERT_EQ(points.size(), 8u);
    EXPECT_EQ(outcome.skippedFixes, 1);
    // The log's minutes carry 8 decimals: 2e-5 m.
    constexpr double kTolerance = 1e-4;
    // Step speeds are 1 to 6 m/s and the window holds at most five steps: fix 2 has (1 + 2) / 2 =
    // 1.5, fix 5 has (1 + ... + 5) / 5 = 3, fix 6 has (2 + ... + 6) / 5 = 4.
    const double expectedSpeed[] = {0, 1, 1.5, 2, 2.5, 3, 4};
    const double expectedDistance[] = {0, 1, 3, 6, 10, 15, 21};
    for (int i = 0; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(*points[static_cast<std::size_t>(i)].speed, expectedSpeed[i], kTolerance)
            << "the window after the sixth step is 2, 3, 4, 5, 6";
        EXPECT_NEAR(*points[static_cast<std::size_t>(i)].distance, expectedDistance[i], kTolerance);
        if (i > 0) {
            // With no receiver speed, averageSpeed equals speed from the second fix on, and
            // timeElapsed equals i because the fixes are one second apart.
            EXPECT_NEAR(*points[static_cast<std::size_t>(i)].averageSpeed, expectedSpeed[i], kTolerance);
            EXPECT_EQ(points[static_cast<std::size_t>(i)].timeElapsed, static_cast<double>(i));
        }
    }
    EXPECT_FALSE(points[0].averageSpeed) << "the first fix has no steps behind it";
    EXPECT_FALSE(points[0].timeElapsed);
    // The receiver's 9 knots win over the window (whose mean is 4.8 m/s after a 6 m/s step).
    EXPECT_NEAR(*points[7].speed, 9 * 0.514444444, 1e-9);
    // The window now holds steps 3, 4, 5, 6 and the two-second 6 m/s step: 24 / 5 = 4.8.
    EXPECT_NEAR(*points[7].averageSpeed, (3 + 4 + 5 + 6 + 6) / 5.0, kTolerance);
    EXPECT_NEAR(*outcome.tracks[0]->distance(), 33.0, kTolerance);
    EXPECT_EQ(outcome.tracks[0]->time(), 8.0);
}

TEST_F(NmeaTrackImportTest, AltitudesOfFixAndTheEquatorRule) {
    // Longitude stays at 1°E, so only latitude steps count and the equator fix is not at 0,0. A
    // GGA's altitude goes to the RMC fixes after it until the next readable GGA, even where its
    // own position differs from the fix's.
    const std::string log = rmc("000001", "0100.000,N,00100.000,E", "0", "010620") +
                            sentence("GPGGA,000002,0100.000,N,00100.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                            rmc("000002", "0101.000,N,00100.000,E", "0", "010620") +
                            rmc("000003", "0000.000,N,00100.000,E", "0", "010620") +
                            sentence("GPGGA,000004,0100.000,N,00100.000,E,1,08,0.9,-12.5,M,46.9,M,,") +
                            rmc("000004", "0001.000,N,00100.000,E", "0", "010620") +
                            sentence("GPGGA,000004,0100.000,N,00100.000,E,1,08,99") + // 9 fields: skipped
                            rmc("000005", "0002.000,N,00100.000,E", "0", "010620");
    const auto points = pointsOf(importText(log));
    ASSERT_EQ(points.size(), 5u);
    // The first fix precedes any GGA and gets 0; 545.4 carries on to the 000003 fix, and the
    // 9-field GGA is passed over, so -12.5 carries on to the last fix.
    const double altitudes[] = {0, 545.4, 545.4, -12.5, -12.5};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(points[i].altitude, altitudes[i]);
    }
    // A fix on the equator stands for no previous position: the step after it is 0.
    const double oneMinute = kMetresPerDegree / 60.0;
    EXPECT_NEAR(*points[1].distance, oneMinute, 1e-6);
    // From 01°01' down to 00°00' is 61 minutes of latitude.
    EXPECT_NEAR(*points[2].distance - *points[1].distance, 61 * oneMinute, 1e-6);
    EXPECT_NEAR(*points[3].distance - *points[2].distance, 0.0, 1e-9);
    // The rule covers only the step right after the equator fix: 00°01' to 00°02' is one minute
    // again.
    EXPECT_NEAR(*points[4].distance - *points[3].distance, oneMinute, 1e-6);
}

TEST_F(NmeaTrackImportTest, WaypointSentencesMakeWaypointsAndNamedPoints) {
    // Only the first and last lines carry a name field and become waypoints, in file order.
    const std::string waypoints = "$GPWPL,4807.038,N,01131.000,E,WPTNME*5C\r\n"
                                  "$GPWPL,4807.038,N,01131.000,E\r\n" // 5 fields
                                  "$GPWPL,4807.038,N,01131.000\r\n"   // 4 fields
                                  "$GPWPL,5000.000,S,00030.000,W,HOME\r\n";
    // The checksum of the same sentence with the GP talker: a damaged line, no fix.
    const std::string damaged = "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    {
        SCOPED_TRACE("no fix: waypoints and no empty track");
        // With no readable fix the import makes no track, folder or track point, yet still one
        // group for the two waypoints.
        const auto outcome = importText(waypoints + damaged);
        EXPECT_TRUE(outcome.tracks.empty());
        EXPECT_EQ(outcome.skippedFixes, 1);
        ASSERT_EQ(outcome.waypoints.size(), 2u);
        EXPECT_EQ(outcome.waypoints[0]->name(), "WPTNME*5C") << "the name keeps the checksum";
        EXPECT_NEAR(*outcome.waypoints[0]->latitude(), 48.1173, 1e-12);
        EXPECT_EQ(outcome.waypoints[1]->name(), "HOME");
        EXPECT_DOUBLE_EQ(*outcome.waypoints[1]->latitude(), -50.0);
        EXPECT_DOUBLE_EQ(*outcome.waypoints[1]->longitude(), -0.5);
        EXPECT_EQ(outcome.waypoints[1]->position(), 1);
        EXPECT_EQ(outcome.waypoints[1]->notes(), "");
        EXPECT_EQ(outcome.waypoints[0]->group()->name(), "receiver Waypoints");
        const auto counts = entityCounts();
        for (const char* entity : {"Track", "TrackFolder", "TrackPoint"}) {
            SCOPED_TRACE(entity);
            EXPECT_EQ(counts.at(entity), 0);
        }
        EXPECT_EQ(counts.at("Waypoint"), 2);
        EXPECT_EQ(counts.at("WaypointGroup"), 1);
    }
    store.reopen();
    // Cleared so the upload checks below see only this second import's calls.
    cloud->calls.clear();
    const auto outcome = importText(waypoints + rmc("123519", "4807.038,N,01131.000,E", "1", "230394"));
    ASSERT_EQ(outcome.tracks.size(), 1u);
    const auto& track = *outcome.tracks[0];
    EXPECT_EQ(track.coursePointsCount(), 1);
    EXPECT_FALSE(track.name());
    EXPECT_EQ(track.type(), "receiver");
    EXPECT_EQ(track.trackFolder()->name(), "receiver");
    // Each waypoint also becomes a named point of the track, with position 0 and neither waypoint
    // flag set.
    auto named = track.trackPoints();
    ASSERT_EQ(named.size(), 2u);
    for (const auto& point : named) {
        EXPECT_EQ(point->position(), 0);
        EXPECT_EQ(point->isWaypoint(), false);
        EXPECT_EQ(point->isPreviousWaypoint(), false);
    }
    // The folder goes up at once, the track with everything at the end; the waypoints stay.
    ASSERT_EQ(cloud->calls.size(), 2u);
    EXPECT_EQ(cloud->calls[0].entities, std::vector<std::string>{"TrackFolder"});
    EXPECT_FALSE(cloud->calls[0].subentities);
    EXPECT_TRUE(cloud->calls[0].parentEntities);
    EXPECT_EQ(cloud->calls[1].entities, std::vector<std::string>{"Track"});
    EXPECT_TRUE(cloud->calls[1].subentities);
}

TEST_F(NmeaTrackImportTest, DamagedAndForeignLinesAreSkipped) {
    const std::string log =
        rmc("000001", "4807.038,N,01131.000,E", "1", "010620") +
        "$GPRMC,000002,V,,,,,,,010620,,*31\r\n" +                       // no position
        "$GPRMC,000003,A,4,N,01131.000,E,1,2,010620,,\r\n" +            // latitude cut
        "$GPRMC,000004,A,9500.000,N,01131.000,E,1,2,010620,,\r\n" +     // off the globe
        "$GPRMC,000005,A,4807.038,N,01131.000,E,1,2,010620\r\n" +       // 10 fields
        "$GPRMC,\"000006,A\",4807.038,N,01131.000,E,1,2,010620,,\r\n" + // quoted: 11 fields
        "GPRMC,000007,A,4807.038,N,01131.000,E,1,2,010620,,\r\n" +
        "$GLRMC,000008,A,4807.038,N,01131.000,E,1,2,010620,,\r\n" +    // GLONASS: read
        "$GPRMC,000010,A,4807.038,N,01131.000,E,1,2,010620,,*00\r\n" + // checksum wrong
        "$GPRMC,000011,A,0000.000,N,00000.000,E,1,2,010620,,\r\n" +    // at 0,0
        "$GPRMC,000007,A,4807.038,N,01131.000,E,1,2,010620,,\r\n" +    // back in time
        "$GPRMC,000012,A,4807.038,N,01131.000,E,1,2,010620,,,N\r\n" +  // mode: no fix
        "$GPRMC,000013,A,4807.038,N,01131.000,E,1,2,010620,,\r\n" +    // voided by the GGA after it
        "$GPGGA,000013,4807.038,N,01131.000,E,0,00,,,M,,M,,\r\n" +
        "$GPGGA,000014,4807.038,N,01131.000,E,0,00,,,M,,M,,\r\n" + // voids the RMC after it
        "$GPRMC,000014,A,4807.038,N,01131.000,E,1,2,010620,,\r\n" +
        std::string("\0\0\x01garbage,,,\r\n\r\n", 17) +
        "$GPRMC,000009,V,4807.038,N,01131.000,E,1,2,010620,,\r\n"; // void, with a position
    // Of all these lines only the first fix and the GLRMC at 000008 become points: a line needs no
    // checksum to be read, but a wrong one drops it, and a GGA with fix quality 0 voids the RMC of
    // its second whether it comes before or after it.
    const auto outcome = importText(log);
    const auto points = pointsOf(outcome);
    ASSERT_EQ(points.size(), 2u);
    // 1590969608 is 010620 at 000008, the GLRMC's date and time.
    EXPECT_EQ(points[1].date->timeIntervalSince1970(), 1590969608.0);
    EXPECT_EQ(outcome.skippedFixes, 10);
}

TEST_F(NmeaTrackImportTest, AFixWhoseDateDoesNotReadIsLeftOut) {
    // The first fix has an empty date, the third day 32 of month 13, and the fourth a
    // two-character time, so only the 120000 fix is kept.
    const std::string log = rmc("235958", "4807.038,N,01131.000,E", "1", "") +
                            rmc("120000", "4807.038,N,01131.000,E", "1", "010620") +
                            rmc("120001", "4807.038,N,01131.000,E", "1", "321320") + // month 13
                            rmc("12", "4807.038,N,01131.000,E", "1", "010620");
    const auto outcome = importText(log);
    const auto points = pointsOf(outcome);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].date->timeIntervalSince1970(), 1591012800.0);
    EXPECT_EQ(outcome.skippedFixes, 3);
}

TEST_F(NmeaTrackImportTest, LinesLongerThanASentenceAndImpossibleAltitudesAreCounted) {
    // The second line is longer than a sentence and counts as a skipped line rather than a fix;
    // the GGA with altitude 1e308 accounts for the one skipped point.
    const std::string log = rmc("120000", "4807.038,N,01131.000,E", "1", "010620") +
                            "$GPRMC,120001,A,4807.038,N,01131.000,E,1,2,010620,," + std::string(100, ' ') +
                            "\r\n" +
                            sentence("GPGGA,120002,4807.038,N,01131.000,E,1,08,0.9,1e308,M,46.9,M,,") +
                            rmc("120002", "4807.038,N,01131.000,E", "1", "010620") +
                            sentence("GPGGA,120003,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                            rmc("120003", "4807.038,N,01131.000,E", "1", "010620");
    // The in-memory text and the written file read through importUrl must give the same counts.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "text");
        store.reopen();
        const auto outcome = fromFile ? importUrl(writeFile("long.nmea", log)) : importText(log);
        EXPECT_EQ(pointsOf(outcome).size(), 2u);
        EXPECT_EQ(outcome.skippedLines, 1);
        EXPECT_EQ(outcome.skippedPoints, 1);
    }
}

TEST_F(NmeaTrackImportTest, GnssTalkersAreReadAndAColdBootLogKeepsItsOneGoodFix) {
    // Every line gets its checksum from sentence(), so none is damaged; the talker prefixes differ
    // while the longitude grows 0.1 minute each second.
    const std::string log = sentence("GNRMC,120000,A,4807.038,N,01131.000,E,1,2,010620,,,A") +
                            sentence("GARMC,120001,A,4807.038,N,01131.100,E,1,2,010620,,,A") +
                            sentence("GLRMC,120002,A,4807.038,N,01131.200,E,1,2,010620,,,A") +
                            sentence("GBRMC,120003,A,4807.038,N,01131.300,E,1,2,010620,,,A") +
                            sentence("GNGGA,120003,4807.038,N,01131.300,E,1,08,0.9,500.0,M,46.9,M,,") +
                            sentence("BDRMC,120004,A,4807.038,N,01131.400,E,1,2,010620,,,A");
    EXPECT_EQ(pointsOf(importText(log)).size(), 4u);

    store.reopen();
    const auto outcome = importUrl(testing::corpusFile("nmea-gpsd-gp320-coldboot-corrupt.log"));
    ASSERT_FALSE(outcome.error);
    const auto points = pointsOf(outcome);
    ASSERT_EQ(points.size(), 1u) << "void fixes, fixes at 0,0 and damaged lines are left out";
    EXPECT_NEAR(*points[0].latitude, 48.149988, 1e-6);
    EXPECT_EQ(outcome.tracks[0]->time(), 0.0);
    EXPECT_EQ(outcome.tracks[0]->distance(), 0.0);
    EXPECT_GT(outcome.skippedFixes, 10);
}

TEST_F(NmeaTrackImportTest, EmptyTextMakesNoTrackAndUnreadableTextNothing) {
    for (const std::string& text : {std::string(), std::string("\r\n\n  \n")}) {
        const auto outcome = importText(text);
        EXPECT_TRUE(outcome.nothingImported());
        EXPECT_FALSE(outcome.error);
    }
    // One WPL line holding the byte 0xFC fails the whole import with an error, and the counts
    // below show that the two good fixes around it leave no entities either.
    const auto bad =
        importText(rmc("000001", "4807.038,N,01131.000,E", "1", "010620") + "$GPWPL,1,N,2,E,M\xFC" +
                   "nchen\r\n" + rmc("000002", "4807.038,N,01131.000,E", "1", "010620"));
    EXPECT_TRUE(bad.nothingImported());
    ASSERT_TRUE(bad.error);
    const auto counts = entityCounts();
    for (const char* entity :
         {"Track", "TrackFolder", "CoursePoint", "TrackPoint", "Waypoint", "WaypointGroup"}) {
        SCOPED_TRACE(entity);
        EXPECT_EQ(counts.at(entity), 0);
    }
}

TEST_F(NmeaTrackImportTest, TheDispatcherStreamsLogsOfBothExtensions) {
    // More fixes than one piece of the file reader holds, so lines cross the pieces' edges.
    std::string log;
    int fixes = 0;
    // Each pass adds one RMC with a .25 s fraction and one GSV line that yields no fix; the loop
    // stops past 3,000,000 bytes, so fixes counts the RMC lines.
    for (int i = 0; log.size() < 3'000'000; ++i, ++fixes) {
        char time[16];
        // i seconds as hhmmss, e.g. i = 3725 gives 010205.25.
        std::snprintf(time, sizeof time, "%02d%02d%02d.25", (i / 3600) % 24, (i / 60) % 60, i % 60);
        log += rmc(time, "4807.038,N,01131.000,E", "1", "010620");
        log += "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\n";
    }
    log.resize(log.size() - 2); // the last line without its line break
    for (const char* name : {"Walk.NMEA", "Walk.log"}) {
        SCOPED_TRACE(name);
        const auto outcome = importUrl(writeFile(name, log));
        ASSERT_FALSE(outcome.error) << outcome.error->describe();
        ASSERT_EQ(outcome.tracks.size(), 1u);
        // Every RMC becomes a course point, wherever a piece boundary falls within its line.
        EXPECT_EQ(outcome.tracks[0]->coursePointsCount(), fixes);
        // The folder takes the file name without its extension, for both .NMEA and .log.
        EXPECT_EQ(outcome.tracks[0]->trackFolder()->name(), "Walk");
        EXPECT_EQ(ui->alerts.back(), (std::pair<std::string, std::string>{
                                         "Complete", "Imported 0 waypoints and 1 tracks from Walk."}));
    }
}

TEST_F(NmeaTrackImportTest, AGivenFolderAndGroupAreUsed) {
    auto folder = moc()->insertNewObject<TrackFolder>();
    folder->setName(std::string("Mine"));
    auto group = moc()->insertNewObject<WaypointGroup>();
    ASSERT_TRUE(moc()->save());
    // The WPL named A goes into the given group and the track into the given folder, and no second
    // TrackFolder is made.
    const auto outcome = importText("$GPWPL,4807.038,N,01131.000,E,A\n" +
                                        rmc("120000", "4807.038,N,01131.000,E", "1", "010620"),
                                    group, folder);
    ASSERT_EQ(outcome.tracks.size(), 1u);
    EXPECT_EQ(outcome.tracks[0]->trackFolder(), folder);
    EXPECT_EQ(outcome.waypoints[0]->group(), group);
    EXPECT_EQ(entityCounts().at("TrackFolder"), 1);
}

} // namespace
} // namespace velmora
