/*
 * Exercises the GPX importer end to end against a store fixture. Each test assembles a document
 * from the small string helpers below and imports it through the fixture's import. It then reads
 * the stored course points back in order and checks dates, distances, speeds, named points and
 * counts. A point's date is the document's own when its times are trusted, and otherwise kNow plus
 * one second per point index. Tests that count entities per case make a fresh StoreFixture, so
 * earlier imports in the same test cannot add to the counts.
 */
#include "Velmora/interchange/ImportGPX.hpp"

#include "Platform/DateFormat.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <tuple>

namespace velmora {
namespace {

// The time of ManualTime's start, when an import gives points its own dates.
const Date kNow = Date::fromTimeIntervalSince1970(1700000000.0);
// Metres along a meridian per degree on the sphere of the distances (radius 6378137 m).
constexpr double kMetresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;

// Throws through value() if the text does not parse, so it is only given well-formed UTC texts.
Date utc(const char* text) { return DateFormat::parseISO8601(text).value(); }

// "2020-01-01T10:00:SSZ" for second `s` (s < 60).
std::string timeText(int s) { return fmt::format("2020-01-01T10:{:02}:{:02}Z", s / 60, s % 60); }

// The extra markup goes inside the trkpt before any time element, and a nullopt time leaves the
// point without one. Coordinates print in fmt's shortest form, so 47.001 is written as 47.001.
std::string trkpt(double lat, double lon, std::optional<std::string> time, std::string extra = {}) {
    std::string point = fmt::format("<trkpt lat=\"{}\" lon=\"{}\">", lat, lon) + extra;
    if (time) point += "<time>" + *time + "</time>";
    return point + "</trkpt>";
}

// Wraps a body in a GPX 1.1 root with its default namespace; gpx("") gives a root with no
// children.
std::string gpx(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\">" +
           body + "</gpx>";
}

// Ten points 0.001° of latitude apart whose times take `distinct` different values.
std::string tenPoints(int distinct) {
    // With distinct = 8, points 7, 8 and 9 all take second 7, giving 8 different times among 10
    // points; distinct = 10 gives every point its own second.
    std::string points;
    for (int i = 0; i < 10; ++i)
        points += trkpt(47.0 + i * 0.001, 8.0, timeText(std::min(i, distinct - 1)));
    return points;
}

// Counts each listed entity in the given context. Tests read entries with at(), so only names in
// this list can be asked for.
std::map<std::string, std::int64_t> entityCounts(ManagedObjectContext& context) {
    std::map<std::string, std::int64_t> counts;
    for (const char* entity :
         {"Track", "TrackFolder", "CoursePoint", "TrackPoint", "Overlay", "Waypoint", "WaypointGroup"})
        counts[entity] = context.count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity)));
    return counts;
}

// GoogleTest builds a new fixture for each test, so every test gets its own StoreFixture.
class ImportGPXTest : public ::testing::Test {
  protected:
    // The name is passed as the file name. The tests below expect it to become each track's type,
    // the name of a track that has none, and the file an error reports.
    ImportOutcome import(const std::string& text, const std::string& name = "walk") {
        ImportGPX::Target target;
        target.context = store.container->viewContext();
        target.home = store.homeFolder();
        return ImportGPX::importGpxText(text, name, target);
    }
    // Collects course points in the order forEachCoursePoint gives them. The callback returns true
    // to keep walking, and the walk's own result must be true.
    std::vector<CoursePointValues> points(const Track& track) {
        std::vector<CoursePointValues> out;
        EXPECT_TRUE(store.main().forEachCoursePoint(track, [&](const CoursePointValues& v) {
            out.push_back(v);
            return true;
        }));
        return out;
    }
    testing::StoreFixture store;
};

