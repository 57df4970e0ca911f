/*
 * Tests the static distance, bearing, destination, scale, text, averaging and declination helpers
 * of CoordinateDistance against a sphere of radius kR. Fixed expectations come from case tables
 * traced by SCOPED_TRACE, and two tests compare against seeded random samples. Distances are
 * checked through all five call forms at once, so they must stay in agreement. The text tests
 * write the unit and mil settings through UserDefaults right before each call, while the fixture's
 * ScopedSettings lives for the whole test.
 */
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <GeographicLib/Geodesic.hpp>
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

using CD = CoordinateDistance;
// The WGS 84 equatorial radius, so one degree (kDegree) is about 111319.49 m and pi times kR, the
// half circumference, is about 20037508.34 m.
constexpr double kR = 6378137.0;
constexpr double kDegree = kR * std::numbers::pi / 180.0; // one degree of a great circle, metres

class CoordinateDistanceTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

TEST_F(CoordinateDistanceTest, Distances) {
    struct Case {
        const char* name;
        GeoCoordinate a, b;
        double metres;
        double tolerance;
    };
    // A tolerance of 0 makes EXPECT_NEAR demand an exact 0 for identical points, at the pole, on
    // the equator and near the antimeridian alike.
    const Case cases[] = {
        {"identical points are 0, not NaN", {51.5, -0.12}, {51.5, -0.12}, 0, 0},
        {"identical points near the pole", {89.999, 45}, {89.999, 45}, 0, 0},
        {"identical points on the equator", {0, 179.9}, {0, 179.9}, 0, 0},
        {"a degree along the equator", {0, 0}, {0, 1}, kDegree, 1e-6},
        {"a degree along a meridian", {10, 20}, {11, 20}, kDegree, 1e-6},
        {"equator to pole", {0, 0}, {90, 0}, 90 * kDegree, 1e-6},
        {"across the antimeridian", {0, 179.5}, {0, -179.5}, kDegree, 1e-6},
        {"antipodes", {0, 0}, {0, 180}, 180 * kDegree, 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table's coordinates are unpacked once so the latitude/longitude forms and the
        // coordinate forms get the same values.
        const double lat = c.a.latitude, lon = c.a.longitude, lat2 = c.b.latitude, lon2 = c.b.longitude;
        // All five entry points must agree on each case, so changing the formula in one of them
        // breaks this loop.
        EXPECT_NEAR(CD::getDoubleDistanceFromLat(lat, lon, lat2, lon2), c.metres, c.tolerance);
        EXPECT_NEAR(CD::getDefaultDoubleDistanceFromLat(lat, lon, lat2, lon2), c.metres, c.tolerance);
        EXPECT_NEAR(CD::getDistanceBetween(c.a, c.b), c.metres, c.tolerance);
        EXPECT_NEAR(CD::getDistanceFromLat(lat, lon, lat2, lon2), c.metres, c.tolerance);
        EXPECT_NEAR(CD::distanceToLocation(c.a, c.b), c.metres, c.tolerance);
        EXPECT_FALSE(std::isnan(CD::getDoubleDistanceFromLat(lat, lon, lat2, lon2)));
    }
    // Absent numbers read as 0.
    EXPECT_NEAR(CD::getDistanceFromLat(std::nullopt, std::nullopt, 1.0, std::nullopt), kDegree, 1e-6);
}

// The central angle in its arctangent form keeps its digits at both ends of its range, where
// the law of cosines through acos lost them: identical points were up to 0.095 m apart, and
// an antipodal pair whose cosine rounded below -1 gave NaN, read as 0.
TEST_F(CoordinateDistanceTest, IdenticalPointsAndAntipodesOverTheGlobe) {
    // A fixed seed makes the 20000 sampled points the same on every run, so a failure can be
    // replayed.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> latitude(-90.0, 90.0), longitude(-180.0, 180.0);
    double worstAntipode = 0;
    for (int i = 0; i < 20000; ++i) {
        const GeoCoordinate p{latitude(random), longitude(random)};
        // ASSERT stops at the first point whose distance to itself is not exactly 0 and prints
        // that point.
        ASSERT_EQ(CD::getDistanceBetween(p, p), 0.0) << p.latitude << ", " << p.longitude;
        // Negates the latitude and moves the longitude 180 degrees toward the other side, keeping
        // it within -180..180: (30, 100) becomes (-30, -80) and (30, -100) becomes (-30, 80); a
        // longitude of 0 goes to 180.
        const GeoCoordinate antipode{-p.latitude, p.longitude > 0 ? p.longitude - 180 : p.longitude + 180};
        const double metres =
            CD::getDoubleDistanceFromLat(p.latitude, p.longitude, antipode.latitude, antipode.longitude);
        // Only the largest deviation from pi times kR is kept, so one bad pair is enough to fail
        // the check below.
        worstAntipode = std::max(worstAntipode, std::fabs(metres - std::numbers::pi * kR));
    }
    EXPECT_LT(worstAntipode, 1e-6) << "metres from pi R over 20 000 antipodal pairs";
}

// Against GeographicLib's geodesics on a sphere of the same radius (exact to nanometres), from
// millimetres apart to nearly antipodal.
TEST_F(CoordinateDistanceTest, DistancesAgreeWithGeographicLibOnTheSphere) {
    // A flattening of 0 turns GeographicLib's ellipsoid into a sphere of radius kR, the same model
    // the code under test uses.
    const GeographicLib::Geodesic sphere(kR, 0.0);
    std::mt19937 random(13);
    std::uniform_real_distribution<double> latitude(-90.0, 90.0), longitude(-180.0, 180.0), unit(-1.0, 1.0);
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        const GeoCoordinate a{latitude(random), longitude(random)};
        // A quarter of the pairs lie close together, a quarter close to antipodal.
        GeoCoordinate b{latitude(random), longitude(random)};
        // 10 to the power -8|u| with u in -1..1 spreads the offset log-uniformly from 1e-8 to 1
        // degree; 1e-8 degree times 111319 m is about 1.1 mm.
        const double step = std::pow(10.0, -8.0 * std::fabs(unit(random)));
        // Latitude is clamped so a point near a pole stays within -90..90. The longitude is not
        // wrapped, so values past 180 reach both functions.
        if (i % 4 == 1)
            b = {std::clamp(a.latitude + step * unit(random), -90.0, 90.0),
                 a.longitude + step * unit(random)};
        // Lands near the antipode of a. With a.longitude near 180, b.longitude goes up to about
        // 361, unwrapped.
        if (i % 4 == 2) b = {-a.latitude + step * unit(random), a.longitude + 180.0 + step * unit(random)};
        double exact;
        // This Inverse overload writes only the geodesic distance s12, in metres, into exact;
        // pairs with i % 4 of 0 or 3 stay fully random.
        sphere.Inverse(a.latitude, a.longitude, b.latitude, b.longitude, exact);
        worst = std::max(worst, std::fabs(CD::getDistanceBetween(a, b) - exact));
    }
    EXPECT_LT(worst, 1e-6) << "largest difference, metres";
}

