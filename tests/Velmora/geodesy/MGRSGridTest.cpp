/*
 * Checks MGRSGrid: which levels appear for a map span and for the showMGRSGrid setting, the
 * world-wide grid zone lines, and the finer lines cut to a requested bounds. It also checks the
 * names of the 100 km squares and the latitudes of their row boundaries, and the updates that add
 * or remove whole levels between calls. The kindOf helper projects each polyline back to UTM to
 * prove it runs along one easting or northing. The last test shows that updateForSpanAsync
 * delivers its answer only when the main loop runs.
 */
#include "Velmora/geodesy/MGRSGrid.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"

#include "Platform/Log.hpp"
#include "Platform/SerialQueue.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Level = MGRSGrid::Level;
// UTM series constants for the WGS84 ellipsoid, shared by every forward projection in these tests.
const UTMSeriesConstants kWGS84{DatumManager::kWGS84Ellipsoid};

// The table pins the span thresholds. From 3 000 000 up only zone lines show, 100 km lines join
// below that down to 300 000, and 10 km lines join below 300 000. Even a span of 1000 gets no
// oneKilometre level, and with the grid off every span gives nothing.
TEST(MGRSGridTest, LevelsBySpan) {
    struct Case {
        double span;
        bool show;
        std::vector<Level> levels;
    };
    const Case cases[] = {
        {5000000, true, {Level::majorZone}},
        {3000000, true, {Level::majorZone}},
        {2999999, true, {Level::majorZone, Level::hundredKilometre}},
        {300000, true, {Level::majorZone, Level::hundredKilometre}},
        {299999, true, {Level::majorZone, Level::hundredKilometre, Level::tenKilometre}},
        {1000, true, {Level::majorZone, Level::hundredKilometre, Level::tenKilometre}},
        {1000, false, {}},
        {5000000, false, {}},
    };
    for (const auto& c : cases) {
        // std::to_string of a double prints six decimals, so a failure reads, for example,
        // "2999999.000000 on".
        SCOPED_TRACE(std::to_string(c.span) + (c.show ? " on" : " off"));
        EXPECT_EQ(MGRSGrid::levelsForSpan(c.span, c.show), c.levels);
    }
    // These titles are also the title of every line a level produces, which the later tests rely
    // on.
    EXPECT_STREQ(MGRSGrid::title(Level::majorZone), "majorZone");
    EXPECT_STREQ(MGRSGrid::title(Level::hundredKilometre), "100kZone");
    EXPECT_STREQ(MGRSGrid::title(Level::tenKilometre), "10kZone");
    EXPECT_STREQ(MGRSGrid::title(Level::oneKilometre), "1kZone");
}

// A line whose two ends share a longitude is counted as a meridian; every other line is a parallel
// running the full width from -180 to 180.
TEST(MGRSGridTest, GridZoneLines) {
    MGRSGrid grid;
    const auto& lines = grid.worldLines(Level::majorZone);
    std::set<double> meridians, parallels;
    for (const auto& line : lines) {
        EXPECT_EQ(line.title, "majorZone");
        ASSERT_GE(line.points.size(), 2u);
        if (line.points.front().longitude == line.points.back().longitude) {
            meridians.insert(line.points.front().longitude);
            EXPECT_EQ(line.points.front().latitude, -80);
            EXPECT_EQ(line.points.back().latitude, 84);
        } else {
            parallels.insert(line.points.front().latitude);
            EXPECT_EQ(line.points.front().longitude, -180);
            EXPECT_EQ(line.points.back().longitude, 180);
        }
    }
    // Zone edges fall every 6 degrees, so 360 / 6 + 1 = 61 meridians once both -180 and 180 are
    // counted.
    EXPECT_EQ(meridians.size(), 61u);
    EXPECT_EQ(*meridians.begin(), -180);
    EXPECT_EQ(*meridians.rbegin(), 180);
    // Band edges come every 8 degrees from 80 S, but the last band is 12 degrees tall, so 84
    // follows 72.
    const std::set<double> bandEdges{-80, -72, -64, -56, -48, -40, -32, -24, -16, -8, 0,
                                     8,   16,  24,  32,  40,  48,  56,  64,  72,  84};
    EXPECT_EQ(parallels, bandEdges);
    // Equal addresses show the second call hands back the same stored vector instead of rebuilding
    // it.
    EXPECT_EQ(&grid.worldLines(Level::majorZone), &lines) << "computed once and kept";
}

