/*
 * Exercises the track and waypoint exporters end to end. Each test writes a file into the store's
 * home folder, reads it back as raw text and compares exact pieces of GPX, KML, CSV, HTML or PNG
 * output, or re-imports an XML export. The ExportFormats fixture builds one full track in a fresh
 * store, saves it, holds the time zone at UTC and switches on named-point export, so every test
 * starts from the same data and the printed dates are fixed. Failure paths are set up by replacing
 * the export folder with a plain file, after which each writer must return an error that names
 * that path.
 */
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/TrackPage.hpp"
#include "Velmora/interchange/XMLDictionaryReader.hpp"
#include "Velmora/interchange/XmlExportImport.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace velmora {
namespace {

using testing::at;

// Binary mode keeps line endings exactly as written, so the expected texts are compared byte for
// byte.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Formats a double with fmt's default, the shortest text that reads back to the same value.
// Expectations built from the same sums, such as 45.06 + 0.002, therefore match digit for digit,
// whatever rounding the sum carries.
std::string num(double value) { return fmt::format("{}", value); }

class ExportFormats : public ::testing::Test {
  protected:
    // The track must be saved before any export reads it through the context. The setting makes
    // track exports include named points, and the first GPX test switches it back off halfway
    // through.
    void SetUp() override {
        track = testing::makeFullTrack(store.main());
        ASSERT_TRUE(store.main().save());
        UserDefaults::setBool(true, SettingsKey::exportWaypointsWithTrack);
    }
    testing::StoreFixture store;
    // Held for the fixture's lifetime, so every time in the expected texts is UTC. The CSV test
    // layers a +2 h zone on top of it.
    testing::ScopedTimeZone utc{TimeZone::fixed(0)};
    std::shared_ptr<Track> track;
};

// The whole file, piece by piece: the indentation is part of the format, Start comes before
// the named points and End after them, a point without notes has an empty comment.
TEST_F(ExportFormats, GpxTrackFileIsWrittenPieceByPiece) {
    auto path =
        ExportTrack::exportGpxWithCoursePoints(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(path) << path.error().describe();
    // The file is named after the track.
    EXPECT_EQ(path->file.filename(), "Col du Galibier.gpx");
    std::string expected =
        "<?xml version=\"1.0\"?>\n<gpx\n version=\"1.1\"\n creator=\"Velmora - https://velmora.example\"\n"
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n "
        "xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
        " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
        "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
        "  <metadata>\n    <name>Col du Galibier.gpx</name>\n    <link href=\"https://velmora.example\">\n"
        "      <text>Velmora</text>\n    </link>\n    <time>2023-11-14T22:13:20Z</time>\n  </metadata>\n"
        "  <wpt lat=\"45.06\" lon=\"6.41\">\n    <ele>1800</ele>\n    <time>2023-11-14T22:13:20Z</time>\n"
        "    <name>Start</name>\n  </wpt>\n"
        "  <wpt lat=\"45.064\" lon=\"6.408\">\n    <ele>2642</ele>\n    <time>2023-11-14T22:13:25Z</time>\n"
        "    <name>Summit</name>\n    <cmt>\n    <![CDATA[\n    Cold & windy]]>\n    </cmt>\n  </wpt>\n"
        "  <wpt lat=\"45.07\" lon=\"6.42\">\n    <time>2023-11-14T22:13:35Z</time>\n"
        "    <name>Bend</name>\n    <cmt></cmt>\n  </wpt>\n";
    // The End pin repeats the last track point: offset 0.002, altitude 1802, time 22:13:40. Start
    // likewise repeats the first point: 45.06, 6.41, 1800, 22:13:20.
    expected += fmt::format("  <wpt lat=\"{}\" lon=\"{}\">\n    <ele>1802</ele>\n"
                            "    <time>2023-11-14T22:13:40Z</time>\n    <name>End</name>\n  </wpt>\n",
                            num(45.06 + 0.002), num(6.41 + 0.002));
    expected += "  <trk>\n    <name>Col du Galibier</name>\n    <trkseg>\n";
    // Three track points, i = 0..2. For example, i = 2 gives ele 1800 + 2 = 1802 and seconds 20 +
    // 10*2 = 40.
    for (int i = 0; i < 3; ++i)
        expected += fmt::format("      <trkpt lat=\"{}\" lon=\"{}\">\n      <ele>{}</ele>\n"
                                "      <time>2023-11-14T22:13:{}Z</time>\n      </trkpt>\n",
                                num(45.06 + 0.001 * i), num(6.41 + 0.001 * i), 1800 + i, 20 + 10 * i);
    expected += "    </trkseg>\n  </trk>\n</gpx>";
    EXPECT_EQ(readText(path->file), expected);

    // Without pins and named points only the track line is left.
    UserDefaults::setBool(true, SettingsKey::disableExportStartStopPins);
    // With pins disabled and named points off, no <wpt> element may remain.
    UserDefaults::setBool(false, SettingsKey::exportWaypointsWithTrack);
    path = ExportTrack::exportGpxWithCoursePoints(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(path);
    // The first file still sits in the folder, so the second export of the same name gets "_1"
    // instead of overwriting it.
    EXPECT_EQ(path->file.filename(), "Col du Galibier_1.gpx");
    EXPECT_EQ(readText(path->file).find("<wpt"), std::string::npos);
}

TEST_F(ExportFormats, KmlTrackFileHasPinsNamedPointsAndTheColouredLine) {
    auto path =
        ExportTrack::exportKmlWithCoursePoints(store.main(), track.get(), nullptr, false, store.homeFolder());
    ASSERT_TRUE(path) << path.error().describe();
    const auto text = readText(path->file);
    // find returns npos for a missing text, and npos is larger than any position. A missing Start,
    // Summit or End therefore makes one of the ordering checks below fail.
    const auto start = text.find("<name>Start</name>"), summit = text.find("<name>Summit</name>"),
               end = text.find("<name>End</name>"), line = text.find("<LineString>");
    EXPECT_LT(start, summit);
    EXPECT_LT(summit, end);
    EXPECT_LT(end, line);
    EXPECT_NE(text.find("<description><![CDATA[Cold & windy]]></description>"), std::string::npos);
    EXPECT_NE(text.find("<color>FF1A33E6</color>"), std::string::npos);
    // KML writes longitude, latitude, altitude. The first point at 45.06 N, 6.41 E and 1800 m
    // therefore appears as "6.41,45.06,1800".
    EXPECT_NE(text.find("        <coordinates>\n                       6.41,45.06,1800 \n"),
              std::string::npos);
    EXPECT_TRUE(
        text.ends_with("</coordinates>\n      </LineString>\n    </Placemark>\n  </Document>\n</kml>"));

    struct Case {
        std::optional<Color> color;
        const char* hex;
    };
    // Channels come out as alpha, blue, green, red. Red {1,0,0,1} gives alpha FF, blue 00, green
    // 00, red FF, and green with zero alpha gives 0000FF00. No colour falls back to FFFF0000, an
    // opaque blue in this order, and 0.5 in every channel gives 80 in each.
    const Case cases[] = {{Color{1, 0, 0, 1}, "FF0000FF"},
                          {std::nullopt, "FFFF0000"},
                          {Color{0.5, 0.5, 0.5, 0.5}, "80808080"},
                          {Color{0, 1, 0, 0}, "0000FF00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(ExportTrack::hexStringFromColor(c.color), c.hex);
    }
}

// Dates keep their hundredths; the local column is the device's wall clock.
TEST_F(ExportFormats, CsvDateColumnsAreGreenwichAndLocal) {
    // The local column follows this +2 h zone. 10:00:00.25 GMT becomes 12:00:00.25, and the
    // track's 22:13:20 start rolls over to 00:13:20 on the next day.
    testing::ScopedTimeZone twoHoursAhead(TimeZone::fixed(2 * 3600));
    // Only date and position are set, so the row for this point leaves every other column empty.
    auto point = store.main().insertNewObject<CoursePoint>();
    CoursePointValues v;
    v.date = Date::fromTimeIntervalSince1970(1717322400.25); // 2024-06-02T10:00:00.25Z
    v.latitude = 47.5;
    v.longitude = 8.5;
    point->setValues(v);
    point->setTrack(track);
    ASSERT_TRUE(store.main().save());

    auto path =
        ExportTrack::exportCsvWithCoursePoints(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(path) << path.error().describe();
    const auto text = readText(path->file);
    // The named-point section comes first. Notes are always quoted, an empty note as "", and an
    // absent altitude is an empty field. The track section and its header follow.
    EXPECT_TRUE(text.starts_with("Waypoints\nDate,Name,Latitude,Longitude,Altitude (m),Notes\n"
                                 "2023-11-14 22:13:25.00,Summit,45.064000,6.408000,2642,\"Cold & windy\"\n"
                                 "2023-11-14 22:13:35.00,Bend,45.070000,6.420000,,\"\"\n\nTrack\n"
                                 "Date(GMT),Date(Local),Time(sec),Latitude,"))
        << text;
    EXPECT_NE(text.find("\n2024-06-02 10:00:00.25,2024-06-02 12:00:00.25,,47.500000,8.500000,,,,,,,,,,,,\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("\n2023-11-14 22:13:20.00,2023-11-15 00:13:20.00,0,45.060000,6.410000,5,1800,3,0,4.5,4,90,"
                  "91,88.5,10,0,120\n"),
        std::string::npos)
        << text;
}

TEST_F(ExportFormats, XmlExportReadBackGivesTheSamePointsSamplesAndNamedPoints) {
    // A date with a fraction and a name that needs escaping survive the trip.
    track->setName(std::string("Col <du> & Galibier"));
    ASSERT_TRUE(store.main().save());
    auto path = ExportTrack::exportXmlWithTrack(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(path) << path.error().describe();
    auto imported =
        XmlExportImport::importXmlFileText(readText(path->file), store.main(), "export.xml", nullptr);
    ASSERT_TRUE(imported) << imported.error().describe();
    const auto& copy = **imported;
    // The import creates a new track with its own unique ID. Name, date, distance and time must
    // still match exactly.
    EXPECT_NE(copy.uniqueID(), track->uniqueID());
    EXPECT_EQ(copy.name(), track->name());
    EXPECT_EQ(copy.date(), track->date());
    EXPECT_EQ(copy.distance(), track->distance());
    EXPECT_EQ(copy.time(), track->time());

    std::vector<CoursePointValues> original, readBack;
    ASSERT_TRUE(store.main().forEachCoursePoint(*track, [&](const CoursePointValues& p) {
        original.push_back(p);
        return true;
    }));
    ASSERT_TRUE(store.main().forEachCoursePoint(copy, [&](const CoursePointValues& p) {
        readBack.push_back(p);
        return true;
    }));
    ASSERT_EQ(readBack.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE(i);
        auto expected = original[i];
        // objectID is assigned by the store on insert, so it is copied across before all other
        // fields are compared.
        expected.objectID = readBack[i].objectID;
        EXPECT_EQ(readBack[i], expected);
    }
    EXPECT_EQ(copy.speedAltitudePointsCount(), 2);
    auto points = copy.trackPoints();
    ASSERT_EQ(points.size(), 2u);
    // Sorting by position restores file order before the named points are checked one by one.
    std::sort(points.begin(), points.end(),
              [](const auto& a, const auto& b) { return a->position() < b->position(); });
    EXPECT_EQ(points[0]->name(), "Summit");
    EXPECT_EQ(points[0]->notes(), "Cold & windy");
    EXPECT_EQ(points[0]->altitude(), 2642.0);
    EXPECT_EQ(points[1]->name(), "Bend");
    // Bend was stored without an altitude and must come back without one, not as 0.
    EXPECT_FALSE(points[1]->altitude());
    EXPECT_EQ(points[1]->latitude(), 45.07);
}

TEST(XMLDictionaryReader, ListsOfOneReadLikeListsOfManyAndEntitiesAreNotExpanded) {
    // One <b> and two <b> elements both read as a list under "a.b", so callers need no special
    // case for a single child. A path with no element gives an empty list.
    auto one = XMLDictionaryReader::dictionaryForXMLString("<a><b><c>1</c></b></a>");
    ASSERT_TRUE(one);
    EXPECT_EQ(XMLDictionaryReader::listAtPath(*one, "a.b").size(), 1u);
    auto two = XMLDictionaryReader::dictionaryForXMLString("<a><b><c>1</c></b><b><c>2</c></b></a>");
    ASSERT_TRUE(two);
    const auto list = XMLDictionaryReader::listAtPath(*two, "a.b");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*XMLDictionaryReader::valueAtPath(*list[1], "c")->ifString(), "2");
    EXPECT_TRUE(XMLDictionaryReader::listAtPath(*two, "a.x").empty());

    // Nested entities that would multiply the text. The parser may reject the input, in which case
    // the check is skipped, but if it accepts it the value must not hold the expanded text.
    auto bomb = XMLDictionaryReader::dictionaryForXMLString(
        "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]><a>&y;</a>");
    if (bomb) {
        EXPECT_EQ(XMLDictionaryReader::valueAtPath(*bomb, "a")->ifString()->find("xxxx"), std::string::npos);
    }
    // Unbalanced tags give no dictionary.
    EXPECT_FALSE(XMLDictionaryReader::dictionaryForXMLString("<a><b></a>"));
}

TEST_F(ExportFormats, AFailedWriteNamesThePathAndWaypointFilesCountWhatTheyWrote) {
    // The export folder, which is later replaced by a plain file.
    const auto folder = store.homeFolder().documents() / "export";
    auto waypoints = std::vector<std::shared_ptr<Waypoint>>{};
    for (int i = 0; i < 2; ++i) {
        auto waypoint = store.main().insertNewObject<Waypoint>();
        // The first name contains a comma and the second is empty, to exercise CSV quoting.
        waypoint->setName(i == 0 ? std::string("Hut, upper") : std::string());
        waypoint->setNotes(std::string("say \"hi\""));
        waypoint->setLatitude(46.0 + i);
        waypoint->setLongitude(7.0);
        waypoint->setDate(at(i));
        waypoints.push_back(waypoint);
    }
    auto result = ExportTrack::exportCsvWaypoints(waypoints, nullptr, store.homeFolder());
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->count, 2);
    // A name is quoted only when it holds a comma, and an empty name is left bare. Notes are
    // always quoted, with inner quotes doubled. 46.0 prints as 46, and at(0) and at(1) are one
    // second apart.
    EXPECT_EQ(readText(result->file), "Date,Name,Latitude,Longitude,Altitude (m),Notes\n"
                                      "2023-11-14 22:13:20.00,\"Hut, upper\",46,7,,\"say \"\"hi\"\"\"\n"
                                      "2023-11-14 22:13:21.00,,47,7,,\"say \"\"hi\"\"\"\n");
    result = ExportTrack::exportGpxWaypoints(waypoints, nullptr, store.homeFolder());
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_TRUE(readText(result->file)
                    .ends_with("    <cmt>\n    <![CDATA[\n    say \"hi\"]]>\n"
                               "    </cmt>\n  </wpt>\n</gpx>"));

    std::filesystem::remove_all(folder);
    // A plain file at the folder's path makes every write fail, so each writer must report an
    // error whose text contains that path.
    std::ofstream(folder) << "a file where the folder belongs";
    auto failed =
        ExportTrack::exportGpxWithCoursePoints(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().describe().find(folder.string()), std::string::npos)
        << failed.error().describe();
    result = ExportTrack::exportKmlWaypoints(waypoints, nullptr, store.homeFolder());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().describe().find(folder.string()), std::string::npos);
}

// Every waypoint-file operation names its file after the group, counts the waypoints that have a
// position (a waypoint without one has no place in any format) and, when the folder cannot be
// written, says where it failed.
TEST_F(ExportFormats, EveryWaypointFileCountsWhatItWroteAndNamesThePathOnAFailure) {
    // The group name becomes the file stem, with the ampersand appearing as "amp".
    auto group = store.main().insertNewObject<WaypointGroup>();
    group->setName(std::string("Huts & Springs"));
    std::vector<std::shared_ptr<Waypoint>> waypoints;
    for (int i = 0; i < 3; ++i) {
        auto waypoint = store.main().insertNewObject<Waypoint>();
        waypoint->setName(fmt::format("Hut {}", i));
        waypoint->setDate(at(i));
        // Only Hut 1 gets no position, so each file must count 2 and leave that waypoint out.
        if (i != 1) {
            waypoint->setLatitude(46.0 + i);
            waypoint->setLongitude(7.0);
        }
        waypoints.push_back(waypoint);
    }
    using Operation = std::function<ExportResult()>;
    struct Case {
        const char* extension;
        Operation write;
        const char* holds; // a text of the file, or the name of an archive entry
    };
    const auto& home = store.homeFolder();
    // Each writer is wrapped in a lambda so the same table runs again once the folder is broken.
    // For KMZ the search runs over the archive's bytes, where the entry name doc.kml appears.
    const Case cases[] = {
        {"gpx", [&] { return ExportTrack::exportGpxWaypoints(waypoints, group.get(), home); },
         "<name>Hut 2</name>"},
        {"kml", [&] { return ExportTrack::exportKmlWaypoints(waypoints, group.get(), home); },
         "<name>Hut 2</name>"},
        {"kmz", [&] { return ExportTrack::exportKmzWaypoints(waypoints, group.get(), home); }, "doc.kml"},
        {"csv", [&] { return ExportTrack::exportCsvWaypoints(waypoints, group.get(), home); },
         ",Hut 2,48,7,"},
        {"csv", [&] { return ExportTrack::exportCsvUtmWaypoints(waypoints, group.get(), home); },
         ",Hut 2,32 N,"},
        {"html", [&] { return TrackPage::exportHtmlWaypoints(waypoints, group.get(), home); },
         "<td>Hut 2</td>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto result = c.write();
        ASSERT_TRUE(result) << result.error().describe();
        const std::filesystem::path file = result->file;
        EXPECT_EQ(file.parent_path(), home.documents() / "export");
        EXPECT_EQ(file.extension(), std::string(".") + c.extension);
        // Only the start of the stem is checked, because both CSV cases share the group's name and
        // the later file gets a suffix.
        EXPECT_TRUE(file.stem().string().starts_with("Huts amp Springs")) << file;
        EXPECT_EQ(result->count, 2);
        const auto text = readText(file);
        EXPECT_NE(text.find(c.holds), std::string::npos) << text;
        EXPECT_EQ(text.find("Hut 1"), std::string::npos) << "the waypoint without a position is left out";
    }
    EXPECT_FALSE(std::filesystem::exists(home.documents() / "export" / "doc.kml"))
        << "the KMZ's working file goes";

    const auto folder = home.documents() / "export";
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder belongs";
    // The same writers, now facing a plain file where the folder belongs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto result = c.write();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().describe().find(folder.string()), std::string::npos)
            << result.error().describe();
    }
}

// One page that needs nothing from outside, and a picture with the line and both ends.
TEST_F(ExportFormats, HtmlPageAndPictureStandAlone) {
    auto page = TrackPage::exportHTMLWithCoursePoints(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(page) << page.error().describe();
    const auto html = readText(page->file);
    EXPECT_EQ(page->file.filename(), "Col du Galibier.html");
    // With no src=, <link or <script, the page loads nothing else: styles, images and code are all
    // inline.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<td>Summit</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>Cold &amp; windy</td>"), std::string::npos);
    // The full track has three course points.
    EXPECT_NE(html.find("<p>3 course points</p>"), std::string::npos);
    // Chart titles name the units of their values, in the user's unit system.
    EXPECT_NE(html.find("<h3>Speed ("), std::string::npos) << html;
    EXPECT_NE(html.find("<h3>Altitude ("), std::string::npos) << html;
    EXPECT_EQ(html.find("(m)"), std::string::npos) << "no value left in metres: " << html;
    // The picture file comes from a separate writer that uses the same store and folder.
    EXPECT_NE(html.find("class=\"outline\""), std::string::npos);

    auto picture =
        TrackPicture::exportPngWithCoursePoints(store.main(), track.get(), nullptr, store.homeFolder());
    ASSERT_TRUE(picture) << picture.error().describe();
    const auto png = readText(picture->file);
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with an eight-byte signature whose bytes 1 to 3 are "PNG". The size check
    // guarantees that substr reads within it.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

} // namespace
} // namespace velmora
