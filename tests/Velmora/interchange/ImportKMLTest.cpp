/*
 * Exercises the KML importer against a store fixture. Each test builds a document from the kml,
 * line and pointPlacemark helpers, imports it under the file name "map", and reads back tracks,
 * course points, named points, waypoints and overlays. Untimed coordinates take kNow plus one
 * second per index, while gx:Track times are used when they read. The tests also cover colour
 * text, a ground overlay whose image comes from a KMZ working folder, and unreadable documents
 * that must leave the store empty.
 */
#include "Velmora/interchange/ImportKML.hpp"

#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>

namespace velmora {
namespace {

// The start the import gives untimed coordinates; each later point is one second further.
const Date kNow = Date::fromTimeIntervalSince1970(1700000000.0);

// Wraps a body in a KML 2.2 root and a Document, the shape every test document shares unless
// another root is the point.
std::string kml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
           "xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" +
           body + "</Document></kml>";
}

// The coordinates text goes in unchanged, so tests can pass malformed or out-of-range tuples.
std::string line(const std::string& coordinates) {
    return "<LineString><coordinates>" + coordinates + "</coordinates></LineString>";
}

// A named point placemark whose coordinates go in exactly as written, leading spaces included.
std::string pointPlacemark(const std::string& name, const std::string& coordinates) {
    return "<Placemark><name>" + name + "</name><Point><coordinates>" + coordinates +
           "</coordinates></Point></Placemark>";
}

class ImportKMLTest : public ::testing::Test {
  protected:
    // archiveFolder stays empty unless a test gives the folder a KMZ's pictures lie in. "map"
    // becomes the track type, the folder name and the group name's start.
    ImportOutcome import(const std::string& text, const std::filesystem::path& archiveFolder = {}) {
        ImportKML::Target target;
        target.context = store.container->viewContext();
        target.home = store.homeFolder();
        target.archiveFolder = archiveFolder;
        return ImportKML::importKmlText(text, "map", target);
    }
    // Course points in stored order; the walk itself must finish with true.
    std::vector<CoursePointValues> points(const Track& track) {
        std::vector<CoursePointValues> out;
        EXPECT_TRUE(store.main().forEachCoursePoint(track, [&](const CoursePointValues& v) {
            out.push_back(v);
            return true;
        }));
        return out;
    }
    std::int64_t count(const char* entity) {
        return store.main().count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity)));
    }
    testing::StoreFixture store;
};