// Decides whether the document's own times are used. 8 distinct times in 10 points (0.8) are kept
// while 7 in 10 are not, so the bar sits at four in five. A single missing time or an empty first
// segment also makes every date generated.
TEST_F(ImportGPXTest, TimesAreTrustedOnlyWhenEveryPointHasOneAndFourInFiveDiffer) {
    struct Case {
        const char* name;
        std::string body;
        bool trusted;
        int distinct; // the times of a trusted run: point i has time min(i, distinct - 1)
    };
    // Ten points with distinct times, except point 4, which has no time element at all.
    std::string oneWithout;
    for (int i = 0; i < 10; ++i)
        oneWithout += trkpt(47.0 + i * 0.001, 8.0, i == 4 ? std::nullopt : std::optional(timeText(i)));
    const Case cases[] = {
        {"8 distinct times in 10 points", "<trk><trkseg>" + tenPoints(8) + "</trkseg></trk>", true, 8},
        {"7 distinct times in 10 points", "<trk><trkseg>" + tenPoints(7) + "</trkseg></trk>", false, 0},
        {"one point without a time", "<trk><trkseg>" + oneWithout + "</trkseg></trk>", false, 0},
        {"an empty first segment", "<trk><trkseg></trkseg><trkseg>" + tenPoints(10) + "</trkseg></trk>",
         false, 0},
        {"a route with distinct times",
         "<rte>" +
             [] {
                 // Four route points at latitudes 47.0 to 47.3, each with its own second, so all 4
                 // of 4 times differ.
                 std::string r;
                 for (int i = 0; i < 4; ++i)
                     r += fmt::format("<rtept lat=\"47.{}\" lon=\"8\"><time>{}</time></rtept>", i,
                                      timeText(i));
                 return r;
             }() +
             "</rte>",
         true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = import(gpx(c.body));
        ASSERT_FALSE(outcome.error) << outcome.error->describe();
        ASSERT_EQ(outcome.tracks.size(), 1u);
        const auto stored = points(*outcome.tracks.front());
        ASSERT_FALSE(stored.empty());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const int index = static_cast<int>(i);
            // Trusted: for distinct 8, point 9 expects timeText(min(9, 7)), which is 10:00:07.
            // Generated: point i expects kNow plus i seconds.
            const Date expected = c.trusted ? utc(timeText(std::min(index, c.distinct - 1)).c_str())
                                            : kNow.dateByAddingTimeInterval(static_cast<double>(i));
            EXPECT_EQ(stored[i].date, expected) << "point " << i;
        }
        // The track's date is its first stored point's date, whichever way the dates were made.
        EXPECT_EQ(outcome.tracks.front()->date(), stored.front().date);
    }
}