// Bearings must lie in [0, 360). The texts show one decimal with a degree sign or whole mils at
// 6400 to the circle, so 90 degrees reads 1600 mils.
TEST_F(CoordinateDistanceTest, Bearings) {
    struct Case {
        const char* name;
        GeoCoordinate from, to;
        double degrees;
        const char* text;
        const char* mils;
    };
    const Case cases[] = {
        {"due north", {0, 0}, {1, 0}, 0, "0.0°", "0 mils"},
        {"due east", {0, 0}, {0, 1}, 90, "90.0°", "1600 mils"},
        {"due south", {0, 0}, {-1, 0}, 180, "180.0°", "3200 mils"},
        {"due west", {0, 0}, {0, -1}, 270, "270.0°", "4800 mils"},
        {"a hair west of north stays below 360", {0, 0}, {1, -1e-16}, 0, "0.0°", "0 mils"},
        {"north to a longitude of -0 is not -0.0", {0, 0}, {1, -0.0}, 0, "0.0°", "0 mils"},
        {"north from -0 along -0", {10, -0.0}, {20, -0.0}, 0, "0.0°", "0 mils"},
        {"east across the antimeridian", {0, 179.5}, {0, -179.5}, 90, "90.0°", "1600 mils"},
        {"north-east", {0, 0}, {1, 1}, 44.9956, "45.0°", "800 mils"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double bearing =
            CD::getAngleFromLat(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude);
        EXPECT_NEAR(bearing, c.degrees, 1e-4);
        // The cases pointing a hair west of north would come out as 360 or -0 without normalising,
        // so these two bounds guard that end.
        EXPECT_GE(bearing, 0.0);
        EXPECT_LT(bearing, 360.0);
        // The same call is made twice with the mil setting flipped in between, so the text
        // function has to read the setting on each call.
        UserDefaults::setBool(false, SettingsKey::useMils);
        EXPECT_EQ(CD::getAngleStringFromLat(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude),
                  c.text);
        UserDefaults::setBool(true, SettingsKey::useMils);
        EXPECT_EQ(CD::getAngleStringFromLat(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude),
                  c.mils);
    }
}

// Destinations must come back with longitudes in [-180, 180); 180 itself reads -180 and a path
// over the pole continues on the far meridian.
TEST_F(CoordinateDistanceTest, Destinations) {
    struct Case {
        const char* name;
        GeoCoordinate start;
        double bearing, metres;
        GeoCoordinate end;
    };
    const Case cases[] = {
        {"east across the antimeridian", {0, 179.9}, 90, 50000, {0, -179.650842}},
        {"landing on 180 reads -180", {0, 179}, 90, kDegree, {0, -180}},
        {"west across the antimeridian", {0, -179.5}, 270, kDegree, {0, 179.5}},
        {"north a degree", {10, 20}, 0, kDegree, {11, 20}},
        {"nowhere", {45, 7}, 123, 0, {45, 7}},
        {"over the pole", {89, 0}, 0, 2 * kDegree, {89, -180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto end = CD::destination(c.start, c.bearing, c.metres);
        EXPECT_NEAR(end.latitude, c.end.latitude, 1e-6);
        EXPECT_NEAR(end.longitude, c.end.longitude, 1e-6);
        EXPECT_GE(end.longitude, -180.0);
        EXPECT_LT(end.longitude, 180.0);
        // EXPECT_EQ on doubles requires the per-component functions to give bit-for-bit the same
        // latitude and longitude as destination.
        EXPECT_EQ(CD::getLatitudeFromLat(c.start.latitude, c.start.longitude, c.bearing, c.metres),
                  end.latitude);
        EXPECT_EQ(CD::getLongitudeFromLat(c.start.latitude, c.start.longitude, c.bearing, c.metres),
                  end.longitude);
    }
}

TEST_F(CoordinateDistanceTest, DegreesPerKilometre) {
    struct Case {
        double latitude, perKmLatitude, perKmLongitude;
    };
    // Expected values are 1000 over the metres in a degree from the cosine series 111132.92 -
    // 559.82 cos 2φ + 1.175 cos 4φ (latitude) and 111412.84 cos φ - 93.5 cos 3φ (longitude). At 60
    // degrees these become +559.82/2 - 1.175/2 and 111412.84/2 + 93.5, and -60 must match +60.
    const Case cases[] = {
        {0, 1000 / (111132.92 - 559.82 + 1.175), 1000 / (111412.84 - 93.5)},
        {60, 1000 / (111132.92 + 559.82 / 2 - 1.175 / 2), 1000 / (111412.84 / 2 + 93.5)},
        {-60, 1000 / (111132.92 + 559.82 / 2 - 1.175 / 2), 1000 / (111412.84 / 2 + 93.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude);
        EXPECT_NEAR(CD::getDegreesPerKilometersForLat(c.latitude), c.perKmLatitude, 1e-12);
        EXPECT_NEAR(CD::getDegreesPerKilometersForLong(c.latitude), c.perKmLongitude, 1e-12);
    }
}

TEST_F(CoordinateDistanceTest, DistanceTexts) {
    struct Case {
        int units;
        double metres;
        std::optional<std::string> text;
    };
    // Unit 1 is km, 0 miles and 2 nautical miles, and 3 gives no text. Under 0.1 of the unit a
    // figure in metres or feet follows: 100 m is 0.062 miles and 328.08 ft, and 1852 m is 1.00 nm.
    const Case cases[] = {
        {1, 50, "0.05 km (50.00 m)"}, {1, 100, "0.10 km"}, // 0.1 km is not below 0.1
        {1, 12345, "12.35 km"},       {0, 100, "0.06 miles (328.08 ft)"},
        {0, 5000, "3.11 miles"},      {2, 100, "0.05 nm (328.08 ft)"},
        {2, 1852, "1.00 nm"},         {3, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " " + std::to_string(c.metres));
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(CD::getDistanceStringforDistance(c.metres), c.text);
    }
}

TEST_F(CoordinateDistanceTest, AverageOfPositions) {
    struct Case {
        const char* name;
        std::vector<GeoCoordinate> positions;
        std::optional<GeoCoordinate> mean;
    };
    // The expected means fit the mean of the points' unit vectors, not of their numbers. For
    // (0,10), (0,30), (40,20) the summed vector (2.5707, 0.9357, 0.6428) gives longitude 20 and
    // latitude 13.2227, where averaging latitudes would give 13.333.
    const Case cases[] = {
        {"nothing to average", {}, std::nullopt},
        {"one position", {{12.5, -7.25}}, GeoCoordinate{12.5, -7.25}},
        {"symmetric about the equator", {{-10, 20}, {10, 20}}, GeoCoordinate{0, 20}},
        {"symmetric about a meridian", {{0, 10}, {0, 30}, {40, 20}}, GeoCoordinate{13.222716, 20}},
        {"across the antimeridian", {{0, 179}, {0, -179}}, GeoCoordinate{0, 180}},
        {"both poles cancel to the equator", {{90, 0}, {-90, 0}, {0, 45}}, GeoCoordinate{0, 45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mean = CD::averageValueCoordinates(c.positions);
        // An empty list must give no value and any other list must give one; the loop skips the
        // comparison when there is none.
        ASSERT_EQ(mean.has_value(), c.mean.has_value());
        if (!mean) continue;
        EXPECT_NEAR(mean->latitude, c.mean->latitude, 1e-5);
        // Longitudes are compared modulo 360 through std::remainder, so a mean of 180 also passes
        // as -180.
        EXPECT_NEAR(std::fabs(std::remainder(mean->longitude - c.mean->longitude, 360.0)), 0, 1e-5);
    }
}

TEST_F(CoordinateDistanceTest, Declination) {
    struct Case {
        double trueHeading, magneticHeading, declination;
    };
    // Each expected value is true minus magnetic heading brought into -180..180: 350 - 10 = 340
    // reads -20. A difference of exactly +180 stays 180 and -180 stays -180, and EXPECT_EQ demands
    // exact results.
    const Case cases[] = {
        {350, 10, -20}, {10, 350, 20},  {100, 90, 10}, {90, 100, -10}, {0, 0, 0},
        {180, 0, 180},  {0, 180, -180}, {359, 0, -1},  {0, 359, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.trueHeading) + " " + std::to_string(c.magneticHeading));
        EXPECT_EQ(CD::magneticDeclination(c.trueHeading, c.magneticHeading), c.declination);
    }
}

} // namespace
} // namespace velmora
