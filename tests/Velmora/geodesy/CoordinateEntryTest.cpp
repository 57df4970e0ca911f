/*
 * Tests CoordinateEntry, which holds a position and shows it as editable text fields in one of
 * five formats chosen by index: 0 decimal, 1 degrees and minutes, 2 degrees, minutes and seconds,
 * 3 MGRS, 4 UTM. An edit is parsed and checked. An accepted edit stores the new position and
 * reports it through coordinatesChanged. A rejected one leaves the position, reports nothing and
 * may set invalidText. Hemisphere buttons negate a component, and typed degrees take the
 * hemisphere shown. The last test reads the fields under a selected datum and types them back.
 */
#include "Velmora/geodesy/CoordinateEntry.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Field = CoordinateEntry::Field;
// North and west of 0, so every format shows the hemisphere letters N and W, and signed edits end
// up negative in longitude.
constexpr GeoCoordinate kNewYork{40.7128, -74.0060};

class CoordinateEntryTest : public ::testing::Test {
  protected:
    // An entry screen on New York that records what it reports.
    CoordinateEntry open(int index) {
        // The callback is attached after the entry is built, so reported only holds what happens
        // after open returns. It captures the fixture, which outlives each entry in a test.
        CoordinateEntry entry(kNewYork, index);
        entry.coordinatesChanged = [this](GeoCoordinate c) { reported.push_back(c); };
        return entry;
    }
    ScopedSettings settings;
    // Shared by all cases of a TEST_F, which is why the loops clear it before each case.
    std::vector<GeoCoordinate> reported;
};

