// Every NMEA and CSV file of the corpus imports, and gpsbabel, run here as the independent
// reader, agrees on what it holds - apart from the differences that the readers' rules make,
// each named with its file.

#include "Velmora/formats/CsvSplitter.hpp"
#include "Velmora/interchange/TextImportFixture.hpp"

#include "Platform/DateFormat.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace velmora {
namespace {

// What gpsbabel reads: points of its track (or waypoints) with position, altitude and time.
struct Reading {
    // Counts the <trk> elements in gpsbabel's GPX output.
    int tracks = 0;
    struct Point {
        double latitude, longitude;
        std::optional<double> altitude;
        std::string dateTime; // "yyyy/mm/dd hh:mm:ss", fraction cut
    };
    std::vector<Point> points;
    std::vector<Point> waypoints;
};

// Runs a shell command and returns what it wrote to standard output, read in 4096-byte pieces
// until fread gives 0; when popen fails the result is empty, which unicsvPoints reads as no points
// and the GPX count as no tracks.
std::string run(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The first row maps each column title to its index, a repeated title keeping its last index;
// every later row becomes a point with its fields looked up by title, and a missing title or a
// short row gives an empty field.
std::vector<Reading::Point> unicsvPoints(const std::string& text) {
    std::vector<Reading::Point> points;
    std::map<std::string, std::size_t> column;
    CsvSplitter::forEachRow(text, [&](const CsvSplitter::Row& row) {
        if (column.empty()) {
            for (std::size_t i = 0; i < row.size(); ++i)
                column[row[i]] = i;
            return true;
        }
        auto field = [&](const char* name) -> std::string {
            const auto at = column.find(name);
            return at != column.end() && at->second < row.size() ? row[at->second] : std::string();
        };
        // A latitude or longitude that doesn't read becomes 999, outside any real coordinate; the
        // first 8 characters of the time are hh:mm:ss, so any fraction is dropped, as in
        // dateTimeText.
        Reading::Point p{CsvValue::number(field("Latitude")).value_or(999),
                         CsvValue::number(field("Longitude")).value_or(999),
                         CsvValue::number(field("Altitude")),
                         field("Date") + " " + field("Time").substr(0, 8)};
        points.push_back(p);
        return true;
    });
    return points;
}

// Reads the file three times: as GPX to count tracks, then as tracks only and as waypoints only,
// each written as unicsv with utc=0 so the times compare with the import's UTC ones.
Reading readWithGpsbabel(const std::string& format, const std::filesystem::path& file) {
    const std::string input = "gpsbabel -i " + format + " -f '" + file.string() + "'";
    Reading reading;
    reading.tracks = 0;
    const std::string gpx = run(input + " -o gpx -F - 2>/dev/null");
    for (std::size_t at = gpx.find("<trk>"); at != std::string::npos; at = gpx.find("<trk>", at + 1))
        ++reading.tracks;
    reading.points = unicsvPoints(run("gpsbabel -t -i " + format + " -f '" + file.string() +
                                      "' -x nuketypes,waypoints,routes -o unicsv,utc=0 -F - 2>/dev/null"));
    reading.waypoints = unicsvPoints(run("gpsbabel -w -i " + format + " -f '" + file.string() +
                                         "' -x nuketypes,tracks,routes -o unicsv,utc=0 -F - 2>/dev/null"));
    return reading;
}

std::string dateTimeText(const Date& date) {
    // "yyyy-MM-ddTHH:mm:ssZ" as gpsbabel's "yyyy/MM/dd HH:mm:ss".
    std::string text = DateFormat::iso8601(date).substr(0, 19);
    // Indices 4 and 7 are the date's dashes and 10 is the T: 2020-06-01T12:00:00 becomes
    // 2020/06/01 12:00:00.
    text[4] = text[7] = '/';
    text[10] = ' ';
    return text;
}

class TextImportCorpusTest : public testing::TextImportTest {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp stops the test before its body runs, since every case needs
        // gpsbabel's output.
        if (std::system("gpsbabel -V >/dev/null 2>&1") != 0)
            FAIL() << "gpsbabel is not installed (tools/install-deps installs it)";
    }
};

TEST_F(TextImportCorpusTest, NmeaLogsAgreeWithGpsbabelApartFromTheReadersRules) {
    struct Case {
        const char* file;
        int tracks, points, waypoints;
        // Empty when gpsbabel reads the same; else the rule, and what gpsbabel reads instead.
        const char* difference;
        int gpsbabelTracks, gpsbabelPoints;
    };
    const Case cases[] = {
        {"nmea-gpsbabel-gp-track.nmea", 1, 154, 0, "", 0, 0},
        {"nmea-gpsd-ch4711-gp-gn-gl-mix.log", 1, 7, 0, "", 0, 0},
        {"nmea-gpsd-telit-he910.log", 1, 186, 0,
         "a fix dated before the fix kept before it (105153.408 after 105153.71) is left out; gpsbabel "
         "keeps it",
         1, 187},
        {"nmea-gpsbabel-gpwpl-geocaches.nmea", 0, 0, 9, "", 0, 0},
        {"nmea-gpsd-quectel-l76k-gn-only.log", 1, 150, 0,
         "the log's last GGA (055304.000) has no RMC and so no date: no fix; gpsbabel makes a point of it", 1,
         151},
        {"nmea-gpsd-garmin-gpsmap76s.log", 0, 0, 0, "", 0, 0},
        {"nmea-gpsd-gp320-coldboot-corrupt.log", 1, 1, 0, "", 0, 0},
    };
    // Each case imports the corpus file and checks our counts, then reads the same file with
    // gpsbabel.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto outcome = importUrl(testing::corpusFile(c.file));
        ASSERT_FALSE(outcome.error) << outcome.error->describe();
        // ASSERT, since points are read from tracks[0] only when c.tracks is non-zero.
        ASSERT_EQ(static_cast<int>(outcome.tracks.size()), c.tracks);
        const auto points = c.tracks ? coursePointsOf(*outcome.tracks[0]) : std::vector<CoursePointValues>();
        EXPECT_EQ(static_cast<int>(points.size()), c.points);
        EXPECT_EQ(static_cast<int>(outcome.waypoints.size()), c.waypoints);

        const auto reference = readWithGpsbabel("nmea", testing::corpusFile(c.file));
        // The waypoint count must agree with gpsbabel's in every case, with a difference or
        // without.
        EXPECT_EQ(static_cast<int>(reference.waypoints.size()), c.waypoints);
        // With a difference the point lists differ in length, so only gpsbabel's track and point
        // counts are checked against the case's, and the per-point comparison is skipped.
        if (*c.difference) {
            EXPECT_EQ(reference.tracks, c.gpsbabelTracks) << c.difference;
            EXPECT_EQ(static_cast<int>(reference.points.size()), c.gpsbabelPoints) << c.difference;
            continue;
        }
        EXPECT_EQ(reference.tracks, c.tracks);
        ASSERT_EQ(reference.points.size(), points.size());
        // Both in the log's order (its times only rise): the same fixes at the same seconds.
        for (std::size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(i);
            // 5e-7 degrees is about 5.6 cm of latitude.
            EXPECT_NEAR(*points[i].latitude, reference.points[i].latitude, 5e-7);
            EXPECT_NEAR(*points[i].longitude, reference.points[i].longitude, 5e-7);
            // Compared to the second, as both texts drop fractions.
            EXPECT_EQ(dateTimeText(*points[i].date), reference.points[i].dateTime);
            if (reference.points[i].altitude) {
                // Only where gpsbabel gave an altitude; 0.05 m is half its 0.1 m step.
                EXPECT_NEAR(*points[i].altitude, *reference.points[i].altitude, 0.05)
                    << "gpsbabel writes 0.1 m";
            }
        }
        // Bounded by both lists, so unequal counts, already reported above, never index past
        // either end.
        for (std::size_t i = 0; i < outcome.waypoints.size() && i < reference.waypoints.size(); ++i) {
            EXPECT_NEAR(*outcome.waypoints[i]->latitude(), reference.waypoints[i].latitude, 5e-7);
            EXPECT_NEAR(*outcome.waypoints[i]->longitude(), reference.waypoints[i].longitude, 5e-7);
        }
    }
}

