/*
 * Tests the UTM and MGRS values derived from one position: zone, easting, northing, band, 100 km
 * square letters, and grid digits. It also checks that zone and band come from the selected datum,
 * that a band letter reads back as a latitude, and that projection uses the selected ellipsoid.
 * The utmType setting chooses whether the UTM zone text ends in a hemisphere letter (0) or a band
 * letter (1). Each test holds a ScopedSettings.
 */
#include "Velmora/geodesy/FindCoordinates.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/CoordinateLookup.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

class FindCoordinatesTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

TEST_F(FindCoordinatesTest, TextsOfOnePosition) {
    struct Case {
        const char* name;
        double latitude, longitude;
        int utmType;
        const char *utmZone, *utmEasting, *utmNorthing;
        const char *mgrsZone, *bands, *letters, *mgrsEasting, *mgrsNorthing;
    };
    const Case cases[] = {
        {"New York by hemisphere", 40.7128, -74.0060, 0, "18 N", "583959.4", "4507351.0", "18T WL", "T WL",
         "TWL", "83959", "07351"},
        {"New York by band", 40.7128, -74.0060, 1, "18 T", "583959.4", "4507351.0", "18T WL", "T WL", "TWL",
         "83959", "07351"},
        {"Sydney", -33.8688, 151.2093, 0, "56 S", "334368.6", "6250948.3", "56H LH", "H LH", "HLH", "34369",
         "50948"},
        // The letter follows the false northing: none at the equator, so the equator is north.
        {"equator is north in the zone text", 0, 0, 0, "31 N", "166021.5", "0.0", "31N AA", "N AA", "NAA",
         "66022", "00000"},
        {"band letter at the equator", 0, 0, 1, "31 N", "166021.5", "0.0", "31N AA", "N AA", "NAA", "66022",
         "00000"},
        {"the pole is in band Z", 90, 0, 1, "31 Z", "500000.0", "9997964.9", "31Z EV", "Z EV", "ZEV", "00000",
         "97965"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As the New York cases show, type 0 writes N for the northern hemisphere and type 1
        // writes the band letter T.
        UserDefaults::setInt(c.utmType, SettingsKey::utmType);
        const double lat = c.latitude, lon = c.longitude;
        EXPECT_EQ(FindCoordinates::findUTMZoneWithLat(lat, lon), c.utmZone);
        EXPECT_EQ(FindCoordinates::findUTMEastingWithLat(lat, lon), c.utmEasting);
        EXPECT_EQ(FindCoordinates::findUTMNorthingWithLat(lat, lon), c.utmNorthing);
        EXPECT_EQ(FindCoordinates::findMGRSZoneWithLat(lat, lon), c.mgrsZone);
        EXPECT_EQ(FindCoordinates::findMGRSZoneBandsWithLat(lat, lon), c.bands);
        EXPECT_EQ(FindCoordinates::findMGRSZoneLettersWithLat(lat, lon), c.letters);
        // The grid letters are expected to match the zone letters.
        EXPECT_EQ(FindCoordinates::findMGRSZoneForGridWithLat(lat, lon), c.letters);
        EXPECT_EQ(FindCoordinates::findMGRSEastingWithLat(lat, lon), c.mgrsEasting);
        // MGRS easting and northing keep only the last five digits of the UTM values, rounded to
        // the metre: 583959.4 gives 83959.
        EXPECT_EQ(FindCoordinates::findMGRSNorthingWithLat(lat, lon), c.mgrsNorthing);
    }
}

// Zone and band come from the position on the selected datum: the Tokyo datum lies about
// 0.0032 degrees east of WGS 84 in Japan, enough to cross a zone edge near 138 E.
TEST_F(FindCoordinatesTest, ZoneAndBandFollowTheSelectedDatum) {
    struct Case {
        const char* datum;
        double latitude, longitude;
        int zone;
        std::optional<std::string> band;
    };
    const Case cases[] = {
        {"WGS 1984---Global Definition", 35.0, 137.999, 53, "S"},
        {"Tokyo---Japan", 35.0, 137.999, 54, "S"},
        {"WGS 1984---Global Definition", 40.0015, 139.0, 54, "T"},
        {"Tokyo---Japan", 40.0015, 139.0, 54, "S"}, // the datum lies 0.0032 degrees south here
        {"WGS 1984---Global Definition", 90.0, 0.0, 31, "Z"},
        {"WGS 1984---Global Definition", 90.5, 0.0, 31, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.datum) + " " + std::to_string(c.latitude) + " " +
                     std::to_string(c.longitude));
        UserDefaults::setString(c.datum, SettingsKey::selectedDatum);
        // findLongZones takes longitude first, while findLatZones takes latitude first.
        EXPECT_EQ(CoordinateLookup::findLongZones(c.longitude, c.latitude), c.zone);
        EXPECT_EQ(CoordinateLookup::findLatZones(c.latitude, c.longitude), c.band);
    }
}

TEST_F(FindCoordinatesTest, BandLatitudeFromText) {
    struct Case {
        const char* text;
        double latitude;
    };
    // Only the first letter counts, in either case. I, the empty text and a digit all read as 0,
    // the same as N.
    const Case cases[] = {{"A", -90}, {"C", -84}, {"M", -8}, {"N", 0}, {"TWL", 40}, {"twl", 40},
                          {"X", 72},  {"Z", 84},  {"I", 0},  {"", 0},  {"7", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CoordinateLookup::findLatDegrees(c.text), c.latitude);
    }
}

TEST_F(FindCoordinatesTest, ProjectionOnTheSelectedEllipsoid) {
    // The zone is passed explicitly here, not derived from the position.
    const auto wgs84 = CoordinateLookup::findEastingandNorthingWithLat(40.7128, -74.0060, 18);
    EXPECT_NEAR(wgs84.easting, 583959.37, 0.01);
    EXPECT_NEAR(wgs84.northing, 4507351.0, 0.01);
    // In a neighbouring zone the same place lies far east of that zone's central meridian.
    EXPECT_GT(CoordinateLookup::findEastingandNorthingWithLat(40.7128, -74.0060, 17).easting, 1000000.0);
    UserDefaults::setString("North American 1927---MEAN FOR CONUS", SettingsKey::selectedDatum);
    const auto nad27 = CoordinateLookup::findEastingandNorthingWithLat(40.7128, -74.0060, 18);
    // NAD 27 grid coordinates of New York lie about 35 m west and 220 m south of WGS 84's.
    EXPECT_NEAR(nad27.easting - wgs84.easting, -35, 20);
    EXPECT_NEAR(nad27.northing - wgs84.northing, -220, 20);
}

} // namespace
} // namespace velmora