// What kindOf found: the UTM zone, whether the easting (true) or the northing is constant, and
// that value snapped to the spacing.
struct LineKind {
    int zone;
    bool constantEasting;
    double value;
};

// Which grid line a polyline is: every point has the same easting (or northing) in its zone.
std::optional<LineKind> kindOf(const GridLine& line, double spacing) {
    // The middle point picks the zone. At the antimeridian this decides between zone 60 and zone 1
    // for the whole line.
    const auto& middle = line.points[line.points.size() / 2];
    const int zone = UTMProjection::zoneForLongitude(middle.longitude);
    std::vector<EastingNorthing> projected;
    for (const auto& p : line.points) {
        auto en = UTMProjection::forward(p.latitude, p.longitude, zone, kWGS84);
        // With a southern middle point, points at or north of the equator get 10 000 000 m added.
        // The whole line then shares one frame, and an equator line reads a constant 10 000 000.
        if (middle.latitude < 0 && p.latitude >= 0) en.northing += 1e7; // the equator seen from the south
        projected.push_back(en);
    }
    // Rounds the first point's value to the nearest multiple of spacing and accepts only if every
    // point lies within 0.5 m of it. For example, with spacing 100000 a first easting of 599 999.8
    // snaps to 600 000, and a later point at 600 000.6 rejects the line.
    const auto allNear = [&](auto get) {
        const double value = std::round(get(projected.front()) / spacing) * spacing;
        for (const auto& en : projected) {
            if (std::fabs(get(en) - value) > 0.5) return std::optional<double>();
        }
        return std::optional<double>(value);
    };
    // Easting is tried first, so a line that fits both is reported as a constant-easting line.
    if (const auto e = allNear([](const EastingNorthing& en) { return en.easting; }))
        return LineKind{zone, true, *e};
    if (const auto n = allNear([](const EastingNorthing& en) { return en.northing; }))
        return LineKind{zone, false, *n};
    return std::nullopt;
}

// The box from 40 to 42 N and 76 to 72 W lies inside zone 18, whose edges are 78 W and 72 W.
TEST(MGRSGridTest, HundredKilometreLinesInsideAPart) {
    MGRSGrid grid;
    const GridBounds newYork{40, -76, 42, -72};
    const auto lines = grid.lines(Level::hundredKilometre, newYork);
    std::set<double> eastings, northings;
    for (const auto& line : lines) {
        ASSERT_GE(line.points.size(), 2u);
        EXPECT_EQ(line.title, "100kZone");
        for (const auto& p : line.points) {
            // The 1e-9 degree slack allows for rounding in points cut at the border.
            EXPECT_GE(p.latitude, 40 - 1e-9);
            EXPECT_LE(p.latitude, 42 + 1e-9);
            EXPECT_GE(p.longitude, -76 - 1e-9);
            EXPECT_LE(p.longitude, -72 + 1e-9);
        }
        // Ends are clipped to the part's border.
        for (const auto& end : {line.points.front(), line.points.back()}) {
            // Each end must lie within 1e-6 degree of one of the four edges, so lines are cut
            // exactly at the bounds.
            const double toBorder = std::min({std::fabs(end.latitude - 40), std::fabs(end.latitude - 42),
                                              std::fabs(end.longitude + 76), std::fabs(end.longitude + 72)});
            EXPECT_LT(toBorder, 1e-6);
        }
        const auto kind = kindOf(line, 100000);
        ASSERT_TRUE(kind) << "a line of constant easting or northing";
        EXPECT_EQ(kind->zone, 18);
        (kind->constantEasting ? eastings : northings).insert(kind->value);
    }
    EXPECT_EQ(eastings, (std::set<double>{500000, 600000, 700000}));
    EXPECT_EQ(northings, (std::set<double>{4500000, 4600000}));
}