// getGPXDate turns an ISO 8601 time with an optional zone into its UTC instant. 12:00+02:00 and
// 04:30-05:30 both give 10:00Z, and 00:00+14:00 on the next day still lands on 10:00Z of the
// first. An offset of 24 hours, of 60 minutes or with a one-digit hour gives no date. So do a zone
// after Z, a space, a dot without digits, an impossible date and an empty text.
TEST_F(ImportGPXTest, TimesWithAZoneAreReadAsTheirInstantInUtc) {
    struct Case {
        const char* text;
        std::optional<double> secondsAfter10; // after 10:00:00 UTC; absent: no date
    };
    const Case cases[] = {
        {"2020-01-01T10:00:00Z", 0.0},
        {"2020-01-01T10:00:00z", 0.0},
        {"2020-01-01T10:00:00.5Z", 0.5},
        {"2020-01-01T10:00:00.25Z", 0.25},
        {"2020-01-01T10:00:00.125Z", 0.125},
        {"2020-01-01T10:00:00.1234567Z", 0.123}, // further digits are cut
        {"2020-01-01T10:00:00", 0.0},            // no zone: UTC
        {"2020-01-01T10:00:00.5", 0.5},
        {"2020-01-01T12:00:00+02:00", 0.0},
        {"2020-01-01T04:30:00-05:30", 0.0},
        {"2020-01-01T11:00:00+0100", 0.0},
        {"2020-01-01T11:00:00.5+01", 0.5},
        {"2020-01-01T11:15:00+01:15", 0.0},
        {"2020-01-02T00:00:00+14:00", 0.0},
        {"2020-01-01T10:00:00+24:00", std::nullopt},
        {"2020-01-01T10:00:00+02:60", std::nullopt},
        {"2020-01-01T10:00:00+2:00", std::nullopt},
        {"2020-01-01T10:00:00Z+02:00", std::nullopt},
        {"2020-01-01T10:00:00 Z", std::nullopt},
        {"2020-01-01 10:00:00Z", std::nullopt},
        {"2020-01-01T10:00:00.Z", std::nullopt},
        {"2020-02-30T10:00:00Z", std::nullopt},
        {"2020-01-01T24:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = ImportGPX::getGPXDate(c.text);
        // Presence is checked first, so the comparison below only runs when both sides have a
        // value.
        ASSERT_EQ(date.has_value(), c.secondsAfter10.has_value());
        if (date) {
            // Measured from 10:00:00Z to within a microsecond, so a fraction like .1234567 must
            // land within 1e-6 of 0.123.
            EXPECT_NEAR(date->timeIntervalSinceDate(utc("2020-01-01T10:00:00Z")), *c.secondsAfter10, 1e-6);
        }
    }

    // A track written with offsets keeps its times, speeds and duration.
    const auto outcome = import(gpx("<trk><trkseg>" + trkpt(47.0, 8.0, "2020-01-01T12:00:00+02:00") +
                                    trkpt(47.001, 8.0, "2020-01-01T12:00:10+02:00") +
                                    trkpt(47.002, 8.0, "2020-01-01T07:00:30-0300") +
                                    trkpt(47.003, 8.0, "2020-01-01T10:00:40z") + "</trkseg></trk>"));
    // The four points were written with +02:00, -0300 and lower-case z zones; after conversion
    // they lie 0, 10, 30 and 40 seconds after 10:00Z.
    ASSERT_EQ(outcome.tracks.size(), 1u);
    const auto stored = points(*outcome.tracks.front());
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].date, utc("2020-01-01T10:00:00Z"));
    EXPECT_EQ(stored[2].date, utc("2020-01-01T10:00:30Z"));
    EXPECT_EQ(stored[3].date, utc("2020-01-01T10:00:40Z"));
    EXPECT_EQ(outcome.tracks.front()->date(), utc("2020-01-01T10:00:00Z"));
    // Duration is the last date minus the first: 10:00:40 minus 10:00:00 gives 40 s.
    EXPECT_EQ(outcome.tracks.front()->time(), 40.0);
    // Point 1 moved 0.001° north, about 111.32 m, in 10 s, so its speed is roughly 11.13 m/s.
    EXPECT_NEAR(*stored[1].speed, kMetresPerDegree * 0.001 / 10, 0.01) << "0.001 degrees north in 10 s";

    // In a trusted track a point whose time does not read gets a generated date: the track's
    // start plus its index.
    const auto unread = import(gpx("<trk><trkseg>" + trkpt(47.0, 8.0, "2020-01-01T10:00:00Z") +
                                   trkpt(47.001, 8.0, "2020-01-01T10:00:00.5Z") +
                                   trkpt(47.002, 8.0, "2020-01-01T10:00:05+2") + "</trkseg></trk>"));
    ASSERT_EQ(unread.tracks.size(), 1u);
    const auto dated = points(*unread.tracks.front());
    ASSERT_EQ(dated.size(), 3u);
    EXPECT_EQ(dated[1].date, utc("2020-01-01T10:00:00.5Z"));
    // The third time ends in "+2", a one-digit offset that does not read. That point gets the
    // start plus its index: 10:00:00 plus 2 s, not the 10:00:05 written.
    EXPECT_EQ(dated[2].date, utc("2020-01-01T10:00:02Z"));
}

