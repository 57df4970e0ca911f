/*
 * Checks the UTM projection against fixed cases and against GeographicLib's exact transverse
 * Mercator. Zone and band lookups are tested at their edges first. Forward and inverse are then
 * compared with GeographicLib over seeded random positions, printing the largest differences
 * before asserting limits. The forward check adds back the two terms the series drops, computed by
 * neglectedTerms, to show that the remaining gap is truncation. The last test runs forward then
 * inverse on several ellipsoids.
 */
#include "Velmora/geodesy/UTMProjection.hpp"

#include "Velmora/geodesy/DatumManager.hpp"

#include <GeographicLib/UTMUPS.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>

namespace velmora {
namespace {

using GeographicLib::UTMUPS;

// Built once from the WGS 84 ellipsoid. neglectedTerms reads its a, e2 and ep2, so both sides of
// each comparison use the same ellipsoid.
const UTMSeriesConstants kWGS84{DatumManager::kWGS84Ellipsoid};

TEST(UTMProjectionTest, ZoneOfLongitude) {
    struct Case {
        double longitude;
        int zone;
    };
    // Zones are six degrees wide, counted from -180: -74 gives trunc(106/6)+1 = 18. Exactly 180
    // falls into a 61st zone rather than wrapping to 1, which is why the forward test skips zones
    // above 60.
    const Case cases[] = {
        {0.0, 31},                                          // 0 is not east of Greenwich: trunc(180/6) + 1
        {-0.0, 31},    {1e-9, 31},  {-1e-9, 30}, {5.0, 31}, // Norway stays in 31 (no 32V)
        {6.0, 32},     {-6.0, 30},  {-180.0, 1}, {-179.999, 1},
        {179.999, 60}, {180.0, 61}, {-74.0, 18}, {151.25, 56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longitude);
        EXPECT_EQ(UTMProjection::zoneForLongitude(c.longitude), c.zone);
    }
    // The central meridian is 6·zone − 183: zone 31 gives 3, zone 1 gives −177, and the
    // out-of-range zone 61 still gives 183 by the same formula.
    EXPECT_EQ(UTMProjection::centralMeridian(31), 3.0);
    EXPECT_EQ(UTMProjection::centralMeridian(1), -177.0);
    EXPECT_EQ(UTMProjection::centralMeridian(61), 183.0);
}

TEST(UTMProjectionTest, BandOfLatitude) {
    struct Case {
        double latitude;
        char band;
    };
    // In these cases C runs from −84 to −72 and X from 72 to 84. Below −84 is A, and from 84 up to
    // and including 90 is Z. A latitude past 90, or NaN, has no band and yields the NUL character.
    const Case cases[] = {
        {-90.0, 'A'},   {-84.5, 'A'},
        {-84.0, 'C'},   {-72.0001, 'C'},
        {-72.0, 'D'},   {-64.0, 'E'},
        {-8.0, 'M'},    {-1e-12, 'M'},
        {0.0, 'N'},     {7.999, 'N'},
        {8.0, 'P'},     {40.7, 'T'},
        {60.0, 'V'},    {64.0, 'W'},
        {72.0, 'X'},    {83.999, 'X'},
        {84.0, 'Z'},    {84.5, 'Z'},
        {89.9999, 'Z'}, {90.0, 'Z'}, // the pole closes band Z
        {90.05, '\0'},  {std::numeric_limits<double>::quiet_NaN(), '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude);
        EXPECT_EQ(UTMProjection::bandForLatitude(c.latitude), c.band);
    }
}

TEST(UTMProjectionTest, BandLowerLatitude) {
    struct Case {
        char letter;
        double latitude;
    };
    // Lower-case letters map like upper-case ones. Letters that name no band (B, I, O, Y), digits
    // and blanks give 0, the same value as band N, so a 0 alone does not show whether the letter
    // was valid.
    const Case cases[] = {{'A', -90}, {'C', -84}, {'D', -72}, {'M', -8}, {'N', 0}, {'S', 32},
                          {'t', 40},  {'X', 72},  {'Z', 84},  {'z', 84}, {'B', 0}, {'I', 0},
                          {'O', 0},   {'Y', 0},   {'1', 0},   {' ', 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(UTMProjection::bandLowerLatitude(c.letter), c.latitude);
    }
    // Every band's lower bound lies in that band.
    for (const char letter : std::string_view("CDEFGHJKLMNPQRSTUVWXZ")) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(UTMProjection::bandForLatitude(UTMProjection::bandLowerLatitude(letter)), letter);
    }
}

TEST(UTMProjectionTest, OriginAndFalseNorthing) {
    struct Case {
        const char* name;
        double latitude, longitude;
        int zone;
        double easting, northing;
    };
    // On the equator at the central meridian the point is the false origin, 500000 m east. Three
    // degrees either side, the eastings 166021.4 and 833978.6 sum to 1000000; the 0.15 m tolerance
    // allows for truncation there. The tiny negative latitude shows the 10000000 m false northing
    // applies to any latitude below zero.
    const Case cases[] = {
        {"equator at the central meridian", 0.0, 3.0, 31, 500000.0, 0.0},
        {"just south of the equator adds the false northing", -1e-9, 3.0, 31, 500000.0, 10000000.0},
        {"west of the central meridian", 0.0, 0.0, 31, 166021.4, 0.0},
        {"east of the central meridian", 0.0, 6.0, 31, 833978.6, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto en = UTMProjection::forward(c.latitude, c.longitude, c.zone, kWGS84);
        EXPECT_NEAR(en.easting, c.easting, 0.15);
        EXPECT_NEAR(en.northing, c.northing, 0.001);
    }
}

// The two terms the series leaves out (the fifth power of the longitude offset in easting, the
// sixth in northing), written out here to show that they are what separates the series from an
// exact projection.
EastingNorthing neglectedTerms(double latitude, double longitude, int zone) {
    // p is the longitude offset in radians, t2 is tan²φ, nu is the prime-vertical radius of
    // curvature, and eta2 is the second eccentricity squared times cos²φ.
    const double phi = latitude * M_PI / 180.0;
    const double p = (longitude - UTMProjection::centralMeridian(zone)) * M_PI / 180.0;
    const double s = std::sin(phi), c = std::cos(phi), t2 = (s / c) * (s / c);
    const double nu = kWGS84.a / std::sqrt(1.0 - kWGS84.e2 * s * s);
    const double eta2 = kWGS84.ep2 * c * c;
    const double k0 = UTMProjection::kScaleFactor;
    const double c5 = c * c * c * c * c;
    EastingNorthing terms;
    // Both terms grow with high powers of p: tripling the offset from 1 to 3 degrees multiplies
    // the easting term by 3⁵ = 243 and the northing term by 3⁶ = 729, so they matter mostly near
    // zone edges.
    terms.easting =
        k0 * nu * c5 / 120.0 * (5.0 - 18.0 * t2 + t2 * t2 + 14.0 * eta2 - 58.0 * t2 * eta2) * std::pow(p, 5);
    terms.northing = k0 * nu * s * c5 / 720.0 *
                     (61.0 - 58.0 * t2 + t2 * t2 + 270.0 * eta2 - 330.0 * t2 * eta2) * std::pow(p, 6);
    return terms;
}

// Thousands of random positions in ordinary zones against GeographicLib's UTM (an exact
// transverse Mercator to nanometres). The difference is the truncation of the series: it grows
// with the distance from the central meridian, and adding back the neglected terms removes it.
TEST(UTMProjectionTest, ForwardAgreesWithGeographicLibUpToTheSeriesTruncation) {
    // A fixed seed makes the 20000 positions, and so the printed figures, the same on every run.
    // Latitudes stay within −80 to 84.
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> latitude(-80.0, 84.0), longitude(-180.0, 180.0);
    constexpr int kBuckets = 6; // half-degree steps of distance from the central meridian
    std::array<double, kBuckets> worst{};
    double worstOverall = 0, worstWithTerms = 0, worstLatitude = 0, worstLongitude = 0;
    for (int i = 0; i < 20000; ++i) {
        const double lat = latitude(random), lon = longitude(random);
        const int zone = UTMProjection::zoneForLongitude(lon);
        if (zone > 60) continue;
        const auto ours = UTMProjection::forward(lat, lon, zone, kWGS84);
        int theirZone;
        bool north;
        double x, y;
        // Passing our zone makes GeographicLib project into that same zone even near a boundary,
        // and the assertion confirms it did.
        UTMUPS::Forward(lat, lon, theirZone, north, x, y, zone);
        ASSERT_EQ(theirZone, zone);
        const double difference = std::hypot(ours.easting - x, ours.northing - y);
        const double offset = std::fabs(lon - UTMProjection::centralMeridian(zone));
        // The bucket is the offset in half degrees, capped at the last: 1.3 degrees lands in
        // bucket 2, and anything from 2.5 to the zone edge at 3 lands in bucket 5.
        auto& bucket = worst[std::min(kBuckets - 1, static_cast<int>(offset / 0.5))];
        bucket = std::max(bucket, difference);
        if (difference > worstOverall) worstOverall = difference, worstLatitude = lat, worstLongitude = lon;
        const auto terms = neglectedTerms(lat, lon, zone);
        worstWithTerms = std::max(
            worstWithTerms, std::hypot(ours.easting + terms.easting - x, ours.northing + terms.northing - y));
    }
    std::cout << "[ figures  ] UTM forward vs GeographicLib, largest difference by distance from the central "
                 "meridian (0.5 degree steps), metres:";
    for (const double w : worst)
        std::cout << ' ' << w;
    std::cout << "\n[ figures  ] largest " << worstOverall << " m at " << worstLatitude << ", "
              << worstLongitude << "; with the neglected terms added back " << worstWithTerms << " m\n";

    // The error must rise strictly from bucket to bucket and stay under 0.25 m. It must also
    // shrink twentyfold once the neglected terms are added, which ties the gap to those two terms.
    EXPECT_LT(worst[0], 0.001) << "within half a degree of the central meridian the series is exact";
    for (int b = 1; b < kBuckets; ++b)
        EXPECT_GT(worst[b], worst[b - 1]) << "bucket " << b;
    EXPECT_LT(worstOverall, 0.25);
    EXPECT_LT(worstWithTerms, worstOverall / 20) << "the difference is the truncation";
}

TEST(UTMProjectionTest, InverseAgreesWithGeographicLib) {
    std::mt19937 random(99);
    std::uniform_real_distribution<double> latitude(-80.0, 84.0), offset(-3.0, 3.0);
    std::uniform_int_distribution<int> zones(1, 60);
    double worstNear = 0, worstEdge = 0;
    for (int i = 0; i < 20000; ++i) {
        const int zone = zones(random);
        const double lat = latitude(random), lon = UTMProjection::centralMeridian(zone) + offset(random);
        int z;
        bool north;
        double x, y;
        UTMUPS::Forward(lat, lon, z, north, x, y, zone);
        // GeographicLib's exact easting and northing go through our inverse; its north flag is
        // negated because the inverse takes a southern-hemisphere flag.
        const auto back = UTMProjection::inverse(zone, x, y, !north, kWGS84);
        // Back to metres on the ground through the exact projection.
        double bx, by;
        UTMUPS::Forward(back.latitude, back.longitude, z, north, bx, by, zone);
        const double metres = std::hypot(bx - x, by - y);
        (std::fabs(lon - UTMProjection::centralMeridian(zone)) < 1.0 ? worstNear : worstEdge) = std::max(
            std::fabs(lon - UTMProjection::centralMeridian(zone)) < 1.0 ? worstNear : worstEdge, metres);
    }
    std::cout << "[ figures  ] UTM inverse vs GeographicLib: largest " << worstNear
              << " m within 1 degree of the central meridian, " << worstEdge << " m beyond\n";
    EXPECT_LT(worstNear, 0.01);
    EXPECT_LT(worstEdge, 0.25);
}

TEST(UTMProjectionTest, ForwardThenInverseReturnsThePosition) {
    struct Case {
        const char* ellipsoid;
        double latitude, longitude;
        double toleranceMetres;
    };
    // Both series are truncated; near a central meridian they undo each other to millimetres,
    // toward a zone edge the forward's truncation (up to a decimetre) shows.
    const Case cases[] = {
        {"WGS 84", 40.7128, -74.0060, 0.005},
        {"WGS 84", -33.8688, 151.2093, 0.005},
        {"WGS 84", 83.9, 10.0, 0.005},
        {"WGS 84", 0.0, 0.0, 0.15},
        {"Bessel 1841", 35.68, 139.76, 0.005},
        {"Clarke 1880", -1.28, 36.82, 0.05},
        {"Krassovsky 1940", 55.75, 37.62, 0.005},
        {"Airy 1830", 51.5, -0.12, 0.05},
    };
    DatumManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ellipsoid) + " " + std::to_string(c.latitude) + " " +
                     std::to_string(c.longitude));
        const UTMSeriesConstants constants(Ellipsoid{manager.getAxisFromEllipsoid(c.ellipsoid),
                                                     manager.getFlatteningFromEllipsoid(c.ellipsoid)});
        const int zone = UTMProjection::zoneForLongitude(c.longitude);
        const auto en = UTMProjection::forward(c.latitude, c.longitude, zone, constants);
        const auto back = UTMProjection::inverse(zone, en.easting, en.northing, c.latitude < 0, constants);
        // Metre tolerances become degrees at about 111000 m per degree, and for longitude are
        // further divided by cos φ: 0.005 m at 40.7128 gives about 4.5e-8 degrees of latitude and
        // 5.9e-8 of longitude.
        EXPECT_NEAR(back.latitude, c.latitude, c.toleranceMetres / 111000.0);
        EXPECT_NEAR(back.longitude, c.longitude,
                    c.toleranceMetres / 111000.0 / std::cos(c.latitude * M_PI / 180.0));
    }
}

} // namespace
} // namespace velmora
