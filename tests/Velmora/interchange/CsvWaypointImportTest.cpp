/*
 * Tests the CSV readers from the text, request and file side: the decimal and UTM waypoint
 * readers, the track-file reader, and the dispatcher that picks between them. Each test runs on
 * the shared text-import fixture, which supplies the store context, a recording cloud and a
 * recording UI, a manual clock and file helpers. Waypoints are checked field by field, then for
 * their place in the group, the group's name, the cloud upload and the undo stack. Local dates of
 * the own layout are read in a fixed zone one hour east of Greenwich, so every expected timestamp
 * is the written local time minus 3600 s.
 */
#include "Velmora/interchange/CsvWaypointImport.hpp"
#include "Velmora/interchange/CsvTrackImport.hpp"
#include "Velmora/interchange/TextImportFixture.hpp"

#include "Velmora/geodesy/DatumManager.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::at;

class CsvWaypointImportTest : public testing::TextImportTest {
  protected:
    // Resets the datum manager's flag before each test, because DatumManager::shared() is one
    // object for the whole test run.
    void SetUp() override {
        DatumManager::shared().setValuesUpdated(false);
        // Local dates of the own layout are read in a zone an hour east of Greenwich.
        localZone = std::make_unique<testing::ScopedTimeZone>(TimeZone::fixed(3600));
    }
    // Clears the same flag again after each test, so a datum change made here is not seen by the
    // next test.
    void TearDown() override { DatumManager::shared().setValuesUpdated(false); }

    // Imports the text as if it came from a file named "places", so every group the reader creates
    // is named "places Waypoints". Without a group, the reader makes its own.
    ImportOutcome importText(const std::string& text, std::shared_ptr<WaypointGroup> group = nullptr) {
        return CsvWaypointImport::importCsvFileText(text, moc(), "places", std::move(group), *cloud);
    }

    // Holds the fixed time zone for the whole test and restores the previous zone when the fixture
    // is destroyed.
    std::unique_ptr<testing::ScopedTimeZone> localZone;
};