TEST_F(TextImportCorpusTest, CsvFilesImportAndThePlainLayoutAgreesWithGpsbabel) {
    struct Case {
        const char* file;
        const char* gpsbabelFormat;
        int waypoints;
        // Our plain layout is latitude, longitude, name; files with other columns are read so.
        bool samePositions;
    };
    const Case cases[] = {
        {"csv-gpsbabel-lat-lon-name.csv", "csv", 3, true},
        {"csv-gpsbabel-lat-lon-name-alt.csv", "csv", 6, true},
        // "No,Latitude,Longitude,...": the header row is skipped, and the number column is read as
        // the latitude; gpsbabel's unicsv reads the columns by their titles.
        {"csv-gpsbabel-unicsv-quoted.csv", "unicsv", 1, false},
        {"csv-gpsbabel-cyrillic-metro.csv", "unicsv", 83, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto outcome = importUrl(testing::corpusFile(c.file));
        ASSERT_FALSE(outcome.error);
        ASSERT_EQ(static_cast<int>(outcome.waypoints.size()), c.waypoints);
        const auto reference = readWithGpsbabel(c.gpsbabelFormat, testing::corpusFile(c.file));
        // ASSERT, so unequal lengths stop the case before the loop indexes reference.
        ASSERT_EQ(reference.waypoints.size(), outcome.waypoints.size());
        for (std::size_t i = 0; i < outcome.waypoints.size(); ++i) {
            const auto& w = *outcome.waypoints[i];
            const auto& r = reference.waypoints[i];
            // When layouts match both coordinates compare; otherwise only our longitude is
            // compared, against gpsbabel's latitude, as the file's latitude column lands in our
            // longitude field.
            if (c.samePositions) {
                EXPECT_NEAR(*w.latitude(), r.latitude, 5e-7);
                EXPECT_NEAR(*w.longitude(), r.longitude, 5e-7);
            } else {
                EXPECT_NEAR(*w.longitude(), r.latitude, 5e-7) << "the latitude column is our longitude";
            }
        }
    }
    // Quoted names with commas and doubled quotes, and Cyrillic text, come through whole (here as
    // the field in the name's place, the longitude column).
    store.reopen();
    // Imported after store.reopen(), so the single waypoint checked comes from this import alone.
    const auto quoted = importUrl(testing::corpusFile("csv-gpsbabel-unicsv-quoted.csv"));
    ASSERT_EQ(quoted.waypoints.size(), 1u);
    EXPECT_EQ(quoted.waypoints[0]->name(), "-105.2705");
    EXPECT_EQ(quoted.waypoints[0]->altitude(), std::nullopt) << "\"Boulder, Colorado\" is no number";
    EXPECT_TRUE(
        quoted.waypoints[0]->notes()->starts_with("In \"Where I Lived, and What I Lived For,\" Thoreau"));
}

} // namespace
} // namespace velmora
