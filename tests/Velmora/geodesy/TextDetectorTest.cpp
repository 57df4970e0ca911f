#include "Velmora/geodesy/TextDetector.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/TextDetectorFuzzTarget.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using Shape = TextDetector::Shape;

class TextDetectorTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

TEST_F(TextDetectorTest, ShapesInOrder) {
    struct Case {
        const char* text;
        int utmType;
        std::optional<Shape> shape;
        double latitude, longitude;
        double tolerance;
    };
    const Case cases[] = {
        {"40.7128, -74.0060", 0, Shape::decimalDegrees, 40.7128, -74.006, 1e-12},
        {"40.7128 -74.0060", 0, Shape::decimalDegrees, 40.7128, -74.006, 1e-12},
        {"+40.5,-74", 0, Shape::decimalDegrees, 40.5, -74, 1e-12},
        {".5, .25 ", 0, Shape::decimalDegrees, 0.5, 0.25, 1e-12},
        {"-90, 180", 0, Shape::decimalDegrees, -90, 180, 1e-12},
        // The decimal display text: not 47 degrees and 50000 minutes.
        {"47.50000°N, 8.50000°E", 0, Shape::decimalDegrees, 47.5, 8.5, 1e-12},
        {"33.8688° S 151.2093° W", 0, Shape::decimalDegrees, -33.8688, -151.2093, 1e-12},
        {"0.00000°S, 0.00000°W", 0, Shape::decimalDegrees, 0, 0, 0},
        {"40° 42.768' N, 74° 0.360' W", 0, Shape::degreesDecimalMinutes, 40.7128, -74.006, 1e-9},
        {"40 42.768 n 74 0.360 w", 0, Shape::degreesDecimalMinutes, 40.7128, -74.006, 1e-9},
        {"33°52.128'S 151°12.558'E", 0, Shape::degreesDecimalMinutes, -33.8688, 151.2093, 1e-9},
        {"46° 60.0000' N, 10° 0.0000' E", 0, Shape::degreesDecimalMinutes, 47, 10, 1e-12},
        // The hemisphere letter in front (geocaching listings, many receivers).
        {"N 46° 33.486 E 007° 50.130", 0, Shape::degreesDecimalMinutes, 46.5581, 7.8355, 1e-9},
        {"N46 33.486 E007 50.130", 0, Shape::degreesDecimalMinutes, 46.5581, 7.8355, 1e-9},
        {"S 33°52.128' W 151°12.558'", 0, Shape::degreesDecimalMinutes, -33.8688, -151.2093, 1e-9},
        {"s 33 52.128, e 151 12.558", 0, Shape::degreesDecimalMinutes, -33.8688, 151.2093, 1e-9},
        {"N 46° 33.486", 0, std::nullopt, 0, 0, 0},
        {"33° 52′ 7.68″ S, 151° 12′ 33.48″ E", 0, Shape::degreesMinutesSeconds, -33.8688, 151.2093, 1e-9},
        {"40 42 46.08 N 74 0 21.60 W", 0, Shape::degreesMinutesSeconds, 40.7128, -74.006, 1e-9},
        // The display form of seconds, two primes.
        {"33° 52' 7.68'' S, 151° 12' 33.48'' E", 0, Shape::degreesMinutesSeconds, -33.8688, 151.2093, 1e-9},
        {"10° 59' 60.00'' N, 0° 0' 0.00'' W", 0, Shape::degreesMinutesSeconds, 11, 0, 1e-12},
        {"18T WL 83959 07351", 0, Shape::mgrs, 40.7128, -74.006, 1e-5},
        {"18TWL8395907351", 0, Shape::mgrs, 40.7128, -74.006, 1e-5},
        {"18 twl 83959 07351", 0, Shape::mgrs, 40.7128, -74.006, 1e-5},
        // Within 30 m above the lower edge of band T: once read 2 000 km north, at 57.99 N.
        // The digits name the south-west corner of a 1 m square, half a metre from its centre.
        {"49T EE 59991 27995", 0, Shape::mgrs, 40.000016, 111.702805, 1e-5},
        {"18 N 583959.4 4507351.0", 0, Shape::utm, 40.7128, -74.006, 1e-6},
        {"18 N 583959.4mE 4507351.0mN", 0, Shape::utm, 40.7128, -74.006, 1e-6},
        {"18 T 583959.4mE 4507351.0mN", 1, Shape::utm, 40.7128, -74.006, 1e-6},
        {"56 S 334368.6 6250948.3", 0, Shape::utm, -33.8688, 151.2093, 1e-6},
        {"56 H 334368.6 6250948.3", 1, Shape::utm, -33.8688, 151.2093, 1e-6},
        {"31 N 166021.5mE 0.0mN", 0, Shape::utm, 0, 0, 1e-6},
        // In band mode S is the band from 32 to 40 N, so the northern hemisphere.
        {"18 S 500000 3873043", 1, Shape::utm, 35.0, -75.0, 1e-4},
        {"18 S 500000 3873043", 0, Shape::utm, -55.0, -75.0, 0.3},
        {"18T WL 8395 07351", 0, std::nullopt, 0, 0, 0},
        {"18T WI 83959 07351", 0, std::nullopt, 0, 0, 0}, // I is no column letter
        {"somewhere over the rainbow", 0, std::nullopt, 0, 0, 0},
        {"", 0, std::nullopt, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UserDefaults::setInt(c.utmType, SettingsKey::utmType);
        const auto found = TextDetector::detectCoordinate(c.text);
        ASSERT_EQ(found.has_value(), c.shape.has_value());
        if (!found) continue;
        EXPECT_EQ(found->shape, *c.shape);
        EXPECT_NEAR(found->coordinate.latitude, c.latitude, c.tolerance);
        EXPECT_NEAR(found->coordinate.longitude, c.longitude, c.tolerance);
    }
}

// A shape that matches but names no position refuses the text; a later shape does not get to
// read it some other way ("95, 200" would otherwise be 95 and 200 minutes).
TEST_F(TextDetectorTest, PositionsOffTheGlobeAreRefused) {
    const char* const texts[] = {
        "95, 200",
        "-90.5, 0",
        "0, 180.01",
        "1e308,1e308",
        "91.00000°N, 8.50000°E",
        "47.50000°N, 180.5°E",
        "40° 75.5' N, 74° 0.360' W",             // minutes beyond 60
        "89° 59.0' N, 181° 0.0' E",              // longitude beyond 180
        "33° 52' 67.68'' S, 151° 12' 33.48'' E", // seconds beyond 60
        "N 46° 63.486 E 007° 50.130",            // minutes beyond 60, letter in front
        "N 91° 0.0 E 007° 50.130",               // latitude beyond 90
        "60 X 999999999 999999999",              // metres beyond any zone
        "18 N 1000000.1 4507351.0",
        "18 N 583959.4 10000000.1",
        "0 N 583959.4 4507351.0",  // no zone 0
        "62 N 583959.4 4507351.0", // nor 62
        "0 ZZ 99999 99999",
        "99 TWL 83959 07351",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TextDetector::detectCoordinate(text));
    }
}