// Tuples are longitude,latitude[,altitude], separated by spaces or newlines, and a missing
// altitude stores 0. Latitude 95 and longitude 180 drop only their own tuple. Fewer than two valid
// tuples store no points, yet still make a track.
TEST_F(ImportKMLTest, CoordinatesBecomeCoursePointsOneSecondApart) {
    struct Case {
        const char* name;
        std::string coordinates;
        std::vector<std::array<double, 3>> expected; // latitude, longitude, altitude
    };
    const Case cases[] = {
        {"two tuples at spaces",
         "-122.0,47.0,100 -122.1,47.1,110",
         {{47.0, -122.0, 100}, {47.1, -122.1, 110}}},
        {"one tuple a line",
         "8.1,47.1\n8.2,47.2\n8.3,47.3",
         {{47.1, 8.1, 0}, {47.2, 8.2, 0}, {47.3, 8.3, 0}}},
        {"latitude 95 and longitude 180 are skipped", "10,95 180,10 8,47 9,48", {{47, 8, 0}, {48, 9, 0}}},
        {"a single tuple makes no points", "8,47", {}},
        {"no valid tuple", "a 10,95", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = import(kml("<Placemark><name>L</name>" + line(c.coordinates) + "</Placemark>"));
        ASSERT_FALSE(outcome.error) << outcome.error->describe();
        ASSERT_EQ(outcome.tracks.size(), 1u) << "a line with no valid tuple still makes a track";
        const auto& track = *outcome.tracks.front();
        const auto stored = points(track);
        ASSERT_EQ(stored.size(), c.expected.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(stored[i].latitude, c.expected[i][0]);
            EXPECT_EQ(stored[i].longitude, c.expected[i][1]);
            EXPECT_EQ(stored[i].altitude, c.expected[i][2]);
            // Dates and elapsed times step one second per index from kNow.
            EXPECT_EQ(stored[i].date, kNow.dateByAddingTimeInterval(static_cast<double>(i)));
            EXPECT_EQ(stored[i].timeElapsed, static_cast<double>(i));
        }
        // Track time is the number of points, one more than the last elapsed time: three tuples
        // give 3, while the last point has 2.
        EXPECT_EQ(track.time(), static_cast<double>(c.expected.size()));
        EXPECT_EQ(track.type(), "map");
        if (stored.size() > 1) {
            // With two or more points, the track distance is the last point's cumulative distance.
            EXPECT_NEAR(*track.distance(), *stored.back().distance, 1e-9);
        }
    }
}

// Each LineString makes its own track, and a MultiGeometry's lines share the placemark's name. A
// styleUrl naming a missing style gives no colour.
TEST_F(ImportKMLTest, TracksTakeTheirPlacemarksNameAndStyleColour) {
    const auto outcome =
        import(kml("<Style id=\"s1\"><LineStyle><color>7f0000ff</color></LineStyle></Style>"
                   "<Style id=\"s2\"><LineStyle><color>ff00ff00</color></LineStyle></Style>"
                   "<Placemark><name>Route A</name><styleUrl>#s1</styleUrl><MultiGeometry>" +
                   line("8,47 8.1,47.1") + line("9,47 9.1,47.1") + "</MultiGeometry></Placemark>" +
                   line("7,46 7.1,46.1") + "<Placemark><name>Unknown style</name><styleUrl>#nope</styleUrl>" +
                   line("6,45 6.1,45.1") + "</Placemark>"));
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.tracks.size(), 4u);
    EXPECT_EQ(outcome.tracks[0]->name(), "Route A");
    EXPECT_EQ(outcome.tracks[1]->name(), "Route A");
    EXPECT_EQ(outcome.tracks[2]->name(), std::nullopt) << "a line with no enclosing placemark has no name";
    EXPECT_EQ(outcome.tracks[3]->name(), "Unknown style");
    // The colour of the style goes to the next track made, then is cleared.
    EXPECT_EQ(outcome.tracks[0]->color(), (Color{1.0, 0.0, 0.0, 127 / 255.0}));
    EXPECT_EQ(outcome.tracks[1]->color(), std::nullopt);
    EXPECT_EQ(outcome.tracks[3]->color(), std::nullopt);
    // Every track of the import lands in one folder named after the file.
    EXPECT_EQ(count("TrackFolder"), 1);
    EXPECT_EQ(outcome.tracks[0]->trackFolder()->name(), "map");
}