// Values out of range drop a point rather than the document. Latitude 95, a longitude of 200 or
// -1e308, a latitude of 1e308, an elevation of ±1e308 and a year-0000 time each drop their point,
// in waypoints and track points alike. An elevation of 8848 is kept.
TEST_F(ImportGPXTest, PointsWithValuesThatCannotBeRightAreLeftOutAndCounted) {
    const auto outcome = import(
        gpx("<wpt lat=\"95\" lon=\"8\"><name>North of the pole</name></wpt>"
            "<wpt lat=\"47\" lon=\"8\"><name>Kept</name><time>0000-01-01T00:00:00Z</time></wpt>"
            "<wpt lat=\"47\" lon=\"8\"><name>Kept too</name><ele>8848</ele></wpt>"
            "<trk><trkseg>" +
            trkpt(47.0, 8.0, timeText(0)) + trkpt(95.0, 200.0, timeText(1)) + trkpt(1e308, 8.0, timeText(2)) +
            trkpt(47.0, -1e308, timeText(3)) + trkpt(47.0, 8.0, timeText(4), "<ele>1e308</ele>") +
            trkpt(47.0, 8.0, timeText(5), "<ele>-1e308</ele>") + trkpt(47.0, 8.0, "0000-01-01T00:00:06Z") +
            trkpt(47.001, 8.0, timeText(7)) + "</trkseg></trk>"));
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.tracks.size(), 1u);
    const auto stored = points(*outcome.tracks.front());
    // Only the first point (47.0, second 0) and the last (47.001, second 7) survive the six bad
    // track points.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].date, utc(timeText(7).c_str()));
    EXPECT_NEAR(*outcome.tracks.front()->distance(), kMetresPerDegree * 0.001, 0.01);
    // Distance and duration run between the two kept points: 0.001° is about 111.32 m, and 7 s
    // separate their times.
    EXPECT_EQ(outcome.tracks.front()->time(), 7.0);
    // With a single track the waypoints become its named points. The one at latitude 95 and the
    // one with a year-0000 time are both dropped, leaving only "Kept too".
    ASSERT_EQ(outcome.trackPoints.size(), 1u);
    EXPECT_EQ(outcome.trackPoints[0]->name(), "Kept too");
    // Two waypoints plus six track points give the eight skipped.
    EXPECT_EQ(outcome.skippedPoints, 8);
}