TEST_F(CoordinateEntryTest, FieldsOfEachFormat) {
    struct Case {
        int index;
        std::vector<std::pair<Field, std::string>> texts;
    };
    // Texts are unsigned and trimmed of trailing zeros: 0.7128 times 60 gives 42.768 minutes,
    // whose 0.768 times 60 gives 46.08 seconds. 0.006 degrees of longitude is 0.36 minutes, or 0
    // minutes and 21.6 seconds. MGRS keeps the leading zero of 07351.
    const Case cases[] = {
        {0, {{Field::decimalLatitude, "40.7128"}, {Field::decimalLongitude, "74.006"}}},
        {1,
         {{Field::latitudeDegrees, "40"},
          {Field::latitudeMinutes, "42.768"},
          {Field::longitudeDegrees, "74"},
          {Field::longitudeMinutes, "0.36"}}},
        {2,
         {{Field::latitudeDegrees, "40"},
          {Field::latitudeMinutes, "42"},
          {Field::latitudeSeconds, "46.08"},
          {Field::longitudeDegrees, "74"},
          {Field::longitudeMinutes, "0"},
          {Field::longitudeSeconds, "21.6"}}},
        {3,
         {{Field::mgrsZoneNumber, "18"},
          {Field::mgrsZoneLetters, "TWL"},
          {Field::mgrsEasting, "83959"},
          {Field::mgrsNorthing, "07351"}}},
        {4, {{Field::utmZone, "18 N"}, {Field::utmEasting, "583959"}, {Field::utmNorthing, "4507351"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto entry = open(c.index);
        std::vector<Field> fields;
        for (const auto& [field, text] : c.texts) {
            fields.push_back(field);
            EXPECT_EQ(entry.text(field), text);
        }
        // fields() must list exactly the fields of that format in this order, since the datum test
        // walks it to copy the texts.
        EXPECT_EQ(entry.fields(), fields);
        EXPECT_EQ(entry.latitudeHemisphere(), "N");
        EXPECT_EQ(entry.longitudeHemisphere(), "W");
    }
    // Changing the format refills from the stored position; a one-digit zone gets two digits.
    CoordinateEntry entry({-33.8688, 9.0}, 0);
    // Changing the format refills the fields from the stored position: longitude 9 falls in UTM
    // zone 32, since 9 / 6 + 31 is 32.5.
    entry.setCoordinateIndex(3);
    EXPECT_EQ(entry.text(Field::mgrsZoneNumber), "32");
    entry.setCoordinateIndex(4);
    // Zone type 1 shows the latitude band letter instead of the hemisphere letter, so -33.87 reads
    // band H.
    entry.setUTMZoneType(1);
    EXPECT_EQ(entry.text(Field::utmZone), "32 H");
    CoordinateEntry west({10, -170.5}, 3);
    EXPECT_EQ(west.text(Field::mgrsZoneNumber), "02");
}

TEST_F(CoordinateEntryTest, DegreeFieldEdits) {
    struct Case {
        const char* name;
        int index;
        Field field;
        const char* text;
        std::optional<GeoCoordinate> stored; // absent: rejected
        const char* message;
    };
    // Two cases show the checks at the pole: 90 whole degrees at index 1 is rejected because the
    // 42.768 minutes still in the field make 90.71 degrees, while a decimal 90 is the pole itself.
    // Emptying the degree field leaves only the minutes, 42.768 / 60.
    const Case cases[] = {
        {"decimal latitude keeps the hemisphere", 0, Field::decimalLatitude, "41.5",
         GeoCoordinate{41.5, -74.006}, ""},
        {"decimal longitude keeps the hemisphere", 0, Field::decimalLongitude, "73",
         GeoCoordinate{40.7128, -73}, ""},
        {"minutes below 60", 1, Field::latitudeMinutes, "59.5", GeoCoordinate{40 + 59.5 / 60, -74.006}, ""},
        {"minutes of 60", 1, Field::latitudeMinutes, "60", std::nullopt,
         "Invalid: value must be less than 60"},
        {"seconds of 60", 2, Field::longitudeSeconds, "60.0", std::nullopt,
         "Invalid: value must be less than 60"},
        {"seconds below 60", 2, Field::longitudeSeconds, "59.99",
         GeoCoordinate{40.7128, -(74 + 59.99 / 3600)}, ""},
        {"degrees beyond the pole", 1, Field::latitudeDegrees, "90", std::nullopt, "Invalid Coordinate"},
        {"exactly the pole", 0, Field::decimalLatitude, "90", GeoCoordinate{90, -74.006}, ""},
        {"longitude beyond 180", 0, Field::decimalLongitude, "180.5", std::nullopt, "Invalid Coordinate"},
        {"not a number", 0, Field::decimalLatitude, "4O.5", std::nullopt, "Invalid Coordinate"},
        {"an emptied field reads 0", 1, Field::latitudeDegrees, "", GeoCoordinate{42.768 / 60, -74.006}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        auto entry = open(c.index);
        entry.editField(c.field, c.text);
        EXPECT_EQ(entry.invalidText(), c.message);
        if (c.stored) {
            EXPECT_NEAR(entry.coordinate().latitude, c.stored->latitude, 1e-9);
            EXPECT_NEAR(entry.coordinate().longitude, c.stored->longitude, 1e-9);
            // Each accepted single edit must report exactly once.
            ASSERT_EQ(reported.size(), 1u);
        } else {
            EXPECT_EQ(entry.coordinate(), kNewYork) << "a rejected edit leaves the position alone";
            EXPECT_TRUE(reported.empty());
        }
    }
}

TEST_F(CoordinateEntryTest, HemisphereButtonsNegate) {
    // Each of the three steps below, two toggles and one edit, reports one position, giving the
    // count checked at the end.
    auto entry = open(0);
    entry.toggleLatitudeHemisphere();
    EXPECT_EQ(entry.coordinate(), (GeoCoordinate{-40.7128, -74.006}));
    EXPECT_EQ(entry.latitudeHemisphere(), "S");
    entry.editField(Field::decimalLatitude, "10");
    EXPECT_EQ(entry.coordinate().latitude, -10) << "typed degrees take the hemisphere shown";
    entry.toggleLongitudeHemisphere();
    EXPECT_EQ(entry.coordinate().longitude, 74.006);
    EXPECT_EQ(entry.longitudeHemisphere(), "E");
    EXPECT_EQ(reported.size(), 3u);
}

// The utmType setting is written before open, so each entry is built under that zone type. Type 0
// reads a trailing N or S as the hemisphere, and type 1 reads it as a band letter, so 18 S is
// south under 0 but north under 1.
TEST_F(CoordinateEntryTest, GridEdits) {
    struct Case {
        const char* name;
        int index;
        int zoneType;
        std::vector<std::pair<Field, const char*>> edits;
        std::optional<GeoCoordinate> stored; // absent: not stored
        const char* message;
    };
    // Incomplete grid text (a four-digit easting, no zone number, two letters) is neither stored
    // nor flagged, while a complete but wrong reference gives "Invalid Coordinate". An easting
    // 1000 m larger moves the longitude by about 1000 / 84380 = 0.0119 degrees, to -73.9942, and a
    // northing 1000 m larger moves the latitude to 40.7218.
    const Case cases[] = {
        {"MGRS reference", 3, 0, {{Field::mgrsEasting, "84959"}}, GeoCoordinate{40.7126, -73.9942}, ""},
        {"MGRS with a four-digit easting is not converted",
         3,
         0,
         {{Field::mgrsEasting, "8395"}},
         std::nullopt,
         ""},
        {"MGRS without a zone number", 3, 0, {{Field::mgrsZoneNumber, ""}}, std::nullopt, ""},
        {"MGRS letters of another band",
         3,
         0,
         {{Field::mgrsZoneLetters, "TWK"}},
         std::nullopt,
         "Invalid Coordinate"},
        {"MGRS letters must be three", 3, 0, {{Field::mgrsZoneLetters, "TW"}}, std::nullopt, ""},
        {"UTM north by hemisphere",
         4,
         0,
         {{Field::utmNorthing, "4508351"}},
         GeoCoordinate{40.7218, -74.006},
         ""},
        {"UTM zone text ending in S is south",
         4,
         0,
         {{Field::utmZone, "18 S"}},
         GeoCoordinate{-49.5806, -73.8385},
         ""},
        {"UTM band S is north",
         4,
         1,
         {{Field::utmZone, "18 S"}, {Field::utmEasting, "500000"}, {Field::utmNorthing, "3873043"}},
         GeoCoordinate{35.0, -75.0},
         ""},
        {"UTM band H is south", 4, 1, {{Field::utmZone, "18H"}}, GeoCoordinate{-49.5806, -73.8385}, ""},
        {"UTM easting outside the zone",
         4,
         0,
         {{Field::utmEasting, "900000"}},
         std::nullopt,
         "Invalid Coordinate"},
        // The same numbers in the next zone are a valid position 6 degrees east.
        {"UTM in the next zone", 4, 0, {{Field::utmZone, "19 N"}}, GeoCoordinate{40.7128, -68.0060}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        UserDefaults::setInt(c.zoneType, SettingsKey::utmType);
        auto entry = open(c.index);
        // Edits are applied in order, and an intermediate one may already store and report, so the
        // check below asks only that something was reported.
        for (const auto& [field, text] : c.edits)
            entry.editField(field, text);
        EXPECT_EQ(entry.invalidText(), c.message);
        if (c.stored) {
            // 0.01 degrees is loose enough for positions converted back from rounded grid metres.
            EXPECT_NEAR(entry.coordinate().latitude, c.stored->latitude, 0.01);
            EXPECT_NEAR(entry.coordinate().longitude, c.stored->longitude, 0.01);
            EXPECT_FALSE(reported.empty());
        } else {
            EXPECT_EQ(entry.coordinate(), kNewYork);
            EXPECT_TRUE(reported.empty());
        }
    }
}

// The fields show the selected datum; typing back what they show returns the WGS 84 position
// (to the precision of the fields and the round trip through the datum).
TEST_F(CoordinateEntryTest, TypedPositionsComeBackFromTheSelectedDatum) {
    // The selected datum changes what the fields show but not the WGS 84 position the entry stores
    // and reports.
    UserDefaults::setString("Tokyo---Japan", SettingsKey::selectedDatum);
    const GeoCoordinate tower{35.6586, 139.7454};
    for (const int index : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(index);
        CoordinateEntry entry(tower, index);
        const auto fields = entry.fields();
        // Start from another position in the same hemispheres, so the buttons match.
        CoordinateEntry retyped({1, 1}, index);
        // Every field is copied in the order fields() gives, so the result must hold after the
        // last edit of each format.
        for (const Field f : fields)
            retyped.editField(f, entry.text(f));
        EXPECT_EQ(retyped.invalidText(), "");
        // 2e-5 degrees is about 2.2 m, covering the fields' rounding and the trip through the
        // datum and back.
        EXPECT_NEAR(retyped.coordinate().latitude, tower.latitude, 2e-5);
        EXPECT_NEAR(retyped.coordinate().longitude, tower.longitude, 2e-5);
    }
}

} // namespace
} // namespace velmora
