/*
 * Tests the text forms and reverse conversions of ConvertCoordinates. Indexes 0 to 4 select
 * decimal, degrees and minutes, degrees minutes seconds, MGRS and UTM. Each form is checked with
 * an explicit index and again through the coordinateUnits setting, and the fixture's
 * ScopedSettings keeps setting changes from leaking between tests. Further cases cover range
 * checks, the selected datum, localised hemisphere letters, typed UTM and MGRS back to WGS 84, and
 * a destination across longitude 180.
 */
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "support/ScopedSettings.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ConvertCoordinatesTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

TEST_F(ConvertCoordinatesTest, DisplayTextInEachFormat) {
    struct Case {
        const char* name;
        double latitude, longitude;
        int index;
        std::optional<std::string> text;
    };
    // Zero takes the S and W letters, so only positive values read N and E. Minutes are fraction ·
    // 60: 0.7128 · 60 = 42.768. Rounding happens in formatting, which is why seconds can read
    // 60.00. The zone is floor((longitude + 180) / 6) + 1 with no wrap, so 0 gives 31 and 180
    // gives 61. Just below the equator the 10 000 000 m false northing applies.
    const Case cases[] = {
        {"equator reads S, prime meridian W", 0, 0, 0, "0.00000°S, 0.00000°W"},
        {"decimal", 40.7128, -74.0060, 0, "40.71280°N, 74.00600°W"},
        {"degrees and minutes", 40.7128, -74.0060, 1, "40° 42.7680' N, 74° 0.3600' W"},
        {"the %f step rounds 45.9999999 up to 46", 45.9999999, 10, 1, "46° 0.0000' N, 10° 0.0000' E"},
        {"degrees, minutes and seconds", -33.5, 151.25, 2, "33° 30' 0.00'' S, 151° 15' 0.00'' E"},
        {"seconds do not carry into minutes", 10.99999889, 0, 2, "10° 59' 60.00'' N, 0° 0' 0.00'' W"},
        {"MGRS", 40.7128, -74.0060, 3, "18T WL 83959 07351"},
        {"UTM by hemisphere", 40.7128, -74.0060, 4, "18 N 583959.4mE 4507351.0mN"},
        {"UTM south", -33.8688, 151.2093, 4, "56 S 334368.6mE 6250948.3mN"},
        {"longitude 0 is zone 31", 0, 0, 3, "31N AA 66022 00000"},
        {"longitude 180 is zone 61", 0, 180, 3, "61N AA 66022 00000"},
        {"no Norway exception", 60, 5, 3, "31V FG 11544 53097"},
        {"band A below 84 S", -84.5, 0, 3, "31A DG 67912 15251"},
        {"band Z above 84 N", 84.5, 0, 3, "31Z DP 67912 84749"},
        {"the pole is in band Z", 90, 0, 3, "31Z EV 00000 97965"},
        {"the equator is north in UTM, with northing 0", 0, 0, 4, "31 N 166021.5mE 0.0mN"},
        {"just south of it the false northing applies", -1e-9, 0, 4, "31 S 166021.5mE 10000000.0mN"},
        {"unknown index", 10, 10, 5, std::nullopt},
        {"negative index", 10, 10, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit index is checked first, then the same index through the setting; both must
        // give the same text.
        EXPECT_EQ(ConvertCoordinates::convertLat(c.latitude, c.longitude, c.index), c.text);
        UserDefaults::setInt(c.index, SettingsKey::coordinateUnits);
        EXPECT_EQ(ConvertCoordinates::convertLat(c.latitude, c.longitude), c.text);
    }
}

TEST_F(ConvertCoordinatesTest, RangeOfTheTwoForms) {
    struct Case {
        double latitude, longitude;
        bool strict;  // text from the settings form
        bool lenient; // text from the explicit-index form
    };
    // As the cases show, the explicit-index form also takes values up to 0.05 past ±90 or ±180,
    // while the settings form takes only values inside the bounds. NaN is refused by both.
    const Case cases[] = {
        {90.0, 0, true, true},     {-90.0, 0, true, true},   {90.05, 0, false, true},
        {-90.05, 0, false, true},  {90.1, 0, false, false},  {-90.1, 0, false, false},
        {0, 180.0, true, true},    {0, -180.0, true, true},  {0, 180.05, false, true},
        {0, -180.05, false, true}, {0, 180.1, false, false}, {0, -180.1, false, false},
        {kNaN, 0, false, false},   {0, kNaN, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + ", " + std::to_string(c.longitude));
        EXPECT_EQ(ConvertCoordinates::convertLat(c.latitude, c.longitude).has_value(), c.strict);
        EXPECT_EQ(ConvertCoordinates::convertLat(c.latitude, c.longitude, 0).has_value(), c.lenient);
    }
}

TEST_F(ConvertCoordinatesTest, UTMZoneWithBandLetter) {
    // utmType 1 shows the latitude band letter where index 4 otherwise shows N or S: "18 T"
    // against "18 N" for the same point.
    UserDefaults::setInt(1, SettingsKey::utmType);
    EXPECT_EQ(ConvertCoordinates::convertDecimalToUTM(40.7128, -74.0060), "18 T 583959.4mE 4507351.0mN");
    EXPECT_EQ(ConvertCoordinates::convertDecimalToUTM(-84.5, 0), "31 A 467912.1mE 615250.8mN");
}

TEST_F(ConvertCoordinatesTest, TextsShowTheSelectedDatum) {
    // On the Tokyo datum the same place lies about 360 m south and 290 m east of its WGS 84
    // numbers (the published Tokyo-to-WGS 84 approximation gives 35.65537, 139.74861).
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    // The datum shifts both the decimal and the MGRS texts.
    EXPECT_EQ(ConvertCoordinates::convertLat(35.6586, 139.7454, 0), "35.65533°N, 139.74862°E");
    EXPECT_EQ(ConvertCoordinates::convertLat(35.6586, 139.7454, 3), "54S UE 86738 46049");
    // The signed decimal row is WGS 84 as stored, not shifted.
    EXPECT_EQ(ConvertCoordinates::updateLatitudeWithCoordinateIndex(0, 35.6586, 139.7454), "35.65860000");
}

TEST_F(ConvertCoordinatesTest, SeparateRowTexts) {
    struct Case {
        int index;
        std::optional<std::string> latitude, longitude, zone, easting, northing;
    };
    const Case cases[] = {
        {0, "-33.86880000", "151.20930000", std::nullopt, std::nullopt, std::nullopt},
        {1, "33° 52.1280' S", "151° 12.5580' E", std::nullopt, std::nullopt, std::nullopt},
        {2, "33° 52' 7.68'' S", "151° 12' 33.48'' E", std::nullopt, std::nullopt, std::nullopt},
        {3, std::nullopt, std::nullopt, "56H LH", "34369", "50948"},
        {4, std::nullopt, std::nullopt, "56 S", "334368.6", "6250948.3"},
        {7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    const double lat = -33.8688, lon = 151.2093;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Each index fills only its own rows: decimal and degree forms fill latitude and
        // longitude, MGRS and UTM fill zone, easting and northing. Index 7 fills none. MGRS splits
        // into "56H LH" and five-digit easting and northing.
        EXPECT_EQ(ConvertCoordinates::updateLatitudeWithCoordinateIndex(c.index, lat, lon), c.latitude);
        EXPECT_EQ(ConvertCoordinates::updateLongitudeWithCoordinateIndex(c.index, lat, lon), c.longitude);
        EXPECT_EQ(ConvertCoordinates::updateZoneWithCoordinateIndex(c.index, lat, lon), c.zone);
        EXPECT_EQ(ConvertCoordinates::updateEastingWithCoordinateIndex(c.index, lat, lon), c.easting);
        EXPECT_EQ(ConvertCoordinates::updateNorthingWithCoordinateIndex(c.index, lat, lon), c.northing);
        UserDefaults::setInt(c.index, SettingsKey::coordinateUnits);
        EXPECT_EQ(ConvertCoordinates::updateLatitudeWithDefaultCoordinateIndexLatitude(lat, lon), c.latitude);
        EXPECT_EQ(ConvertCoordinates::updateLongitudeWithDefaultCoordinateIndexLatitude(lat, lon),
                  c.longitude);
        EXPECT_EQ(ConvertCoordinates::updateZoneWithDefaultCoordinateIndexLatitude(lat, lon), c.zone);
        EXPECT_EQ(ConvertCoordinates::updateEastingWithDefaultCoordinateIndexLatitude(lat, lon), c.easting);
        EXPECT_EQ(ConvertCoordinates::updateNorthingWithDefaultCoordinateIndexLatitude(lat, lon), c.northing);
    }
}

TEST_F(ConvertCoordinatesTest, HemisphereLettersAreLocalised) {
    // setTable replaces the lookup, so the hemisphere words come from it. The table is emptied
    // afterwards so that later tests see the plain letters; a failed EXPECT does not stop the test
    // before that line.
    Localization::setTable({{"N", "Nord"}, {"W", "Ouest"}});
    EXPECT_EQ(ConvertCoordinates::convertLat(45, -1, 0), "45.00000°Nord, 1.00000°Ouest");
    Localization::setTable({});
}

TEST_F(ConvertCoordinatesTest, TypedUTMBackToWGS84) {
    struct Case {
        const char* datum;
        int zone;
        const char* hemisphere;
        double easting, northing;
        double latitude, longitude; // WGS 84
    };
    // The hemisphere word is matched without regard to case ("south", "South"), and the result is
    // in WGS 84 even when the Tokyo datum is selected.
    const Case cases[] = {
        {"WGS 1984---Global Definition", 18, "north", 583959.4, 4507351.0, 40.7128, -74.0060},
        {"WGS 1984---Global Definition", 56, "south", 334368.6, 6250948.3, -33.8688, 151.2093},
        {"WGS 1984---Global Definition", 56, "South", 334368.6, 6250948.3, -33.8688, 151.2093},
        {"Tokyo---Japan", 54, "north", 386737.7, 3946049.4, 35.6586, 139.7454},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.datum) + " " + c.hemisphere);
        UserDefaults::setString(c.datum, SettingsKey::selectedDatum);
        const auto p =
            ConvertCoordinates::convertToDecimalWithZone(c.zone, c.hemisphere, c.easting, c.northing);
        EXPECT_NEAR(p.latitude, c.latitude, 1e-6);
        EXPECT_NEAR(p.longitude, c.longitude, 1e-6);
    }
    // The hemisphere-flag form stays on the datum: on Tokyo it differs by the shift.
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    // The last argument picks the hemisphere: 0 north, 1 south, which gives a negative latitude.
    const auto onDatum = ConvertCoordinates::convertUTMtoDecimalWithZone(54, 386737.7, 3946049.4, 0);
    EXPECT_NEAR(onDatum.latitude, 35.65533, 1e-5);
    EXPECT_NEAR(onDatum.longitude, 139.74862, 1e-5);
    const auto south = ConvertCoordinates::convertUTMtoDecimalWithZone(56, 334368.6, 6250948.3, 1);
    EXPECT_LT(south.latitude, 0);
}

