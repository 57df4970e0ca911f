// The track guide: markers at the turns of a track and the way it follows the user along them.
#include "Velmora/recording/TrackGuide.hpp"

#include "Velmora/recording/RecordingTestSupport.hpp"
#include "support/ScopedSettings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::testing {
namespace {

// A grid of about 11 m cells near the equator: (north, east) cell numbers to a coordinate.
GeoCoordinate cell(int north, int east) { return {north * 1e-4, east * 1e-4}; }

// One marker search case: the input coordinates and the course point index expected for each
// marker.
struct MarkerCase {
    const char* name;
    std::vector<GeoCoordinate> points;
    std::vector<std::int64_t> indexes; // course point index of each marker
};

// markersForCoordinates keeps the first and last point and marks turns. In the right-angle case
// the marker falls on index 4, the first point on the new heading, not on the corner at 3. In the
// third case the eastward step at 3 is marked, but the northward step at 4 right after it is not;
// the marker waits for index 5.
TEST(TrackGuideTest, MarkerSearch) {
    const MarkerCase cases[] = {
        {"straight line: start and end", {cell(0, 0), cell(1, 0), cell(2, 0), cell(3, 0)}, {0, 3}},
        {"a right angle after three steps",
         {cell(0, 0), cell(1, 0), cell(2, 0), cell(3, 0), cell(3, 1), cell(3, 2)},
         {0, 4, 5}},
        {"a turn at the first step after a turn waits for a second step",
         {cell(0, 0), cell(1, 0), cell(2, 0), cell(2, 1), cell(3, 1), cell(4, 1), cell(5, 1)},
         {0, 3, 5, 6}},
        {"the first step sets the way out, whatever the heading",
         {cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3)},
         {0, 3}},
        {"a repeated position is passed over",
         {cell(0, 0), cell(1, 0), cell(1, 0), cell(2, 0), cell(3, 0)},
         {0, 4}},
        {"a last point that repeats the one before is a marker",
         {cell(0, 0), cell(1, 0), cell(2, 0), cell(2, 0)},
         {0, 3}},
        {"a gentle bend of 27 degrees makes none",
         {cell(0, 0), cell(2, 0), cell(4, 0), cell(6, 1), cell(8, 2)},
         {0, 4}},
        {"one point", {cell(0, 0)}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto markers = TrackGuide::markersForCoordinates(c.points);
        std::vector<std::int64_t> indexes;
        for (std::size_t i = 0; i < markers.size(); ++i) {
            indexes.push_back(markers[i].index);
            // Each marker's position is its place in the result, counting from 0.
            EXPECT_EQ(markers[i].position, static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(indexes, c.indexes);
    }
}

// A marker's bearing holds the signed turn angle: +90 for a right turn and -90 for a left one.
TEST(TrackGuideTest, TurnAnglesAreSignedRightPositive) {
    const auto right =
        TrackGuide::markersForCoordinates({cell(0, 0), cell(1, 0), cell(2, 0), cell(2, 1), cell(2, 2)});
    ASSERT_EQ(right.size(), 3u);
    EXPECT_NEAR(right[1].bearing, 90.0, 0.01);
    const auto left =
        TrackGuide::markersForCoordinates({cell(0, 0), cell(1, 0), cell(2, 0), cell(2, -1), cell(2, -2)});
    ASSERT_EQ(left.size(), 3u);
    EXPECT_NEAR(left[1].bearing, -90.0, 0.01);
    // Westward then north: the turn crosses north and is still a right turn of 90 degrees.
    const auto across =
        TrackGuide::markersForCoordinates({cell(0, 2), cell(0, 1), cell(0, 0), cell(1, 0), cell(2, 0)});
    ASSERT_EQ(across.size(), 3u);
    // Going from heading 270 to heading 0 gives +90, not -270, so the turn angle is taken across
    // north.
    EXPECT_NEAR(across[1].bearing, 90.0, 0.01);
}

// bearingDirectionsForLocationBearing compares a marker bearing with the user's course. At 10
// degrees off it gives no text, 30 reads slight right and 330 slight left. Course 350 with marker
// 30 is 40 degrees to the right across north; marker 10 against course 350 is only 20 degrees off
// and again gives none.
TEST(TrackGuideTest, DirectionTexts) {
    struct Case {
        double marker, course;
        const char* text;
    };
    for (const Case c :
         {Case{10, 0, ""}, Case{30, 0, "Turn Slight Right"}, Case{330, 0, "Turn Slight Left"},
          Case{90, 0, "Turn Right"}, Case{270, 0, "Turn Left"}, Case{170, 0, "Turn Hard Right"},
          Case{190, 0, "Turn Hard Left"}, Case{30, 350, "Turn Slight Right"}, Case{10, 350, ""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TrackGuide::bearingDirectionsForLocationBearing(c.marker, c.course).text, c.text);
    }
    // nextTrackMarkerDirectionsForBearing maps a signed turn angle to its text, with the sign
    // deciding right or left.
    struct Turn {
        double angle;
        const char* text;
    };
    for (const Turn t : {Turn{0, "Go Straight"}, Turn{20, "Go Straight"}, Turn{30, "Turn Slight Right"},
                         Turn{90, "Turn Right"}, Turn{150, "Turn Hard Right"}, Turn{-20, "Turn Slight Left"},
                         Turn{-90, "Turn Left"}, Turn{-170, "Turn Hard Left"}}) {
        SCOPED_TRACE(t.angle);
        EXPECT_EQ(TrackGuide::nextTrackMarkerDirectionsForBearing(t.angle).text, t.text);
    }
    // The angle text carries a leading space and a degree sign.
    EXPECT_EQ(TrackGuide::nextTrackMarkerDirectionsForBearing(90).angle, " 90°");
}

// Keeps the next-turn text and the verbose text of each course update, and counts end-of-track
// calls.
class RecordingDelegate final : public TrackGuideDelegate {
  public:
    void trackGuideDelegateDidUpdateTrackCourse(GeoCoordinate, double, const std::string& next,
                                                const std::string&, const std::string& verbose) override {
        turns.push_back(next);
        texts.push_back(verbose);
    }
    void trackGuideDelegateDidEndTrack() override { ++ends; }
    std::vector<std::string> turns, texts;
    int ends = 0;
};

// Keeps each text handed to speech instead of speaking it.
class SpokenText final : public SpeechSynthesizer {
  public:
    void speak(const std::string& text) override { spoken.push_back(text); }
    std::vector<std::string> spoken;
};

// A fix on longitude 0, northMetres north of the equator, with the given course and a 2 m/s speed;
// every such fix carries the same timestamp.
LocationFix userAt(double northMetres, double course, double speed = 2.0) {
    auto fix = fixAt(metresNorth(northMetres), 0.0, 1700000000.0, 5.0, 5.0, speed);
    fix.course = course;
    return fix;
}

// Builds markers on longitude 0 at the given distances north. Their course point indexes step by
// 10, their positions count from 0, and their bearings are 0.
std::vector<TrackMarker> markersNorth(std::initializer_list<double> metres) {
    std::vector<TrackMarker> markers;
    for (double m : metres)
        markers.push_back({static_cast<std::int64_t>(markers.size() * 10),
                           static_cast<std::int64_t>(markers.size()),
                           {metresNorth(m), 0.0},
                           0.0});
    return markers;
}

// The user starts at 190 m heading north. After the reset the guide takes marker 2 at 200 m, the
// nearest marker ahead on the course, over marker 1.
TEST(TrackGuideTest, SkipsAheadToAMarkerOnTheUsersCourse) {
    ScopedSettings settings;
    TrackGuide guide;
    RecordingDelegate delegate;
    guide.delegate = &delegate;
    guide.addTrackMarkerArray(markersNorth({0, 100, 200, 300}), "T");
    guide.resetTrack();
    guide.updateDirectionsWithUserLocation(userAt(190, 0), 0);
    ASSERT_TRUE(guide.currentIndex());
    EXPECT_EQ(*guide.currentIndex(), 2u); // the nearest ahead, not the next in order
    EXPECT_EQ(guide.markers()[*guide.currentIndex()].position, 2);
}

TEST(TrackGuideTest, DoesNotSkipToAMarkerOffTheUsersCourse) {
    ScopedSettings settings;
    TrackGuide guide;
    guide.addTrackMarkerArray(markersNorth({0, 100, 200, 300}), "T");
    guide.resetTrack();
    // Heading east at 190 m: marker 2 lies 10 m north, far off the course; marker 1 is the next.
    guide.updateDirectionsWithUserLocation(userAt(190, 90), 90);
    EXPECT_EQ(*guide.currentIndex(), 1u);
}

// With voice on, the guide reads Begin Track at 30 m before the start and moves to marker 1 once
// the user is 5 m away. At 95 m it moves to the last marker and reads End Track. The end is
// reported only when the user reaches that marker.
TEST(TrackGuideTest, WalksTheMarkersFromBeginToEnd) {
    ScopedSettings settings;
    UserDefaults::setBool(true, SettingsKey::trackGuideVoiceEnabled);
    TrackGuide guide;
    RecordingDelegate delegate;
    auto speech = std::make_shared<SpokenText>();
    guide.delegate = &delegate;
    guide.speech = speech;
    guide.addTrackMarkerArray(markersNorth({0, 100, 200}), "T");
    guide.resetTrack();
    guide.updateDirectionsWithUserLocation(userAt(-30, 0), 0); // approaching the start
    ASSERT_FALSE(delegate.turns.empty());
    EXPECT_EQ(delegate.turns.back(), "Begin Track");
    guide.updateDirectionsWithUserLocation(userAt(-5, 0), 0); // at the start: the next one
    EXPECT_EQ(*guide.currentIndex(), 1u);
    guide.updateDirectionsWithUserLocation(userAt(95, 0), 0);
    EXPECT_EQ(*guide.currentIndex(), 2u);
    EXPECT_EQ(delegate.turns.back(), "End Track");
    EXPECT_EQ(delegate.ends, 0);
    guide.updateDirectionsWithUserLocation(userAt(195, 0), 0);
    EXPECT_TRUE(guide.didReachEndPoint());
    EXPECT_EQ(delegate.ends, 1);
    // Spoken when the marker changed, not for every fix.
    EXPECT_EQ(speech->spoken.size(), 3u);
    // The first spoken text starts with "In ".
    EXPECT_EQ(speech->spoken[0].rfind("In ", 0), 0u);
}

// A replayed file without course or speed: the direction of travel comes from the fixes
// themselves, so walking straight at the next marker needs no correction, and after a turn the
// guide goes on to the end without falling back to the marker behind.
TEST(TrackGuideTest, FixesWithoutCourseTakeTheDirectionOfTravelFromTheTrail) {
    ScopedSettings settings;
    TrackGuide guide;
    RecordingDelegate delegate;
    guide.delegate = &delegate;
    // North 100 m, then a right turn and 100 m east.
    auto markers = markersNorth({0, 100});
    // The third marker lies east of the second at the same latitude; east / 111194.9 below gives
    // the user's east offset in degrees the same way.
    markers.push_back({20, 2, {metresNorth(100), 100.0 / 111194.9}, 0.0});
    // The second marker carries a right turn of 90 degrees.
    markers[1].bearing = 90.0;
    guide.addTrackMarkerArray(markers, "T");
    guide.resetTrack();

    std::vector<std::size_t> visited;
    double second = 1700000000.0;
    // Walks north in 3 m steps, one second apart, with course and speed set to -1, so the guide
    // has only the positions to go by.
    for (double north = -10; north <= 100; north += 3) {
        auto fix = fixAt(metresNorth(north), 0.0, second++, 5.0, 5.0, -1.0);
        fix.course = -1;
        guide.updateDirectionsWithUserLocation(fix, -1);
        visited.push_back(*guide.currentIndex());
        // While the user walks towards the turn, the verbose text gives a distance ("In …") and no
        // correction.
        if (north >= 0 && north < 80) {
            SCOPED_TRACE(north);
            EXPECT_EQ(guide.verboseText().rfind("In ", 0), 0u) << guide.verboseText();
        }
    }
    for (double east = 3; east <= 90; east += 3) {
        auto fix = fixAt(metresNorth(100), east / 111194.9, second++, 5.0, 5.0, -1.0);
        fix.course = -1;
        guide.updateDirectionsWithUserLocation(fix, -1);
        visited.push_back(*guide.currentIndex());
        // After the first 20 m east, the text still gives a distance and the next turn stays End
        // Track.
        if (east > 20) {
            SCOPED_TRACE(east);
            EXPECT_EQ(guide.verboseText().rfind("In ", 0), 0u) << guide.verboseText();
            EXPECT_EQ(delegate.turns.back(), "End Track");
        }
    }
    // The marker index never goes down along the walk, so the guide never falls back to a marker
    // behind.
    EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
    EXPECT_EQ(visited.back(), 2u);
    // The course taken from the trail ends close to east.
    EXPECT_NEAR(guide.lastCourse(), 90.0, 1.0);
}

} // namespace
} // namespace velmora::testing
