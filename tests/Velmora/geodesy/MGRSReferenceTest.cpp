#include "Velmora/geodesy/MGRSReference.hpp"

#include "Velmora/geodesy/DatumManager.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace velmora {
namespace {

using GeographicLib::MGRS;
using GeographicLib::UTMUPS;

const UTMSeriesConstants kWGS84{DatumManager::kWGS84Ellipsoid};

TEST(MGRSReferenceTest, SquareDigits) {
    struct Case {
        double metres;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {123456.7, 23457, "23457"}, // rounded, then the last five digits
        {123456.4, 23456, "23456"}, {500000.0, 0, "00000"},     {7.5, 8, "00008"},
        {99999.5, 0, "00000"},      {4507523.0, 7523, "07523"}, {0.0, 0, "00000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metres);
        EXPECT_EQ(MGRSReference::squareDigits(c.metres), c.digits);
        EXPECT_EQ(MGRSReference::squareDigitsText(c.metres), c.text);
    }
}

TEST(MGRSReferenceTest, ColumnAndRowLetters) {
    struct Case {
        int zone;
        double easting, northing;
        const char* column;
        const char* row;
    };
    const Case cases[] = {
        {1, 100000, 0, "A", "A"}, // set 1 starts at A; odd zones start their rows at A
        {2, 100000, 0, "J", "F"}, // set 2 starts at J; even zones at F
        {3, 100000, 0, "S", "A"}, // set 3 starts at S
        {3, 800000, 0, "Z", "A"}, // the last column
        {3, 900000, 0, "", "A"},  // index 25: no column letter
        {1, -100000, 0, "", "A"}, // west of the grid: none either
        {18, 583960, 4507523, "W", "L"}, {1, 100000, 1900000, "A", "V"}, // index 20 wraps to 0, which reads V
        {2, 100000, 1400000, "J", "V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.zone) + " " + std::to_string(c.easting) + " " +
                     std::to_string(c.northing));
        EXPECT_STREQ(MGRSReference::columnLetter(c.zone, c.easting), c.column);
        EXPECT_STREQ(MGRSReference::rowLetter(c.zone, c.northing), c.row);
    }
    // Rows repeat every 2 000 000 m of northing.
    for (double northing = 0; northing < 2e6; northing += 100000) {
        EXPECT_STREQ(MGRSReference::rowLetter(17, northing), MGRSReference::rowLetter(17, northing + 2e6));
        EXPECT_STRNE(MGRSReference::rowLetter(17, northing), MGRSReference::rowLetter(17, northing + 1e6));
    }
}

TEST(MGRSReferenceTest, LetterIndicesAndOffsets) {
    EXPECT_EQ(MGRSReference::columnIndex('A'), 1);
    EXPECT_EQ(MGRSReference::columnIndex('z'), 24);
    EXPECT_FALSE(MGRSReference::columnIndex('I'));
    EXPECT_FALSE(MGRSReference::columnIndex('O'));
    EXPECT_EQ(MGRSReference::rowIndex('V'), 0) << "first occurrence";
    EXPECT_EQ(MGRSReference::rowIndex('A'), 1);
    EXPECT_FALSE(MGRSReference::rowIndex('W'));
    EXPECT_EQ(MGRSReference::columnOffset(3), -16);
    EXPECT_EQ(MGRSReference::columnOffset(1), 0);
    EXPECT_EQ(MGRSReference::columnOffset(2), -8);
    EXPECT_FALSE(MGRSReference::toUTM(18, "TW", 0, 0, kWGS84));
    EXPECT_FALSE(MGRSReference::toUTM(18, "TIL", 0, 0, kWGS84));
    EXPECT_FALSE(MGRSReference::toUTM(18, "TWW", 0, 0, kWGS84));
}

struct OurReference {
    int zone;
    char band;
    EastingNorthing utm;
    std::string letters;
};

OurReference ours(double lat, double lon) {
    OurReference r;
    r.zone = UTMProjection::zoneForLongitude(lon);
    r.band = UTMProjection::bandForLatitude(lat);
    r.utm = UTMProjection::forward(lat, lon, r.zone, kWGS84);
    r.letters = std::string(1, r.band) +
                MGRSReference::columnLetter(r.zone, MGRSReference::referenceMetres(r.utm.easting)) +
                MGRSReference::rowLetter(r.zone, MGRSReference::referenceMetres(r.utm.northing));
    return r;
}

double distanceToSquareEdge(double metres) {
    const double within = std::fmod(metres, 100000.0);
    return std::min(within, 100000.0 - within);
}

// GeographicLib writes references truncated to the metre, ours are rounded; away from the
// edges of the 100 km squares the letters agree exactly and the digits within a metre.
TEST(MGRSReferenceTest, AgreesWithGeographicLibAwayFromSquareEdges) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> latitude(-80.0, 84.0), longitude(-180.0, 180.0);
    int compared = 0, nearEdge = 0;
    for (int i = 0; i < 20000; ++i) {
        const double lat = latitude(random), lon = longitude(random);
        const auto r = ours(lat, lon);
        if (r.zone > 60) continue;
        if (distanceToSquareEdge(r.utm.easting) < 1.0 || distanceToSquareEdge(r.utm.northing) < 1.0) {
            ++nearEdge;
            continue;
        }
        int zone;
        bool north;
        double x, y;
        UTMUPS::Forward(lat, lon, zone, north, x, y, r.zone);
        std::string theirs;
        MGRS::Forward(zone, north, x, y, lat, 5, theirs);
        SCOPED_TRACE(theirs);
        ASSERT_EQ(theirs.size(), 15u);
        EXPECT_EQ(std::stoi(theirs.substr(0, 2)), r.zone);
        EXPECT_EQ(theirs.substr(2, 3), r.letters);
        const int theirEasting = std::stoi(theirs.substr(5, 5)),
                  theirNorthing = std::stoi(theirs.substr(10, 5));
        const auto wrapped = [](int a, int b) { return std::min(std::abs(a - b), 100000 - std::abs(a - b)); };
        EXPECT_LE(wrapped(MGRSReference::squareDigits(r.utm.easting), theirEasting), 1);
        EXPECT_LE(wrapped(MGRSReference::squareDigits(r.utm.northing), theirNorthing), 1);
        ++compared;
    }
    EXPECT_GT(compared, 19000);
    std::cout << "[ figures  ] MGRS vs GeographicLib: " << compared << " references agree, " << nearEdge
              << " within a metre of a square edge skipped\n";
}

// The way back through the band northing finds the square the forward named, so a reference
// read back lands within a metre (the rounding of the digits) of where it was made.
TEST(MGRSReferenceTest, InverseReturnsTheForwardPositionWithinAMetre) {
    std::mt19937 random(17);
    std::uniform_real_distribution<double> latitude(-80.0, 84.0), longitude(-180.0, 179.99);
    double worst = 0;
    int misses = 0;
    for (int i = 0; i < 20000; ++i) {
        const double lat = latitude(random), lon = longitude(random);
        const auto r = ours(lat, lon);
        const double e = MGRSReference::squareDigits(r.utm.easting),
                     n = MGRSReference::squareDigits(r.utm.northing);
        const auto utm = MGRSReference::toUTM(r.zone, r.letters, e, n, kWGS84);
        ASSERT_TRUE(utm);
        const auto back = UTMProjection::inverse(r.zone, utm->easting, utm->northing, utm->south, kWGS84);
        const double metres =
            std::hypot(back.latitude - lat, (back.longitude - lon) * std::cos(lat * M_PI / 180)) * 111320.0;
        if (metres > 1.0) ++misses;
        worst = std::max(worst, metres);
    }
    std::cout << "[ figures  ] MGRS inverse: largest distance from the forward position " << worst << " m\n";
    EXPECT_EQ(misses, 0);
}

// References made by GeographicLib read back with our inverse. Row letters repeat every
// 2 000 000 m of northing; the band northing must pick the repetition in the named band.
TEST(MGRSReferenceTest, ReadsGeographicLibReferencesInEveryKindOfBand) {
    struct Case {
        const char* name;
        double latitude, longitude;
    };
    const Case cases[] = {
        {"New York", 40.7128, -74.0060},
        {"Sydney", -33.8688, 151.2093},
        {"just south of the equator", -0.0005, 0.3},
        {"just north of the equator", 0.0005, 0.3},
        {"bottom of a band, far from the central meridian", 32.0004, -119.4},
        {"top of a band", 47.9996, 11.6},
        {"band X in the far north", 83.5, -40.0},
        {"band C", -79.9, 100.0},
        {"even zone, row letters from F", -20.0, -45.0},
        {"zone 60", 45.0, 179.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int zone;
        bool north;
        double x, y;
        UTMUPS::Forward(c.latitude, c.longitude, zone, north, x, y,
                        UTMProjection::zoneForLongitude(c.longitude));
        std::string reference;
        MGRS::Forward(zone, north, x, y, c.latitude, 5, reference);
        SCOPED_TRACE(reference);
        const auto utm = MGRSReference::toUTM(std::stoi(reference.substr(0, 2)), reference.substr(2, 3),
                                              std::stod(reference.substr(5, 5)),
                                              std::stod(reference.substr(10, 5)), kWGS84);
        ASSERT_TRUE(utm);
        EXPECT_EQ(utm->south, !north);
        // GeographicLib truncates to the metre; the series differ by at most a decimetre.
        EXPECT_NEAR(utm->easting, std::floor(x), 0.5);
        EXPECT_NEAR(utm->northing, std::floor(y), 0.5);
    }
}

// Just above the lower edge of every northern band, across the zone, the reference GeographicLib
// writes reads back to the square it names. The band's edge was once estimated at an
// approximate longitude and compared with the northing as it stood: positions up to about 30 m
// above the true edge fell below the estimate and were put 2 000 km north (49T EE 59991 27995,
// at 40.000016 N, read as 57.99 N).
TEST(MGRSReferenceTest, ReferencesJustAboveEveryNorthernBandEdge) {
    const auto& wgs84 = GeographicLib::Geodesic::WGS84();
    const char* const bands = "NPQRSTUVWX";
    const int zones[] = {1, 18, 31, 49, 60};
    const double offsets[] = {-2.999, -2.0, -1.0, 0.0, 1.0, 2.0, 2.999}; // degrees from the central meridian
    int compared = 0;
    double worst = 0;
    for (int b = 0; b < 10; ++b) {
        const double edge = 8.0 * b;
        for (const double above : {0.1, 11.0}) { // metres north of the edge
            for (const int zone : zones) {
                for (const double offset : offsets) {
                    const double lon = UTMProjection::centralMeridian(zone) + offset;
                    double lat, lon2;
                    wgs84.Direct(edge, lon, 0.0, above, lat, lon2);
                    int z;
                    bool north;
                    double x, y;
                    UTMUPS::Forward(lat, lon, z, north, x, y, zone);
                    std::string reference;
                    MGRS::Forward(z, north, x, y, lat, 5, reference);
                    SCOPED_TRACE(reference);
                    ASSERT_EQ(reference[2], bands[b]);
                    double cornerX, cornerY;
                    int prec;
                    MGRS::Reverse(reference, z, north, cornerX, cornerY, prec, false);

                    const auto utm =
                        MGRSReference::toUTM(zone, reference.substr(2, 3), std::stod(reference.substr(5, 5)),
                                             std::stod(reference.substr(10, 5)), kWGS84);
                    ASSERT_TRUE(utm);
                    EXPECT_FALSE(utm->south);
                    EXPECT_EQ(utm->easting, cornerX);
                    EXPECT_EQ(utm->northing, cornerY);
                    // Where the corner lies, by our series and by GeographicLib's.
                    const auto ours =
                        UTMProjection::inverse(zone, utm->easting, utm->northing, false, kWGS84);
                    double theirLat, theirLon;
                    UTMUPS::Reverse(z, north, cornerX, cornerY, theirLat, theirLon);
                    double metres;
                    wgs84.Inverse(ours.latitude, ours.longitude, theirLat, theirLon, metres);
                    worst = std::max(worst, metres);
                    EXPECT_LT(metres, 0.2);
                    ++compared;
                }
            }
        }
    }
    std::cout << "[ figures  ] MGRS band edges: " << compared
              << " references 0.1 m and 11 m above a northern band edge read back; largest distance from "
                 "GeographicLib "
              << worst << " m\n";
}

// A position less than half a metre below a square's edge rounds up to the edge; its letters
// name the square above, so the reference still reads back to where it was made.
TEST(MGRSReferenceTest, RoundingAcrossASquareEdgeKeepsTheReferenceTrue) {
    struct Case {
        const char* name;
        double latitude, longitude;
    };
    const Case cases[] = {
        {"northing 2 899 999.54", 26.214617, 139.807316},
        {"easting 499 999.64", 83.745640, -93.000030},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ours(c.latitude, c.longitude);
        const auto utm = MGRSReference::toUTM(r.zone, r.letters, MGRSReference::squareDigits(r.utm.easting),
                                              MGRSReference::squareDigits(r.utm.northing), kWGS84);
        ASSERT_TRUE(utm);
        EXPECT_NEAR(utm->easting, r.utm.easting, 0.5);
        EXPECT_NEAR(utm->northing, r.utm.northing, 0.5);
    }
}

} // namespace
} // namespace velmora