// Checks cumulative distance, elapsed time and the moving average of speed point by point,
// including a step with no time between its points and a jump between segments.
TEST_F(ImportGPXTest, DistanceTimeAndSpeedAreDerivedPointByPoint) {
    // Six steps north with times 0, 10, 20, 20, 30, 40, 50 s: steps of 0.001°, 0.002°, ...
    const double lats[] = {47.0, 47.001, 47.003, 47.006, 47.010, 47.015, 47.021};
    const int seconds[] = {0, 10, 20, 20, 30, 40, 50};
    std::string body;
    for (int i = 0; i < 7; ++i)
        body += trkpt(lats[i], 8.0, timeText(seconds[i]));
    // Two segments: the second starts 0.1° further north, and the gap counts.
    body += "</trkseg><trkseg>" + trkpt(47.121, 8.0, timeText(60));
    const auto outcome =
        import(gpx("<trk><name>Run</name><desc>up</desc><trkseg>" + body + "</trkseg></trk>"));
    ASSERT_EQ(outcome.tracks.size(), 1u);
    const auto& track = *outcome.tracks.front();
    const auto stored = points(track);
    ASSERT_EQ(stored.size(), 8u);

    // The same latitudes with the second segment's point appended, so each step can be measured
    // with CoordinateDistance.
    const double all[] = {47.0, 47.001, 47.003, 47.006, 47.010, 47.015, 47.021, 47.121};
    // steps[0] is 0, so the first point's cumulative distance is 0; steps[i] is the distance from
    // point i-1 to point i.
    std::vector<double> steps = {0.0};
    for (int i = 1; i < 8; ++i)
        steps.push_back(CoordinateDistance::getDistanceFromLat(all[i], 8.0, all[i - 1], 8.0));
    const double kMetres = 1e-6;
    double running = 0.0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        running += steps[i];
        EXPECT_NEAR(*stored[i].distance, running, kMetres);
    }
    // Segment speeds of the steps with dt > 0: steps 1, 2, 4, 5, 6 and the gap (dt 10 s each).
    const std::vector<double> samples = {steps[1] / 10, steps[2] / 10, steps[4] / 10,
                                         steps[5] / 10, steps[6] / 10, steps[7] / 10};
    // Averages samples[from, to). For example, mean(1, 6) averages the speeds of steps 2, 4, 5, 6
    // and the gap, the five most recent when point 7 is stored.
    auto mean = [&](std::size_t from, std::size_t to) {
        return std::accumulate(samples.begin() + static_cast<long>(from),
                               samples.begin() + static_cast<long>(to), 0.0) /
               static_cast<double>(to - from);
    };
    const double kSpeed = 1e-9;
    // The first point has speed 0 and no elapsed time, since there is no earlier point.
    EXPECT_EQ(stored[0].speed, 0.0);
    EXPECT_FALSE(stored[0].timeElapsed.has_value());
    // Each speed is the mean of at most five segment speeds, so points 1 and 2 average the one and
    // two samples there are so far.
    EXPECT_NEAR(*stored[1].speed, mean(0, 1), kSpeed);
    EXPECT_NEAR(*stored[2].speed, mean(0, 2), kSpeed);
    EXPECT_NEAR(*stored[3].speed, *stored[2].speed, kSpeed) << "dt = 0 repeats the previous speed";
    // Point 6 averages the five samples of steps 1, 2, 4, 5 and 6; step 3 added none.
    EXPECT_NEAR(*stored[6].speed, mean(0, 5), kSpeed);
    EXPECT_NEAR(*stored[7].speed, mean(1, 6), kSpeed) << "the sixth sample pushes out the first";
    // Elapsed time runs from the first point across the segment break, reaching 60 s at the last
    // point.
    EXPECT_EQ(stored[7].timeElapsed, 60.0);
    EXPECT_NEAR(*track.distance(), running, kMetres) << "the jump between segments counts";
    EXPECT_EQ(track.time(), 60.0);
    EXPECT_EQ(track.name(), "Run");
    EXPECT_EQ(track.notes(), "up");
    // The type comes from the name passed to import, not from the document.
    EXPECT_EQ(track.type(), "walk");
    EXPECT_EQ(track.date(), utc("2020-01-01T10:00:00Z"));
}

// A step whose previous point has latitude exactly 0 counts as zero distance, even though the
// longitude moved 0.1°. Only the step from latitude 0.1 to 0.2 adds distance.
TEST_F(ImportGPXTest, StepsAreZeroWhileThePreviousLatitudeIsZero) {
    const auto outcome =
        import(gpx("<trk><trkseg>" + trkpt(0.0, 10.0, timeText(0)) + trkpt(0.0, 10.1, timeText(1)) +
                   trkpt(0.1, 10.1, timeText(2)) + trkpt(0.2, 10.1, timeText(3)) + "</trkseg></trk>"));
    ASSERT_EQ(outcome.tracks.size(), 1u);
    const auto stored = points(*outcome.tracks.front());
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1].distance, 0.0);
    EXPECT_EQ(stored[2].distance, 0.0);
    EXPECT_NEAR(*stored[3].distance, CoordinateDistance::getDistanceFromLat(0.2, 10.1, 0.1, 10.1), 1e-6);
}