TEST_F(ConvertCoordinatesTest, TypedMGRSBackToWGS84) {
    struct Case {
        int zone;
        const char* letters;
        double easting, northing;
        std::optional<GeoCoordinate> position;
    };
    // Letters are the band and the two square letters, in either case. Two letters are too few,
    // and I, left out of MGRS letters, is refused.
    const Case cases[] = {
        {18, "TWL", 83959, 7351, GeoCoordinate{40.7128, -74.0060}},
        {18, "twl", 83959, 7351, GeoCoordinate{40.7128, -74.0060}},
        {56, "HLH", 34369, 50948, GeoCoordinate{-33.8688, 151.2093}},
        {18, "TW", 83959, 7351, std::nullopt},
        {18, "TIL", 83959, 7351, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        const auto p =
            ConvertCoordinates::convertMGRStoDecimalWithZone(c.zone, c.letters, c.easting, c.northing);
        ASSERT_EQ(p.has_value(), c.position.has_value());
        if (!p) continue;
        EXPECT_NEAR(p->latitude, c.position->latitude, 1e-5);
        EXPECT_NEAR(p->longitude, c.position->longitude, 1e-5);
    }
    // The band's lower edge (40 N) at the square's approximate longitude, 74.01367 W
    // (GeographicLib: 4 428 223.059 m there).
    EXPECT_NEAR(ConvertCoordinates::findNorthingWithLat(40, 18, "TWL", 83959), 4428223.06, 0.01);
}

TEST_F(ConvertCoordinatesTest, DestinationAcrossTheAntimeridian) {
    // Heading 90 (east) for 50 km from 179.9 E on the equator: 50 000 / 111 320 ≈ 0.449°, so
    // 180.349, which wraps to -179.651. Due east along the equator, latitude stays 0.
    const auto p = ConvertCoordinates::findCoordinateFromAngle(90, 50000, {0, 179.9});
    EXPECT_NEAR(p.longitude, -179.65, 0.01);
    EXPECT_NEAR(p.latitude, 0, 1e-9);
}

} // namespace
} // namespace velmora