// Pasted grid texts are read in the selected datum and shifted back to WGS 84, UTM as MGRS:
// the same place written both ways reads back to one position, and it is not the position the
// same text names on WGS 84 (tens to hundreds of metres off).
TEST_F(TextDetectorTest, GridTextsAreShiftedBackFromTheSelectedDatum) {
    struct Case {
        const char* datum;
        double latitude, longitude;
        double offsetMetres; // how far the text lies when read on WGS 84, at least
    };
    const Case cases[] = {
        {"North American 1927---MEAN FOR CONUS", 40.0, -100.0, 20},
        {"Tokyo---Japan", 35.6586, 139.7454, 300},
        {"European 1950---MEAN FOR Austria; Belgium; Denmark; Finland; France; W Germany; Gibraltar; "
         "Greece; Italy; Luxembourg; Netherlands; Norway; Portugal; Spain; Sweden; Switzerland",
         47.5, 8.5, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datum);
        UserDefaults::setString(c.datum, SettingsKey::selectedDatum);
        const auto utm = ConvertCoordinates::convertLat(c.latitude, c.longitude, 4);
        const auto mgrs = ConvertCoordinates::convertLat(c.latitude, c.longitude, 3);
        ASSERT_TRUE(utm && mgrs);
        const auto fromUTM = TextDetector::detectCoordinate(*utm);
        const auto fromMGRS = TextDetector::detectCoordinate(*mgrs);
        ASSERT_TRUE(fromUTM && fromMGRS);
        EXPECT_LT(CoordinateDistance::getDistanceBetween(fromUTM->coordinate, {c.latitude, c.longitude}),
                  0.1);
        EXPECT_LT(CoordinateDistance::getDistanceBetween(fromMGRS->coordinate, {c.latitude, c.longitude}),
                  1.0);

        UserDefaults::setString(DatumManager::kWGS84Key, SettingsKey::selectedDatum);
        const auto onWGS84 = TextDetector::detectCoordinate(*utm);
        ASSERT_TRUE(onWGS84);
        EXPECT_GT(CoordinateDistance::getDistanceBetween(onWGS84->coordinate, {c.latitude, c.longitude}),
                  c.offsetMetres);
    }
}