// Waypoints with at least one child element become named points of the track when the document has
// exactly one track. Otherwise they become Waypoints in one group named after the file plus "
// Waypoints". Positions follow document order from 0.
TEST_F(ImportGPXTest, WaypointsBecomeNamedPointsOfASingleTrackOrAGroup) {
    const std::string wpts = "<wpt lat=\"47.1\" lon=\"8.1\"><name>A</name><desc>A</desc><cmt>B</cmt></wpt>"
                             "<wpt lat=\"47.2\" lon=\"8.2\"><name>B</name><ele>512.5</ele>"
                             "<time>2020-01-01T09:00:00Z</time><type>summit</type></wpt>"
                             "<wpt lat=\"47.3\" lon=\"8.3\"><name>C</name></wpt>"
                             "<wpt lat=\"47.4\" lon=\"8.4\"/>"; // no child element: not imported
    const std::string trk = "<trk><trkseg>" + tenPoints(10) + "</trkseg></trk>";
    struct Case {
        const char* name;
        std::string body;
        std::size_t tracks;
        bool group;
    };
    const Case cases[] = {
        {"one trk and three wpt", wpts + trk, 1, false},
        {"two trk and three wpt", trk + wpts + trk, 2, true},
        {"no trk", wpts, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so the entity counts below only see this case's import;
        // this target sets no home.
        testing::StoreFixture fresh;
        ImportGPX::Target target;
        target.context = fresh.container->viewContext();
        const auto outcome = ImportGPX::importGpxText(gpx(c.body), "Hike", target);
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.tracks.size(), c.tracks);
        EXPECT_EQ(outcome.waypointCount(), 3);
        const auto counts = entityCounts(fresh.main());
        EXPECT_EQ(counts.at("WaypointGroup"), c.group ? 1 : 0);
        EXPECT_EQ(counts.at("Waypoint"), c.group ? 3 : 0);
        EXPECT_EQ(counts.at("TrackPoint"), c.group ? 0 : 3);
        std::vector<
            std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>>
            got;
        if (c.group) {
            EXPECT_EQ(outcome.waypoints.front()->group()->name(), "Hike Waypoints");
            for (const auto& w : outcome.waypoints)
                got.emplace_back(w->name(), w->notes(), w->position());
            EXPECT_EQ(outcome.waypoints[1]->altitude(), 512.5);
            EXPECT_EQ(outcome.waypoints[1]->date(), utc("2020-01-01T09:00:00Z"));
        } else {
            for (const auto& p : outcome.trackPoints)
                got.emplace_back(p->name(), p->notes(), p->position());
            // Named points are attached to the single imported track.
            EXPECT_EQ(outcome.trackPoints.front()->track(), outcome.tracks.front());
        }
        using T = decltype(got)::value_type;
        // desc "A" and cmt "B" give notes "B"; a type wins over both; nothing gives "".
        EXPECT_EQ(got, (std::vector<T>{{"A", "B", 0}, {"B", "summit", 1}, {"C", "", 2}}));
    }
}