TEST(MGRSGridTest, FineLinesAcrossTheEquatorAndTheAntimeridian) {
    MGRSGrid grid;
    // West 179.8 is greater than east -179.8, so these bounds cross the antimeridian. Every point
    // must stay within 0.2 degrees of it on one side or the other.
    const GridBounds part{-0.2, 179.8, 0.2, -179.8};
    const auto lines = grid.lines(Level::tenKilometre, part);
    std::set<int> zones;
    int eastingLines = 0, northingLines = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line.title, "10kZone");
        for (const auto& p : line.points)
            EXPECT_GE(std::fabs(p.longitude), 179.8 - 1e-9);
        const auto kind = kindOf(line, 10000);
        ASSERT_TRUE(kind);
        zones.insert(kind->zone);
        (kind->constantEasting ? eastingLines : northingLines)++;
    }
    // Zone 60 lies west of the antimeridian and zone 1 east of it, and both must produce lines.
    EXPECT_EQ(zones, (std::set<int>{1, 60}));
    EXPECT_GT(eastingLines, 0);
    // 0.2 degrees either side of the equator: about 22 km, so two 10 km rows on each side,
    // the equator itself once from each hemisphere, in each zone.
    EXPECT_GE(northingLines, 8);
}

TEST(MGRSGridTest, FineLevelsOnlyForSmallParts) {
    MGRSGrid grid;
    LogCapture log;
    // A 40 degree square is too large for 10 km lines, and the refusal is logged with the level's
    // title. A 5 degree square gets no 1 km lines either.
    EXPECT_TRUE(grid.lines(Level::tenKilometre, GridBounds{0, 0, 40, 40}).empty());
    EXPECT_TRUE(log.contains("10kZone"));
    EXPECT_TRUE(grid.lines(Level::oneKilometre, GridBounds{0, 0, 5, 5}).empty());
    // A box about 0.02 by 0.05 degrees does get 1 km lines, and each one must run along a whole
    // kilometre.
    const auto oneKm = grid.lines(Level::oneKilometre, GridBounds{51.49, -0.15, 51.51, -0.10});
    ASSERT_FALSE(oneKm.empty());
    for (const auto& line : oneKm)
        EXPECT_TRUE(kindOf(line, 1000));
}

TEST(MGRSGridTest, SquaresAndRowBoundaries) {
    MGRSGrid grid;
    // Each entry is a band letter followed by two square letters, with no duplicates. The entries
    // run from band C upward.
    const auto& squares = grid.squaresInZone(18);
    EXPECT_EQ(std::set<std::string>(squares.begin(), squares.end()).size(), squares.size());
    EXPECT_EQ(squares.front()[0], 'C');
    EXPECT_EQ(squares.back()[0], 'Z') << "the sampling reaches 84 N itself";
    for (const auto& s : squares)
        EXPECT_EQ(s.size(), 3u);
    // Equal addresses show squaresInZone keeps its result per zone.
    EXPECT_EQ(&grid.squaresInZone(18), &squares);

    // One name per 100 km row boundary, always with column letter E, from CET in band C to XEU in
    // band X.
    const auto& rows = grid.rowSquares();
    EXPECT_EQ(rows.front(), "CET");
    EXPECT_EQ(rows.back(), "XEU");
    // Every 100 km of northing on the central meridian from 80 S (1 115 xxx m) to 84 N
    // (9 329 xxx m): 88 boundaries south of the equator, 94 from it northward.
    EXPECT_EQ(rows.size(), 182u);
    for (const auto& s : rows)
        EXPECT_EQ(s[1], 'E');

    const auto& latitudes = grid.rowBoundaryLatitudes();
    ASSERT_EQ(latitudes.size(), rows.size());
    // The latitudes rise strictly, and each one falls in the band named by the first letter of its
    // row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        if (i > 0) {
            EXPECT_GT(latitudes[i], latitudes[i - 1]);
        }
        EXPECT_EQ(UTMProjection::bandForLatitude(latitudes[i]), rows[i][0]);
        // Zone 10's central meridian is 123 W. A boundary projected there must have a northing
        // within 1 cm of a multiple of 100 000.
        const auto en = UTMProjection::forward(latitudes[i], -123, 10, kWGS84);
        EXPECT_NEAR(std::remainder(en.northing, 100000), 0, 0.01) << "a 100 km row boundary";
    }
}