// Every text the display writes, in each of the five formats (UTM both ways), on every datum,
// reads back to the position it was made from, within the text's precision: half a unit of
// the last digit (0.56 m in latitude for five decimals of a degree, 0.09 m for four decimals
// of a minute after the six-decimal rounding of the degrees, 0.15 m for hundredths of a second,
// 0.05 m for decimetres of UTM, 0.71 m for the metres of MGRS, and up to 0.15 m that the UTM
// series there and back differ by at the edge of a zone on the equator). Beyond that only what
// the datum shift there and back leaves by itself: the three-parameter shift and its reverse
// are first-order formulas, not exact inverses (centimetres in mid latitudes, 0.2 m for shifts
// of 800 m, metres within two degrees of a pole).
TEST_F(TextDetectorTest, EveryDisplayTextReadsBack) {
    struct Form {
        const char* name;
        int coordinateUnits;
        int utmType;
        double toleranceMetres;
    };
    const Form forms[] = {
        {"decimal", 0, 0, 0.85},
        {"degrees and minutes", 1, 0, 0.25},
        {"degrees, minutes and seconds", 2, 0, 0.30},
        {"MGRS", 3, 0, 0.90},
        {"UTM by hemisphere", 4, 0, 0.20},
        {"UTM by band", 4, 1, 0.20},
    };
    std::vector<GeoCoordinate> grid;
    for (double latitude = -88.5; latitude <= 88.5; latitude += 14.75) {
        for (double longitude = -179.5; longitude < 180; longitude += 31.3)
            grid.push_back({latitude, longitude});
    }
    // The equator, the prime meridian and the antimeridian, where letters and zones change.
    for (const GeoCoordinate edge :
         {GeoCoordinate{0, 0}, GeoCoordinate{0, 179.99999}, GeoCoordinate{-0.000001, -180},
          GeoCoordinate{1e-7, -1e-7}, GeoCoordinate{45, 0}, GeoCoordinate{-45, 180}})
        grid.push_back(edge);
    // The poles on the datum the positions are stored in. A three-parameter shift is a first-
    // order formula whose longitude term divides by cos φ: within a kilometre of a pole the way
    // there and back leaves tens of metres, whatever the text (DatumManagerTest keeps such
    // positions on the globe).
    const std::vector<GeoCoordinate> poles{{90, 0}, {-90, 0}, {89.9999, 100}, {-89.9999, -100}};
    int texts = 0;
    double worst[std::size(forms)] = {};
    for (const auto& datum : DatumManager::shared().datumAndRegions()) {
        UserDefaults::setString(datum, SettingsKey::selectedDatum);
        const auto parameters = *DatumManager::shared().datumParameters(datum);
        std::vector<GeoCoordinate> positions = grid;
        if (datum == DatumManager::kWGS84Key) positions.insert(positions.end(), poles.begin(), poles.end());
        for (std::size_t f = 0; f < std::size(forms); ++f) {
            const auto& form = forms[f];
            UserDefaults::setInt(form.utmType, SettingsKey::utmType);
            for (const auto& position : positions) {
                const double shiftResidual = CoordinateDistance::getDistanceBetween(
                    parameters.toWGS84(parameters.fromWGS84(position)), position);
                const auto text = ConvertCoordinates::convertLat(position.latitude, position.longitude,
                                                                 form.coordinateUnits);
                ASSERT_TRUE(text);
                const auto back = TextDetector::detectCoordinate(*text);
                ++texts;
                if (!back) {
                    ADD_FAILURE() << datum << ", " << form.name << ": \"" << *text << "\" is not read";
                    continue;
                }
                const double metres = CoordinateDistance::getDistanceBetween(back->coordinate, position);
                worst[f] = std::max(worst[f], metres - shiftResidual);
                EXPECT_LE(metres, form.toleranceMetres + shiftResidual)
                    << datum << ", " << form.name << ": " << *text << " from " << position.latitude << ", "
                    << position.longitude;
            }
        }
    }
    std::cout << "[ figures  ] " << texts
              << " display texts read back; largest distance beyond the datum shift's own (m):";
    for (std::size_t f = 0; f < std::size(forms); ++f)
        std::cout << " " << forms[f].name << " " << worst[f] << ";";
    std::cout << "\n";
}

