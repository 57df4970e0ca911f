/*
 * Tests the CoordinateValues helpers that split a position into the parts shown in entry fields.
 * The parts are hemisphere letters, unsigned and signed decimals, MGRS zone, easting, northing and
 * letters, UTM zone text, easting and northing, and degree, minute and second parts. The helpers
 * also read zone numbers and letters back from free text and check whether a zone and letters or a
 * hemisphere fit a position. Most parts come both from a GeoCoordinate and from a latitude and
 * longitude, and the first test requires the two forms to agree. The parts are given on the
 * selected datum, as the Tokyo test shows.
 */
#include "Velmora/geodesy/CoordinateValues.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velmora {
namespace {

using CV = CoordinateValues;

class CoordinateValuesTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

TEST_F(CoordinateValuesTest, ComponentsOfAPositionInBothForms) {
    struct Case {
        double latitude, longitude;
        const char *latitudeLetter, *longitudeLetter;
        const char *mgrsZone, *mgrsEasting, *mgrsNorthing, *bands;
        int zoneNumber;
        const char *utmZoneHemisphere, *utmZoneBand, *utmEasting, *utmNorthing;
    };
    // At (0, 0) the hemisphere letters read S and W, so zero counts as south and west here, while
    // the UTM zone text still says 31 N. The MGRS easting is the UTM easting rounded to whole
    // metres and cut to five digits: 334368.6 becomes 34369.
    const Case cases[] = {
        {-33.8688, 151.2093, "S", "E", "56H LH", "34369", "50948", "HLH", 56, "56 S", "56 H", "334368.6",
         "6250948.3"},
        {40.7128, -74.0060, "N", "W", "18T WL", "83959", "07351", "TWL", 18, "18 N", "18 T", "583959.4",
         "4507351.0"},
        {0, 0, "S", "W", "31N AA", "66022", "00000", "NAA", 31, "31 N", "31 N", "166021.5", "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + ", " + std::to_string(c.longitude));
        const GeoCoordinate p{c.latitude, c.longitude};
        const double lat = c.latitude, lon = c.longitude;
        EXPECT_EQ(CV::coordinateLatitudeHemisphereStingFromCoordinate(p), c.latitudeLetter);
        EXPECT_EQ(CV::coordinateLatitudeHemisphereStingFromLatitude(lat, lon), c.latitudeLetter);
        EXPECT_EQ(CV::coordinateLongitudeHemisphereStingFromCoordinate(p), c.longitudeLetter);
        EXPECT_EQ(CV::coordinateLongitudeHemisphereStingFromLatitude(lat, lon), c.longitudeLetter);
        EXPECT_EQ(CV::coordinateLatitudeDecimalFromCoordinate(p), std::fabs(lat));
        EXPECT_EQ(CV::coordinateLongitudeDecimalFromLatitude(lat, lon), std::fabs(lon));
        EXPECT_EQ(CV::coordinateLatitudeValueFromLatitude(lat, lon), lat);
        EXPECT_EQ(CV::coordinateLongitudeValueFromCoordinate(p), lon);
        EXPECT_EQ(CV::coordinateMGRSZoneFromCoordinate(p), c.mgrsZone);
        EXPECT_EQ(CV::coordinateMGRSZoneFromLatitude(lat, lon), c.mgrsZone);
        EXPECT_EQ(CV::coordinateMGRSEastingFromLatitude(lat, lon), c.mgrsEasting);
        EXPECT_EQ(CV::coordinateMGRSNorthingFromCoordinate(p), c.mgrsNorthing);
        EXPECT_EQ(CV::coordinateMGRSZoneBandsFromLatitude(lat, lon), c.bands);
        EXPECT_EQ(CV::coordinateMGRSZoneNumberFromCoordinate(p), c.zoneNumber);
        // The last argument selects the zone text: 0 gives the hemisphere letter (56 S) and 1 the
        // latitude band (56 H).
        EXPECT_EQ(CV::coordinateUTMZoneFromCoordinate(p, 0), c.utmZoneHemisphere);
        EXPECT_EQ(CV::coordinateUTMZoneFromLatitude(lat, lon, 1), c.utmZoneBand);
        EXPECT_EQ(CV::coordinateUTMEastingFromCoordinate(p), c.utmEasting);
        EXPECT_EQ(CV::coordinateUTMNorthingFromLatitude(lat, lon), c.utmNorthing);
    }
}

TEST_F(CoordinateValuesTest, ComponentsAreOnTheSelectedDatum) {
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    // The same WGS 84 input comes out about 0.0033 degrees lower in latitude on the Tokyo datum,
    // and the MGRS easting changes with it.
    EXPECT_NEAR(CV::coordinateLatitudeValueFromLatitude(35.6586, 139.7454), 35.65533, 1e-5);
    EXPECT_NEAR(CV::coordinateLongitudeDecimalFromLatitude(35.6586, 139.7454), 139.74862, 1e-5);
    EXPECT_EQ(CV::coordinateMGRSEastingFromLatitude(35.6586, 139.7454), "86738");
}

TEST_F(CoordinateValuesTest, DegreesMinutesAndSecondsOfAValue) {
    struct Case {
        double value;
        const char *degrees, *minutes;
        double decimalMinutes, seconds;
    };
    // Degree and minute texts drop the sign, so -33.5 gives 33 and 30. For 151.2093, 0.2093 times
    // 60 is 12.558 minutes, and 0.558 times 60 is 33.48 seconds.
    const Case cases[] = {
        {-33.5, "33", "30", 30.0, 0.0},
        {45.9999999, "46", "0", 0.0, 0.0},            // "%f" rounds the value to 46.000000 first
        {10.99999889, "10", "59", 59.99994, 59.9964}, // no carry: the seconds stay below 60 only in print
        {0.0, "0", "0", 0.0, 0.0},
        {151.2093, "151", "12", 12.558, 33.48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CV::coordinateDegreesStringFromValue(c.value), c.degrees);
        EXPECT_EQ(CV::coordinateMinutesStringFromValue(c.value), c.minutes);
        EXPECT_NEAR(CV::coordinateDecimalMinutesFromValue(c.value), c.decimalMinutes, 1e-6);
        EXPECT_NEAR(CV::coordinateDecimalSecondsFromValue(c.value), c.seconds, 1e-4);
    }
}

TEST_F(CoordinateValuesTest, ZoneTextParts) {
    struct Case {
        const char* text;
        int number;
        const char *numberText, *letters;
    };
    // Separators and spaces are dropped and all letters are collected in order, wherever they
    // stand. Text with no digits gives 0 and an empty number text, and text with no letters gives
    // empty letters.
    const Case cases[] = {
        {"18T", 18, "18", "T"},
        {"18TWL", 18, "18", "TWL"},
        {" 18 T ", 18, "18", "T"},
        {"18-T/W.L", 18, "18", "TWL"},
        {"T18", 18, "18", "T"},
        {"4Q", 4, "4", "Q"},
        {"", 0, "", ""},
        {"TWL", 0, "", "TWL"},
        {"56", 56, "56", ""},
        {"1T8", 1, "1T8", "T"}, // letters inside stay: the zone number is the leading digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CV::coordinateFindZoneNumberFromText(c.text), c.number);
        EXPECT_EQ(CV::coordinateFindZoneNumberStringFromText(c.text), c.numberText);
        EXPECT_EQ(CV::coordinateFindZoneLettersFromText(c.text), c.letters);
    }
}

TEST_F(CoordinateValuesTest, ConversionChecks) {
    struct MGRSCase {
        int zone;
        const char* letters;
        double latitude, longitude;
        bool correct;
    };
    // Letters are matched without regard to case. A wrong zone number, a wrong band letter (S for
    // T) or a wrong 100 km square (K for L) each fails the check.
    const MGRSCase mgrs[] = {
        {18, "TWL", 40.7128, -74.0060, true},  {18, "twl", 40.7128, -74.0060, true},
        {17, "TWL", 40.7128, -74.0060, false}, {18, "SWL", 40.7128, -74.0060, false},
        {18, "TWK", 40.7128, -74.0060, false},
    };
    for (const auto& c : mgrs) {
        SCOPED_TRACE(std::to_string(c.zone) + c.letters);
        EXPECT_EQ(CV::correctMGRSConversionForZoneNumber(c.zone, c.letters, c.latitude, c.longitude),
                  c.correct);
    }
    struct UTMCase {
        int zone;
        const char* hemisphere;
        double latitude, longitude;
        bool correct;
    };
    // Only the words north and south are read as hemispheres, and any other text fails. Latitude 0
    // counts as north here, unlike the hemisphere letter above.
    const UTMCase utm[] = {
        {18, "north", 40.7, -74.0, true},  {18, "south", 40.7, -74.0, false},
        {56, "south", -33.8, 151.2, true}, {56, "north", -33.8, 151.2, false},
        {31, "north", 0.0, 1.0, true},     {31, "south", 0.0, 1.0, false},
        {17, "north", 40.7, -74.0, false}, {18, "up", 40.7, -74.0, false},
    };
    for (const auto& c : utm) {
        SCOPED_TRACE(std::to_string(c.zone) + c.hemisphere + std::to_string(c.latitude));
        EXPECT_EQ(CV::correctUTMConversionForZoneNumber(c.zone, c.hemisphere, c.latitude, c.longitude),
                  c.correct);
    }
}

} // namespace
} // namespace velmora
