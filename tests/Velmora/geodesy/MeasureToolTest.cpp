/*
 * Checks MeasureTool: the length and area of point lists, and that area does not depend on the
 * direction of the ring or its starting point. It compares convex areas with GeographicLib on a
 * sphere of radius 6378137 and checks metre-sized squares. It also covers the text for each unit
 * label, and the tool's state: its mode, the unit segment each mode stores in the settings, and
 * adding, removing and clearing points. The fixture gives every test its own ScopedSettings.
 */
#include "Velmora/geodesy/MeasureTool.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Metres in one degree of arc on a sphere of radius 6378137, about 111 319.49 m.
constexpr double kDegree = 6378137.0 * std::numbers::pi / 180.0;

class MeasureToolTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

// A rectangle `widthMetres` by `heightMetres` with its south-west corner at (lat, lon), anticlockwise.
std::vector<GeoCoordinate> rectangle(double lat, double lon, double widthMetres, double heightMetres) {
    // dLon is divided by cos(lat) because meridians converge. At 60 N a 1000 m width needs twice
    // the longitude span it needs at the equator, about 0.018 instead of 0.009 degrees.
    const double dLat = heightMetres / kDegree;
    const double dLon = widthMetres / (kDegree * std::cos(lat * std::numbers::pi / 180));
    return {{lat, lon}, {lat, lon + dLon}, {lat + dLat, lon + dLon}, {lat + dLat, lon}};
}

// An empty or one-point list has length 0. Two points one degree apart on the equator measure
// kDegree, so lengths are taken on the kDegree sphere. Fewer than three points, or three points on
// one line, enclose no area.
TEST_F(MeasureToolTest, LengthAndAreaNeedEnoughPoints) {
    const std::vector<GeoCoordinate> none, one{{0, 0}}, two{{0, 0}, {0, 1}}, three{{0, 0}, {0, 1}, {0, 2}};
    EXPECT_EQ(MeasureTool::lengthMetres(none), 0);
    EXPECT_EQ(MeasureTool::lengthMetres(one), 0);
    EXPECT_NEAR(MeasureTool::lengthMetres(two), kDegree, 1e-6);
    EXPECT_NEAR(MeasureTool::lengthMetres(three), 2 * kDegree, 1e-6);
    EXPECT_EQ(MeasureTool::areaSquareMetres(two), 0);
    EXPECT_NEAR(MeasureTool::areaSquareMetres(three), 0, 1.0) << "points on a line enclose nothing";
}