// A geocoder that answers every address with one place and remembers what it was asked.
class OnePlaceGeocoder : public Geocoder {
  public:
    void geocodeAddressString(const std::string& address, Completion completion) override {
        asked.push_back(address);
        completion(results);
    }
    std::vector<std::string> asked;
    std::vector<GeoCoordinate> results;
};

TEST_F(TextDetectorTest, CallbackRules) {
    struct Call {
        std::optional<GeoCoordinate> location;
        std::optional<TextDetector::Error> error;
    };
    auto geocoder = std::make_shared<OnePlaceGeocoder>();
    const TextDetector detector(geocoder);
    std::vector<Call> calls;
    const auto record = [&](std::optional<GeoCoordinate> l, std::optional<TextDetector::Error> e) {
        calls.push_back({l, e});
    };

    detector.detectLocation(std::nullopt, record);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].error);
    EXPECT_EQ(calls[0].error->domain, "string is nil");
    EXPECT_EQ(calls[0].error->code, 0);
    EXPECT_FALSE(calls[0].location);

    detector.detectLocation(std::string("40.5, -74"), record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].location, (GeoCoordinate{40.5, -74}));
    EXPECT_TRUE(geocoder->asked.empty()) << "a coordinate never goes to the geocoder";

    // Nothing matches and the geocoder finds nothing: no callback at all.
    detector.detectLocation(std::string("12 Harbour Road"), record);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(geocoder->asked, std::vector<std::string>{"12 Harbour Road"});

    // The first of the geocoder's results wins.
    geocoder->results = {{51.5007, -0.1246}, {0, 0}};
    detector.detectLocation(std::string("Westminster, London"), record);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].location, (GeoCoordinate{51.5007, -0.1246}));

    // The default geocoder finds nothing.
    const TextDetector plain;
    int called = 0;
    plain.detectLocation(std::string("Westminster, London"), [&](auto, auto) { ++called; });
    EXPECT_EQ(called, 0);
}

// The fuzz target's body over its seed lines, and text built to hurt a backtracking matcher.
// The matcher runs in time linear in the text, so each of these is answered at once; the test
// has no clock, a slow matcher shows as a test that does not finish.
TEST_F(TextDetectorTest, SeedCorpusAndHostileText) {
    std::ifstream seeds(testing::testData("pasted-positions.txt"));
    int lines = 0;
    for (std::string line; std::getline(seeds, line); ++lines) {
        SCOPED_TRACE(line);
        testing::detectEveryWay(line);
    }
    EXPECT_GT(lines, 10);

    struct Case {
        const char* name;
        std::string text;
        bool found;
    };
    const auto repeated = [](std::string_view piece, int times) {
        std::string t;
        for (int i = 0; i < times; ++i)
            t += piece;
        return t;
    };
    const Case cases[] = {
        {"a position after a page of blanks", std::string(100000, ' ') + "40 42.768 N 74 0.360 W", true},
        // Each of these once kept a backtracking matcher busy for seconds to minutes: the
        // quantifiers of the degree-minute shapes compete for the same digits.
        {"24 digits, a blank, 4 digits and two marks", "111111111111111111111111 1111!!", false},
        {"32 digits, a blank, 4 digits and two marks", "11111111111111111111111111111111 1111!!", false},
        {"digits and marks", repeated("1!", 200) + "!!", false},
        {"blank-separated digits", repeated("1 ", 300) + "!", false},
        {"degree-minute pieces without an end", repeated("1° 1' ", 300) + "x!", false},
        {"a page of digits", std::string(200000, '7'), false},
        {"a page of spaced numbers", repeated("12.5 ", 50000), false},
        {"a page of degree signs", repeated("1°", 50000), false},
        {"broken UTF-8", std::string("40.5\xC3, -74"), false},
        {"embedded NUL", std::string("40.5,\0-74", 9), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextDetector::detectCoordinate(c.text).has_value(), c.found);
        testing::detectEveryWay(c.text);
    }
}

} // namespace
} // namespace velmora