// Road-geometry points under a route point's RoutePointExtension are inserted after it in the
// line. Both route points become named points of the track.
TEST_F(ImportGPXTest, ARouteWithRoadGeometryKeepsItsTurnsAsNamedPoints) {
    const std::string route =
        "<rte><name>Drive</name>"
        "<rtept lat=\"44.0\" lon=\"-68.0\"><name>Start</name><extensions><gpxx:RoutePointExtension>"
        "<gpxx:rpt lat=\"44.001\" lon=\"-68.0\"/><gpxx:rpt lat=\"44.002\" lon=\"-68.0\"/>"
        "</gpxx:RoutePointExtension></extensions></rtept>"
        "<rtept lat=\"44.01\" lon=\"-68.0\"><name>End</name></rtept></rte>";
    const auto outcome = import(gpx(route));
    ASSERT_EQ(outcome.tracks.size(), 1u);
    const auto& track = *outcome.tracks.front();
    EXPECT_EQ(track.name(), "Drive");
    const auto line = points(track);
    ASSERT_EQ(line.size(), 4u) << "the route points with the road geometry between them";
    const double latitudes[] = {44.0, 44.001, 44.002, 44.01};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(*line[i].latitude, latitudes[i]) << "in document order, point " << i;
    // From 44.0 to 44.01 north along one meridian, with the geometry points on the way: 0.01° is
    // about 1113.19 m.
    EXPECT_NEAR(*track.distance(), kMetresPerDegree * 0.01, 0.01);
    EXPECT_EQ(track.trackPointsCount(), 2) << "both route points, the second after the first had extensions";

    // Extensions of any other kind leave the route points in the line, and name none of them.
    const auto foreign =
        import(gpx("<rte><name>Survey</name>"
                   "<rtept lat=\"1\" lon=\"2\"><extensions><ogr:id>1</ogr:id></extensions></rtept>"
                   "<rtept lat=\"1.1\" lon=\"2\"><extensions><ogr:id>2</ogr:id></extensions></rtept>"
                   "<rtept lat=\"1.2\" lon=\"2\"/></rte>"),
               "s");
    ASSERT_EQ(foreign.tracks.size(), 1u);
    // Other extensions add no points: three course points, no named points, and 0.2° of distance,
    // about 22263.9 m.
    EXPECT_EQ(points(*foreign.tracks.front()).size(), 3u);
    EXPECT_EQ(foreign.tracks.front()->trackPointsCount(), 0);
    EXPECT_NEAR(*foreign.tracks.front()->distance(), kMetresPerDegree * 0.2, 0.01);

    const auto plain =
        import(gpx("<rte><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"1.1\" lon=\"2\"/></rte>"), "r");
    ASSERT_EQ(plain.tracks.size(), 1u);
    EXPECT_EQ(points(*plain.tracks.front()).size(), 2u);
    EXPECT_EQ(plain.tracks.front()->name(), "r") << "a track without a name takes the file's";
}

// Each unreadable document must fail with a message naming its kind of fault, report the file name
// and import nothing. It must also leave every counted entity at zero. The store is shared across
// cases, so zero also shows that no earlier case left anything behind.
TEST_F(ImportGPXTest, ADocumentThatCannotBeReadStoresNothing) {
    const std::string good = "<trk><trkseg>" + tenPoints(10) + "</trkseg></trk>";
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string whole = gpx(good);
    // Cutting 12 characters removes the closing </trk></gpx>, so the points are read but the root
    // stays unclosed. Entity declarations, internal or external, fail with a message mentioning
    // entity.
    const Case cases[] = {
        {"not XML", "lat,lon\n47,8\n", "XML"},
        {"truncated after the points", whole.substr(0, whole.size() - 12), "XML"},
        {"another root", "<kml><Document/></kml>", "not a GPX document"},
        {"an entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<gpx><trk><name>&b;</name><trkseg>" +
             tenPoints(10) + "</trkseg></trk></gpx>",
         "entity"},
        {"an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY x SYSTEM "
         "\"file:///etc/passwd\">]><gpx><trk><name>&x;"
         "</name></trk></gpx>",
         "entity"},
        {"Latin-1 bytes declared as UTF-8",
         gpx("<trk><name>Z\xfcrich</name><trkseg>" + tenPoints(10) + "</trkseg></trk>"), "XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = import(c.text);
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->message.find(c.message), std::string::npos) << outcome.error->message;
        EXPECT_EQ(outcome.error->file, "walk");
        EXPECT_TRUE(outcome.nothingImported());
        for (const auto& [entity, count] : entityCounts(store.main()))
            EXPECT_EQ(count, 0) << entity;
    }
    // A document with only a root reads as empty, not as a fault.
    const auto empty = import(gpx(""));
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.nothingImported());
}

} // namespace
} // namespace velmora