TEST_F(MeasureToolTest, AreaDoesNotDependOnOrientationOrStart) {
    struct Case {
        const char* name;
        std::vector<GeoCoordinate> points;
    };
    const Case cases[] = {
        {"square kilometre at the equator", rectangle(0, 0, 1000, 1000)},
        {"field in the north", rectangle(60, 10, 300, 120)},
        {"triangle across the antimeridian", {{-10, 179.9}, {-10, -179.9}, {-9.9, 180}}},
        {"pentagon", {{45, 7}, {45.01, 7.02}, {45.03, 7.015}, {45.035, 6.99}, {45.015, 6.98}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double area = MeasureTool::areaSquareMetres(c.points);
        auto reversed = c.points;
        std::reverse(reversed.begin(), reversed.end());
        auto rotated = c.points;
        // Starts the ring at its second point without changing its order.
        std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
        EXPECT_GT(area, 0);
        // Reversed or rotated rings must agree to within one part in a billion.
        EXPECT_NEAR(MeasureTool::areaSquareMetres(reversed), area, area * 1e-9);
        EXPECT_NEAR(MeasureTool::areaSquareMetres(rotated), area, area * 1e-9);
    }
}

// For convex shapes the triangles around the centroid add up to the spherical area, which
// GeographicLib computes exactly on a sphere of the same radius.
TEST_F(MeasureToolTest, AreaOfConvexShapesAgreesWithGeographicLib) {
    // A flattening of 0 makes GeographicLib work on a sphere of the same radius.
    const GeographicLib::Geodesic sphere(6378137.0, 0.0);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> latitude(-70, 70), longitude(-180, 180), size(50, 50000);
    double worst = 0;
    for (int i = 0; i < 500; ++i) {
        const auto points = rectangle(latitude(random), longitude(random), size(random), size(random));
        GeographicLib::PolygonArea polygon(sphere);
        for (const auto& p : points)
            polygon.AddPoint(p.latitude, p.longitude);
        double perimeter, exact;
        // With the signed result, the anticlockwise rectangles give a positive area.
        polygon.Compute(false, true, perimeter, exact);
        const double ours = MeasureTool::areaSquareMetres(points);
        worst = std::max(worst, std::fabs(ours - exact) / exact);
    }
    // Across 500 rectangles from 50 m to 50 km at latitudes up to 70 degrees, the relative error
    // must stay below 0.1%.
    EXPECT_LT(worst, 1e-3) << "largest relative difference";
}

// Small shapes measure what they are: each side is a distance of a few metres, which the law
// of cosines through acos could get wrong by 0.095 m.
TEST_F(MeasureToolTest, SmallShapesMeasureTheirSize) {
    struct Case {
        const char* name;
        double latitude, longitude, side;
    };
    const Case cases[] = {
        {"1 m square at 47.5 N", 47.5, 8.5, 1.0},
        {"2 m square on the equator", 0.0, -30.0, 2.0},
        {"5 m square at 70 S", -70.0, 120.0, 5.0},
        {"10 m square at 60 N", 60.0, 10.0, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto square = rectangle(c.latitude, c.longitude, c.side, c.side);
        auto closed = square;
        // Repeating the first point adds the fourth side back to the start, so the length is the
        // full perimeter.
        closed.push_back(square.front());
        // The northern side of the helper's square is shorter by the convergence of the
        // meridians (27 micrometres for 10 m at 60 N).
        EXPECT_NEAR(MeasureTool::lengthMetres(closed), 4 * c.side, 1e-5 * 4 * c.side);
        // Area must be within 0.1% of side squared, even for a 1 m square.
        EXPECT_NEAR(MeasureTool::areaSquareMetres(square), c.side * c.side, 1e-3 * c.side * c.side);
    }
}

TEST_F(MeasureToolTest, TextsInEachUnit) {
    struct Case {
        const char* label;
        std::optional<std::string> length; // of 1000 m
        std::optional<std::string> area;   // of 1 000 000 m²
    };
    // For 1000 m, 1000 / 0.3048 = 3280.8 gives "3281 ft" and 1000 / 1852 gives "0.54 nm"; 1 000
    // 000 m² is 100 ha. Acres and hectares have no length text, and an unknown label has neither
    // text.
    const Case cases[] = {
        {"ft", "3281 ft", "10763900 ft²"},       {"yd", "1093.6 yd", "1195990.0 yd²"},
        {"mi", "0.62 mi", "0.39 mi²"},           {"m", "1000 m", "1000000 m²"},
        {"km", "1.00 km", "1.00 km²"},           {"nm", "0.54 nm", "0.03 nm²"},
        {"acre", std::nullopt, "247.10 acres"},  {"ha", std::nullopt, "100.00 ha"},
        {"furlong", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MeasureTool::lengthText(1000, c.label), c.length);
        EXPECT_EQ(MeasureTool::areaText(1e6, c.label), c.area);
    }
}

TEST_F(MeasureToolTest, UnitSegmentIsRememberedPerMode) {
    MeasureTool tool;
    for (const auto& p : rectangle(0, 0, 1000, 1000))
        tool.addPoint(p);
    tool.setMode(MeasureTool::Mode::area);
    // Segment 6 in area mode is written under measureAreaUnits and selects acres.
    tool.setSelectedUnitSegment(6);
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::measureAreaUnits), 6);
    EXPECT_EQ(tool.measurementText(), "247.10 acres");

    tool.setMode(MeasureTool::Mode::distance);
    // Distance mode reads its own key, which is still unset and so gives 0.
    EXPECT_EQ(tool.selectedUnitSegment(), 0) << "the distance mode has its own choice";
    tool.setSelectedUnitSegment(4);
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::measureDistanceUnits), 4);
    // A distance path is not closed, so the four corners of a 1 km square give three sides, or
    // 3.00 km.
    EXPECT_EQ(tool.measurementText(), "3.00 km") << "open path through four corners";

    tool.setMode(MeasureTool::Mode::area);
    EXPECT_EQ(tool.selectedUnitSegment(), 6);
    UserDefaults::setInt(9, SettingsKey::measureAreaUnits);
    // The segment is read from the settings each time, so a value written directly is seen. A
    // value out of range falls back to 0.
    EXPECT_EQ(tool.selectedUnitSegment(), 0) << "a stored segment out of range reads as the first";

    tool.setMode(MeasureTool::Mode::elevation);
    // Elevation mode produces no measurement text.
    EXPECT_EQ(tool.measurementText(), std::nullopt);

    tool.removeLastPoint();
    EXPECT_EQ(tool.points().size(), 3u);
    tool.clear();
    EXPECT_TRUE(tool.points().empty());
}

} // namespace
} // namespace velmora