// colorWithHexString reads aabbggrr and ignores a leading #, so in ff00000f the last pair 0f gives
// red 15/255. Six characters leave red 0, and seven double the lone last digit into ff. Five give
// no colour, and an unreadable alpha zz comes out 0.
TEST_F(ImportKMLTest, ColourTextIsReadAsAlphaBlueGreenRed) {
    struct Case {
        const char* text;
        std::optional<Color> color;
    };
    const Case cases[] = {
        {"7f0000ff", Color{1.0, 0.0, 0.0, 127 / 255.0}},
        {"#FF00FF00", Color{0.0, 1.0, 0.0, 1.0}},
        {"ff0000", Color{0.0, 0.0, 0.0, 1.0}}, // six characters: red 0
        {"ff00000f", Color{15 / 255.0, 0.0, 0.0, 1.0}},
        {"ff0000f", Color{1.0, 0.0, 0.0, 1.0}}, // a lone last character is doubled
        {"fffff", std::nullopt},
        {"zz0000ff", Color{1.0, 0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ImportKML::colorWithHexString(c.text), c.color);
    }
}

// Of four point placemarks only P1 and P2 are kept; the leading space and latitude 91 drop the
// others. With one track they become its named points; with two, Waypoints in the group "map
// Waypoints". Positions start at 0.
TEST_F(ImportKMLTest, PointPlacemarksJoinTheOnlyTrackOrAGroup) {
    const std::string points = pointPlacemark("P1", "8.5,47.3,420") + pointPlacemark("P2", "8.6,47.4") +
                               pointPlacemark("Leading space", " 8.5,47.3") + pointPlacemark("Off", "8,91");
    struct Case {
        const char* name;
        std::string lines;
        bool group;
    };
    const Case cases[] = {
        {"one track", line("8,47 8.1,47.1"), false},
        {"two tracks", line("8,47 8.1,47.1") + line("9,47 9.1,47.1"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so the one-track rule sees only this import's tracks.
        testing::StoreFixture fresh;
        ImportKML::Target target;
        target.context = fresh.container->viewContext();
        const auto outcome = ImportKML::importKmlText(kml(c.lines + points), "map", target);
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.waypointCount(), 2);
        if (c.group) {
            ASSERT_EQ(outcome.waypoints.size(), 2u);
            EXPECT_EQ(outcome.waypoints[0]->group()->name(), "map Waypoints");
            EXPECT_EQ(outcome.waypoints[0]->name(), "P1");
            EXPECT_EQ(outcome.waypoints[0]->altitude(), 420.0);
            EXPECT_EQ(outcome.waypoints[1]->position(), 1);
        } else {
            ASSERT_EQ(outcome.trackPoints.size(), 2u);
            EXPECT_EQ(outcome.trackPoints[1]->name(), "P2");
            EXPECT_EQ(outcome.trackPoints[1]->position(), 1);
            EXPECT_EQ(outcome.trackPoints[1]->track(), outcome.tracks.front());
        }
    }
}

// The href's path is cut to its file name, etna.png, and the image is found by that name in the
// archive folder. The overlay's transparency is 0.65 even though the document sets none.
TEST_F(ImportKMLTest, GroundOverlaysAreAlwaysHalfTransparentAndFindTheirImageByName) {
    // The KMZ's pictures lie in its working folder while its documents are read.
    const auto kmzDir = ImportFile::getKmzUrl(store.homeFolder()) / "1-0";
    std::filesystem::create_directories(kmzDir);
    const ImageStore::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    {
        std::ofstream out(kmzDir / "etna.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    const auto outcome = import(
        kml("<GroundOverlay><name>Etna</name><Icon><href>files/etna.png</href><viewBoundScale>0.75</"
            "viewBoundScale>"
            "</Icon><LatLonBox><north>37.9</north><south>37.6</south><east>15.2</east><west>14.8</west>"
            "<rotation>-3.5</rotation></LatLonBox></GroundOverlay>"),
        kmzDir);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.overlays, 1);
    auto overlays = store.main().fetch<Overlay>();
    ASSERT_EQ(overlays.size(), 1u);
    const auto& overlay = *overlays.front();
    EXPECT_EQ(overlay.transparency(), 0.65);
    EXPECT_EQ(overlay.iconURL(), "etna.png");
    EXPECT_EQ(overlay.north(), 37.9);
    EXPECT_EQ(overlay.west(), 14.8);
    EXPECT_EQ(overlay.rotation(), -3.5);
    EXPECT_EQ(overlay.viewBoundScale(), 0.75);
    EXPECT_NE(overlay.overlayFolder(), nullptr) << "without a single track it goes to the default folder";
    // The picture is copied into the home's image store under its file name, byte for byte.
    EXPECT_EQ(ImageStore(store.homeFolder()).imageData("etna.png"), png);
}

// A gx:Track pairs its when elements with its gx:coord elements in order, and a gx:MultiTrack's
// tracks join into one track. Zone offsets are converted, so 18:00:20+01:00 is 20 s after
// 17:00:00Z.
TEST_F(ImportKMLTest, TimedTracksKeepTheirTimesDistancesAndSpeeds) {
    // Metres along a meridian per degree on the sphere of the distances (radius 6378137 m).
    constexpr double kMetresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;
    auto when = [](const char* time) { return std::string("<when>") + time + "</when>"; };
    auto coord = [](const char* text) { return std::string("<gx:coord>") + text + "</gx:coord>"; };
    const std::string track = "<Placemark><name>Ride</name><gx:Track>" + when("2020-11-28T17:00:00Z") +
                              when("2020-11-28T17:00:10Z") + when("2020-11-28T18:00:20+01:00") +
                              coord("8.0 47.0 400") + coord("8.0 47.001 410") + coord("8.0 47.002") +
                              "</gx:Track></Placemark>";
    // OpenTracks writes each segment as a gx:Track of one gx:MultiTrack, times beside coordinates.
    const std::string multi =
        "<Placemark><name>Walk</name><gx:MultiTrack><gx:Track>" + when("2020-11-28T17:00:00Z") +
        coord("8.0 47.0 400") + when("2020-11-28T17:00:10Z") + coord("8.0 47.001 400") +
        "</gx:Track><gx:Track>" + when("2020-11-28T17:01:00Z") + coord("8.0 47.002 400") +
        when("2020-11-28T17:01:10Z") + coord("8.0 95.0 400") + "</gx:Track></gx:MultiTrack></Placemark>";
    // Ride has times 0, 10 and 20 s. Walk's four pairs have 0, 10, 60 and 70 s, but the coordinate
    // at latitude 95 is skipped, leaving three points and 60 s.
    const auto outcome = import(kml(track + multi));
    ASSERT_EQ(outcome.tracks.size(), 2u);
    EXPECT_EQ(outcome.skippedPoints, 1) << "latitude 95";
    struct Expected {
        const char* name;
        std::size_t points;
        double time, distance; // seconds, metres
        double secondSpeed;    // metres per second
    };
    // Both cover 0.002° north, about 222.64 m. Their second point moved 0.001° in 10 s, about
    // 11.13 m/s.
    const Expected expected[] = {{"Ride", 3, 20.0, 0.002 * kMetresPerDegree, 0.001 * kMetresPerDegree / 10},
                                 {"Walk", 3, 60.0, 0.002 * kMetresPerDegree, 0.001 * kMetresPerDegree / 10}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& t = *outcome.tracks[i];
        EXPECT_EQ(t.name(), expected[i].name);
        // Both tracks start at their first when, 17:00:00Z, which is also the date of their first
        // stored point.
        EXPECT_EQ(t.date(), Date::fromTimeIntervalSince1970(1606582800.0));
        EXPECT_EQ(t.time(), expected[i].time);
        EXPECT_NEAR(*t.distance(), expected[i].distance, 0.01);
        const auto stored = points(t);
        ASSERT_EQ(stored.size(), expected[i].points);
        EXPECT_EQ(stored[0].date, Date::fromTimeIntervalSince1970(1606582800.0));
        EXPECT_NEAR(*stored[1].speed, expected[i].secondSpeed, 0.01);
        EXPECT_EQ(stored[2].timeElapsed, expected[i].time);
    }
    EXPECT_EQ(points(*outcome.tracks[0])[2].altitude, 0.0) << "a coordinate without altitude";

    // Times that go back or do not read leave a line's one-second steps from now.
    const auto untimed = import(kml("<gx:Track>" + when("2020-11-28T17:00:10Z") + when("2020-11-28") +
                                    coord("8.0 47.0") + coord("8.0 47.001") + "</gx:Track>"));
    ASSERT_EQ(untimed.tracks.size(), 1u);
    const auto stored = points(*untimed.tracks[0]);
    ASSERT_EQ(stored.size(), 2u);
    // The second when holds only a date and does not read, so the two points fall back to
    // one-second steps, and the track time is 1 s.
    EXPECT_EQ(stored[1].date->timeIntervalSinceDate(*stored[0].date), 1.0);
    EXPECT_EQ(untimed.tracks[0]->time(), 1.0);
}

// Each unreadable document is refused and leaves none of the listed entities. A DOCTYPE that
// declares an entity is still accepted, whereas the GPX importer refuses one.
TEST_F(ImportKMLTest, ADocumentThatCannotBeReadStoresNothing) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"not XML", "8,47 8.1,47.1"},
        {"truncated", kml("<Placemark><name>L</name>" + line("8,47 8.1,47.1")).substr(0, 150)},
        {"another root", "<gpx><trk/></gpx>"},
        {"not UTF-8", kml("<Placemark><name>Z\xfcrich</name>" + line("8,47 8.1,47.1") + "</Placemark>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = import(c.text);
        EXPECT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.nothingImported());
        for (const char* entity :
             {"Track", "TrackFolder", "CoursePoint", "Waypoint", "WaypointGroup", "Overlay"})
            EXPECT_EQ(count(entity), 0) << entity;
    }
    // Entities are never expanded: the reference stays as it is written.
    const auto outcome =
        import("<?xml version=\"1.0\"?><!DOCTYPE kml [<!ENTITY a \"aaaaaaaaaa\">]><kml><Document>"
               "<Placemark><name>&a;</name>" +
               line("8,47 8.1,47.1") + "</Placemark></Document></kml>");
    // The document still imports, and the unexpanded reference becomes the track's name.
    ASSERT_EQ(outcome.tracks.size(), 1u);
    EXPECT_EQ(outcome.tracks.front()->name(), "&a;");
}

} // namespace
} // namespace velmora