// The grid remembers which levels it has shown. At 5 000 000 it adds only the zone lines, at 1 000
// 000 only the 100 km lines, and at 50 000 only the 10 km lines. Widening again removes the 10 km
// level, and turning the setting off removes the rest in level order.
TEST(MGRSGridTest, UpdatesAddAndRemoveWholeLevels) {
    ScopedSettings settings;
    MGRSGrid grid;
    const GridBounds visible{40.5, -74.2, 40.9, -73.7};
    const auto levelsOf = [](const MGRSGrid::Update& u) {
        std::vector<Level> added;
        for (const auto& [level, lines] : u.add)
            added.push_back(level);
        return added;
    };

    auto update = grid.updateForSpan(50000, visible);
    EXPECT_TRUE(update.add.empty()) << "the grid is off";

    UserDefaults::setBool(true, SettingsKey::showMGRSGrid);
    update = grid.updateForSpan(5000000, visible);
    EXPECT_EQ(levelsOf(update), std::vector<Level>{Level::majorZone});
    EXPECT_TRUE(update.remove.empty());

    update = grid.updateForSpan(1000000, visible);
    EXPECT_EQ(levelsOf(update), std::vector<Level>{Level::hundredKilometre});
    EXPECT_FALSE(update.add[0].second.empty());

    update = grid.updateForSpan(50000, visible);
    EXPECT_EQ(levelsOf(update), std::vector<Level>{Level::tenKilometre});
    EXPECT_FALSE(update.add[0].second.empty());

    update = grid.updateForSpan(1000000, visible);
    EXPECT_TRUE(update.add.empty());
    EXPECT_EQ(update.remove, std::vector<Level>{Level::tenKilometre});

    UserDefaults::setBool(false, SettingsKey::showMGRSGrid);
    update = grid.updateForSpan(1000000, visible);
    EXPECT_TRUE(update.add.empty());
    EXPECT_EQ(update.remove, (std::vector<Level>{Level::majorZone, Level::hundredKilometre}));
}

// The Inline queue does the work at once, but the callback is posted to the main loop that
// ManualTime drives. runUntilIdle is what delivers it.
TEST(MGRSGridTest, UpdateWorksOnAQueueAndAnswersOnTheMainLoop) {
    ScopedSettings settings;
    testing::ManualTime time;
    UserDefaults::setBool(true, SettingsKey::showMGRSGrid);
    SerialQueue queue("mgrsGridQueue", SerialQueue::Mode::Inline);
    MGRSGrid grid;
    int answers = 0;
    grid.updateForSpanAsync(5000000, GridBounds::world(), queue, [&](MGRSGrid::Update update) {
        ++answers;
        EXPECT_EQ(update.add.size(), 1u);
    });
    EXPECT_EQ(answers, 0) << "the answer waits for the main loop";
    time.loop().runUntilIdle();
    EXPECT_EQ(answers, 1);
}

} // namespace
} // namespace velmora