// Each case lists the waypoints expected in order. Any field beyond latitude and longitude is
// checked exactly, including when it is absent.
TEST_F(CsvWaypointImportTest, TheTwoDecimalLayoutsReadTheirFields) {
    struct Expected {
        std::string name;
        double latitude, longitude;
        std::optional<double> altitude;
        std::optional<std::string> notes;
        Date date;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<Expected> waypoints;
    };
    // Rows whose date cannot be read get this instant, as do the plain layouts, which have no date
    // column.
    const Date now = at(0); // the fixture's manual clock
    // Worked dates: 2024-06-01 14:30:05.25 at UTC+1 is 13:30:05.25 UTC, which is 1717200000 +
    // 48605.25. 2024-01-15 08:00 local is 07:00 UTC, which is 1705276800 + 25200. 2020-02-29
    // 23:59:59.99 local is 1583020800 − 3600 − 0.01. In the plain layout, the "Waypoint n" names
    // count the waypoint's place from 1, so the row after a header line is still "Waypoint 2".
    // Both ±90 and ±180 are refused.
    const Case cases[] = {
        {"own layout: header skipped, dates local, notes unquoted",
         "Date,Name,Latitude,Longitude,Altitude (m),Notes\n"
         "2024-06-01 14:30:05.25,Summit,46.5,7.25,3970.5,\"cold, windy\"\n"
         "2024-01-15 08:00:00.00,Hut,46.4,7.2,2800,\n",
         {{"Summit", 46.5, 7.25, 3970.5, "cold, windy", Date::fromTimeIntervalSince1970(1717248605.25)},
          {"Hut", 46.4, 7.2, 2800.0, "", Date::fromTimeIntervalSince1970(1705302000.0)}}},
        {"own layout: a date that does not read leaves the import's date",
         "Date,Name,Latitude,Longitude\nyesterday,Camp,45,7\n",
         {{"Camp", 45.0, 7.0, std::nullopt, std::nullopt, now}}},
        {"plain row of latitude and longitude only: numbered name, import date",
         "47.5,8.5\n",
         {{"Waypoint 1", 47.5, 8.5, std::nullopt, std::nullopt, now}}},
        {"plain layout with all five fields; empty names numbered by the waypoint's place",
         "lat,lon,name\n10,20,A,150,first note\n11,21,,\n12,22\n",
         {{"A", 10.0, 20.0, 150.0, "first note", now},
          {"Waypoint 2", 11.0, 21.0, std::nullopt, std::nullopt, now},
          {"Waypoint 3", 12.0, 22.0, std::nullopt, std::nullopt, now}}},
        {"the bounds are excluded and rows off the globe skipped",
         "90,10,north pole\n-90,10,south pole\n10,180,date line\n10,-180,date line west\n"
         "89.999999,179.999999,inside\nx,1,not a number\n1\n",
         {{"inside", 89.999999, 179.999999, std::nullopt, std::nullopt, now}}},
        {"a byte-order mark does not hide the own layout's header",
         "\xEF\xBB\xBF"
         "Date,Name,Latitude,Longitude,Altitude (m),Notes\n2020-02-29 23:59:59.99,Leap,1,2,3,n\n",
         {{"Leap", 1.0, 2.0, 3.0, "n", Date::fromTimeIntervalSince1970(1583017199.99)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopens the store, so each case starts empty and positions count again from 0.
        store.reopen();
        const auto outcome = importText(c.text);
        ASSERT_FALSE(outcome.error);
        ASSERT_EQ(outcome.waypoints.size(), c.waypoints.size());
        for (std::size_t i = 0; i < c.waypoints.size(); ++i) {
            const auto& w = *outcome.waypoints[i];
            const auto& e = c.waypoints[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(w.name(), e.name);
            // -999 lies off the globe, so a missing coordinate can never equal an expected one.
            EXPECT_DOUBLE_EQ(w.latitude().value_or(-999), e.latitude);
            EXPECT_DOUBLE_EQ(w.longitude().value_or(-999), e.longitude);
            EXPECT_EQ(w.altitude(), e.altitude);
            EXPECT_EQ(w.notes(), e.notes);
            ASSERT_TRUE(w.date());
            // Allows 1 ms, enough for the hundredths of a second in the text to survive the
            // floating-point conversion.
            EXPECT_NEAR(w.date()->timeIntervalSince1970(), e.date.timeIntervalSince1970(), 1e-3);
            // Positions follow the order of the rows, counted only over the rows that became
            // waypoints.
            EXPECT_EQ(w.position(), static_cast<std::int64_t>(i));
            EXPECT_EQ(w.group()->name(), "places Waypoints");
            // 36 characters is the length of a UUID string with its hyphens.
            EXPECT_TRUE(w.uniqueID() && w.uniqueID()->size() == 36);
        }
    }
}

// With a non-WGS 84 datum selected, the typed coordinates are converted with defaultFromSelected
// before they are stored.
TEST_F(CsvWaypointImportTest, PositionsOnTheSelectedDatumAreStoredOnWgs84) {
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    // Called after the setting changes, as in SetUp, before the import reads the selected datum.
    DatumManager::shared().setValuesUpdated(false);
    const auto outcome = importText("35.6586,139.7454,Tower\n");
    ASSERT_EQ(outcome.waypoints.size(), 1u);
    // The expected value comes from the same conversion the importer uses, so the test checks that
    // the conversion is applied, not how precise it is.
    const auto expected = DatumManager::shared().defaultFromSelected({35.6586, 139.7454});
    EXPECT_DOUBLE_EQ(*outcome.waypoints[0]->latitude(), expected.latitude);
    EXPECT_DOUBLE_EQ(*outcome.waypoints[0]->longitude(), expected.longitude);
    // The Tokyo datum lies some hundreds of metres off WGS 84 here.
    EXPECT_GT(std::abs(expected.latitude - 35.6586) + std::abs(expected.longitude - 139.7454), 0.002);
}

// A group passed by the caller keeps its own waypoints. The new ones follow its highest position,
// 0 here, so they get 1 and 2.
TEST_F(CsvWaypointImportTest, WaypointsJoinAGivenGroupAfterItsOwn) {
    auto group = moc()->insertNewObject<WaypointGroup>();
    group->setName(std::string("Mine"));
    auto old = moc()->insertNewObject<Waypoint>();
    old->setPosition(0);
    old->setGroup(group);
    // The old waypoint must be saved before the import, so the import finds it when it counts the
    // group's positions.
    ASSERT_TRUE(moc()->save());
    const auto outcome = importText("1,2,a\n3,4,b\n", group);
    ASSERT_EQ(outcome.waypoints.size(), 2u);
    EXPECT_EQ(outcome.waypoints[0]->position(), 1);
    EXPECT_EQ(outcome.waypoints[1]->position(), 2);
    EXPECT_EQ(group->waypointCount(), 3);
    // No extra group is made when one is given.
    EXPECT_EQ(entityCounts()["WaypointGroup"], 1);
    // The caller's group is the caller's to upload; the waypoints go up with all they hang on.
    ASSERT_EQ(cloud->calls.size(), 1u);
    EXPECT_EQ(cloud->calls[0].entities, (std::vector<std::string>{"Waypoint", "Waypoint"}));
}

// Zone must lie in 1…60 and hemisphere 1 means south. Row columns are name, northing, easting,
// then optional altitude and notes. A row with fewer than three numbers, and a header whose
// numbers do not read, yield no waypoint.
TEST_F(CsvWaypointImportTest, UtmRowsAreReadInTheRequestsZoneAndHemisphere) {
    // Zone 33's central meridian is 15° E; 1 105 854.83 m of meridian arc lie between the equator
    // and 10° on the WGS 84 ellipsoid, 1 105 412.49 m of northing at the scale 0.9996, so in the
    // south the false northing puts 10° S at 8 894 587.51 m.
    const std::string text = "Name,Northing,Easting,Altitude,Notes\n"
                             "Meridian,8894587.51,500000,120.5,on the meridian\n"
                             "Equator,10000000,500000,,\n"
                             "short,1,2,3\n";
    // Zone 33, hemisphere 1 (south); no group is given, so the reader makes "grid Waypoints".
    const auto south = CsvWaypointImport::importUTMCSVFileText(text, moc(), "grid", nullptr, 33, 1, *cloud);
    ASSERT_FALSE(south.error);
    ASSERT_EQ(south.waypoints.size(), 2u) << "the header and the short row are no waypoints";
    EXPECT_NEAR(*south.waypoints[0]->latitude(), -10.0, 1e-7);
    EXPECT_NEAR(*south.waypoints[0]->longitude(), 15.0, 1e-9);
    EXPECT_EQ(south.waypoints[0]->name(), "Meridian");
    EXPECT_EQ(south.waypoints[0]->altitude(), 120.5);
    EXPECT_EQ(south.waypoints[0]->notes(), "on the meridian");
    EXPECT_NEAR(*south.waypoints[1]->latitude(), 0.0, 1e-7);
    // An empty altitude column leaves the altitude absent, not 0.
    EXPECT_EQ(south.waypoints[1]->altitude(), std::nullopt);

    // Read as northern, 8 894 587.51 m of northing lies near 80° N and is kept. 10 000 000 m lies
    // beyond the pole, so that row is dropped.
    const auto north = CsvWaypointImport::importUTMCSVFileText(text, moc(), "grid", nullptr, 33, 0, *cloud);
    ASSERT_EQ(north.waypoints.size(), 1u) << "10 000 km north of the equator lies past the pole";
    EXPECT_GT(*north.waypoints[0]->latitude(), 79.0) << "hemisphere 0 is north";

    // 0 and 61 lie just outside the zone range and -5 is negative. Each is refused as a whole,
    // with an error and no waypoint.
    for (std::int64_t zone : {0, 61, -5}) {
        SCOPED_TRACE(zone);
        const auto refused =
            CsvWaypointImport::importUTMCSVFileText(text, moc(), "grid", nullptr, zone, 0, *cloud);
        EXPECT_TRUE(refused.error);
        EXPECT_TRUE(refused.nothingImported());
    }
}

// The two numbers in the file information are zone and hemisphere, as in importUTMCSVFileText.
// Their presence alone makes the dispatcher read the file as UTM.
TEST_F(CsvWaypointImportTest, TheDispatcherChoosesTheReaderByTheFileInformation) {
    const auto file = writeFile("Grid Points.CSV", "P,8894587.51,500000,1,n\n");
    const auto utm = importUrl(file, ImportRequest::FileInfo{33, 1});
    ASSERT_EQ(utm.waypoints.size(), 1u);
    EXPECT_NEAR(*utm.waypoints[0]->latitude(), -10.0, 1e-7);
    // The group takes its name from the file name, with the ".CSV" extension dropped even though
    // it is in capitals.
    EXPECT_EQ(utm.waypoints[0]->group()->name(), "Grid Points Waypoints");
    // Without file information the same row is latitude and longitude, off the globe.
    const auto decimal = importUrl(file);
    // A latitude of 8 894 587.51 is off the globe, so the row is skipped. That counts as an empty
    // import, not a failed one.
    EXPECT_TRUE(decimal.nothingImported());
    EXPECT_FALSE(decimal.error);
    // Each dispatched import shows one alert: "Complete" with the counts for the UTM import, and
    // "Error!" for the empty one.
    ASSERT_EQ(ui->alerts.size(), 2u);
    EXPECT_EQ(ui->alerts[0], (std::pair<std::string, std::string>{
                                 "Complete", "Imported 1 waypoint and 0 tracks from Grid Points."}));
    EXPECT_EQ(ui->alerts[1].first, "Error!");
}

// The export's track file has a "Waypoints" section and a "Track" section, each with its own
// header. The zone column holds either a hemisphere letter (N) or a latitude band letter (T); both
// are read as northern. 1717408800 is 2024-06-03 10:00 UTC, the first track point's GMT date.
TEST_F(CsvWaypointImportTest, ATrackFileOfTheExportBecomesATrackWithItsNamedPoints) {
    // UTM columns in both sections: a hemisphere letter and a latitude band letter; dates in UTC.
    const std::string text =
        "Waypoints\n"
        "Date,Name,UTM Zone (North/South),Easting (m),Northing (m),Altitude (m),Notes\n"
        "2024-06-03 10:00:30.00,Bridge,32 N,423975.3,5205699.4,251,\"a \"\"stone\"\" one\"\n"
        "2024-06-03 10:00:40.00,Nowhere,32 N,423975.3,5205699.4,1e308,\"\"\n"
        "\nTrack\n"
        "Date(GMT),Date(Local),Time(sec),UTM Zone (North/South),Easting (m),Northing (m),Horizontal "
        "Accuracy(m),Altitude(m),Vertical Accuracy(m),Distance(m),Speed(m/s),Average "
        "Speed(m/s),Course(deg),True "
        "Heading(deg),Magnetic Heading(deg),Heading Accuracy(deg),Glide Ratio\n"
        "2024-06-03 10:00:00.00,2024-06-03 12:00:00.00,0,32 N,423974.7,5205649.3,5,250,3,0,1.4,1.5,,,,,\n"
        "2024-06-03 10:01:00.00,2024-06-03 12:01:00.00,60,32 T,423976.0,5205749.5,5,250,3,100,1.4,1.5,,,,,\n"
        "0000-01-01 00:00:00.00,,120,32 T,423977.2,5205849.6,5,250,3,200,1.4,1.5,,,,,\n";
    // The track is named after the file name given, "walk". Without a group, the named points are
    // put in the reader's own group.
    const auto outcome = CsvTrackImport::importCsvTrackText(text, moc(), "walk", nullptr, *cloud);
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.tracks.size(), 1u);
    // One named point is skipped because its altitude is 1e308, and one track point because its
    // year is 0. The other rows are kept.
    EXPECT_EQ(outcome.skippedPoints, 2) << "an altitude of 1e308 and the year 0";
    const auto& track = *outcome.tracks[0];
    EXPECT_EQ(track.name(), "walk");
    EXPECT_EQ(track.date(), Date::fromTimeIntervalSince1970(1717408800.0));
    // Time and distance come from the kept points: the last kept row's 60 s and 100 m, since the
    // year-0 row is gone.
    EXPECT_EQ(track.time(), 60.0);
    EXPECT_EQ(track.distance(), 100.0);
    const auto points = coursePointsOf(track);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(*points[0].latitude, 47.0, 1e-6);
    EXPECT_NEAR(*points[0].longitude, 8.0, 1e-6);
    // 5205749.5 − 5205649.3 ≈ 100 m north is about 0.0009° of latitude, so band T must be read as
    // northern.
    EXPECT_NEAR(*points[1].latitude, 47.000901, 1e-6) << "band T lies north of the equator";
    EXPECT_EQ(points[1].horizontalAccuracy, 5.0);
    EXPECT_EQ(points[1].speed, 1.4);
    ASSERT_EQ(outcome.trackPoints.size(), 1u);
    EXPECT_EQ(outcome.trackPoints[0]->name(), "Bridge");
    // Doubled quotes inside a quoted field are read as single quote characters.
    EXPECT_EQ(outcome.trackPoints[0]->notes(), "a \"stone\" one");
    EXPECT_EQ(outcome.trackPoints[0]->date(), Date::fromTimeIntervalSince1970(1717408830.0));
    // isTrackCsv tells the export's track file apart from a waypoint CSV, which has no section
    // lines.
    EXPECT_TRUE(CsvTrackImport::isTrackCsv(text));
    EXPECT_FALSE(CsvTrackImport::isTrackCsv("Date,Name,Latitude,Longitude\n"));
}

// A byte that is not valid UTF-8 refuses the whole file. The error names the encoding, and no
// group or waypoint is left in the store.
TEST_F(CsvWaypointImportTest, TextThatIsNotUtf8ImportsNothingAndSaysSo) {
    const auto file = writeFile("latin1.csv", "47.5,8.5,Z\xFCrich\n");
    const auto outcome = importUrl(file);
    EXPECT_TRUE(outcome.nothingImported());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->message.find("UTF-8"), std::string::npos);
    ASSERT_EQ(ui->alerts.size(), 1u);
    EXPECT_EQ(ui->alerts[0].first, "Error!");
    EXPECT_EQ(entityCounts()["Waypoint"], 0);
    EXPECT_EQ(entityCounts()["WaypointGroup"], 0);
}

TEST_F(CsvWaypointImportTest, AMissingFileIsAnErrorNamingIt) {
    // The file is never written, so reading it fails. The error's description must include the
    // file name.
    const auto outcome = importUrl(store.homeFolder().documents() / "gone.csv");
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->describe().find("gone.csv"), std::string::npos);
}

// The importer's changes leave no undo action, while the context's undo manager still records
// changes made by hand, as the insert after the import shows.
TEST_F(CsvWaypointImportTest, AnImportLeavesNothingToUndo) {
    moc()->setUndoManager(std::make_unique<UndoManager>());
    ASSERT_EQ(importText("1,2,a\n").waypoints.size(), 1u);
    EXPECT_FALSE(moc()->undoManager()->canUndo());
    // An edit by hand still is undoable.
    moc()->insertNewObject<WaypointGroup>();
    EXPECT_TRUE(moc()->undoManager()->canUndo());
}

} // namespace
} // namespace velmora
