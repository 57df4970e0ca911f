#include "Velmora/geodesy/TextDetector.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/TextDetectorFuzzTarget.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <optional>
#include <string>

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
        {"95, 200", 0, Shape::decimalDegrees, 95, 200, 1e-12}, // no range check
        {"40° 42.768' N, 74° 0.360' W", 0, Shape::degreesDecimalMinutes, 40.7128, -74.006, 1e-9},
        {"40 42.768 n 74 0.360 w", 0, Shape::degreesDecimalMinutes, 40.7128, -74.006, 1e-9},
        {"33°52.128'S 151°12.558'E", 0, Shape::degreesDecimalMinutes, -33.8688, 151.2093, 1e-9},
        {"33° 52′ 7.68″ S, 151° 12′ 33.48″ E", 0, Shape::degreesMinutesSeconds, -33.8688, 151.2093, 1e-9},
        {"40 42 46.08 N 74 0 21.60 W", 0, Shape::degreesMinutesSeconds, 40.7128, -74.006, 1e-9},
        {"18T WL 83959 07351", 0, Shape::mgrs, 40.7128, -74.006, 1e-5},
        {"18TWL8395907351", 0, Shape::mgrs, 40.7128, -74.006, 1e-5},
        {"18 twl 83959 07351", 0, Shape::mgrs, 40.7128, -74.006, 1e-5},
        {"18 N 583959.4 4507351.0", 0, Shape::utm, 40.7128, -74.006, 1e-6},
        {"56 S 334368.6 6250948.3", 0, Shape::utm, -33.8688, 151.2093, 1e-6},
        {"56 H 334368.6 6250948.3", 1, Shape::utm, -33.8688, 151.2093, 1e-6},
        // In band mode S is the band from 32 to 40 N, so the northern hemisphere.
        {"18 S 500000 3873043", 1, Shape::utm, 35.0, -75.0, 1e-4},
        {"18 S 500000 3873043", 0, Shape::utm, -55.0, -75.0, 0.3},
        // The display form of seconds ('' twice) is not one of the shapes.
        {"33° 52' 7.68'' S, 151° 12' 33.48'' E", 0, std::nullopt, 0, 0, 0},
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

// The fuzz target's body over its seed lines, and text built to hurt a backtracking matcher:
// a pasted page of digits once ran the matcher out of stack.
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
    const Case cases[] = {
        {"the longest coordinate text is still read",
         std::string(TextDetector::kLongestCoordinateText - 22, ' ') + "40 42.768 N 74 0.360 W", true},
        {"one character more is not",
         std::string(TextDetector::kLongestCoordinateText - 21, ' ') + "40 42.768 N 74 0.360 W", false},
        {"a page of digits", std::string(200000, '7'), false},
        {"a page of spaced numbers",
         [] {
             std::string t;
             for (int i = 0; i < 50000; ++i)
                 t += "12.5 ";
             return t;
         }(),
         false},
        {"a page of degree signs",
         [] {
             std::string t;
             for (int i = 0; i < 50000; ++i)
                 t += "1°";
             return t;
         }(),
         false},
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
