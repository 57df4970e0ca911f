/*
 * Tests DistanceBearingModel, which shows the distance and bearing from one position to another in
 * the unit system and angle unit taken from settings. It lets the user switch units or edit either
 * field, and it reports the moved target through a callback on save. Each test holds a
 * ScopedSettings, and settings are written before each model is made.
 */
#include "Velmora/geodesy/DistanceBearingModel.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

constexpr GeoCoordinate kHere{0, 0};
constexpr GeoCoordinate kThere{0, 1}; // a degree east: 111 319.5 m on the sphere

class DistanceBearingModelTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

TEST_F(DistanceBearingModelTest, FieldsOnOpening) {
    struct Case {
        const char* name;
        int units;
        bool base;
        int angleUnits;
        const char *distance, *distanceLabel, *bearing, *angleLabel;
    };
    // Unit systems 0, 1 and 2 show miles, kilometres or metres, and feet for the nautical base
    // unit. The unknown system 5 leaves both distance texts empty, while the bearing still shows.
    const Case cases[] = {
        {"metric long unit", 1, false, 0, "111.3", "km", "90", "°"},
        {"metric base unit", 1, true, 0, "111319.5", "m", "90", "°"},
        {"imperial in mils", 0, false, 1, "69.2", "mi", "1600", "mils"},
        {"nautical base unit", 2, true, 0, "365221.4", "ft", "90", "°"},
        {"unknown unit system", 5, false, 0, "", "", "90", "°"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::setInt(c.units, SettingsKey::units);
        // The base-unit choice is stored under a key built from the unit system number, e.g. 2
        // gives "2distanceBaseUnits".
        UserDefaults::setBool(c.base, DistanceBearingModel::baseUnitsKey(c.units));
        UserDefaults::setInt(c.angleUnits, SettingsKey::angleUnits);
        const DistanceBearingModel model(kThere, kHere);
        EXPECT_EQ(model.distanceText(), c.distance);
        EXPECT_EQ(model.distanceUnitLabel(), c.distanceLabel);
        EXPECT_EQ(model.bearingText(), c.bearing);
        EXPECT_EQ(model.angleUnitLabel(), c.angleLabel);
    }
    EXPECT_EQ(DistanceBearingModel::baseUnitsKey(2), "2distanceBaseUnits");
}

TEST_F(DistanceBearingModelTest, UnitButtonsConvertTheFields) {
    UserDefaults::setInt(1, SettingsKey::units);
    DistanceBearingModel model(kThere, kHere);
    model.toggleDistanceUnit();
    // The toggle converts the rounded 111.3 shown in the field, not the exact 111319.5 m, so the
    // result is 111300.0.
    EXPECT_EQ(model.distanceText(), "111300.0") << "the field's 111.3 km, now in metres";
    EXPECT_TRUE(UserDefaults::checkDefaults("1distanceBaseUnits")) << "the base-unit choice is saved";
    model.toggleDistanceUnit();
    EXPECT_EQ(model.distanceText(), "111.3");
    EXPECT_FALSE(UserDefaults::checkDefaults("1distanceBaseUnits"));
    model.toggleAngleUnit();
    // A right angle is a quarter of a 6400-mil circle: 90/360 × 6400 = 1600.
    EXPECT_EQ(model.bearingText(), "1600");
    EXPECT_EQ(model.angleUnitLabel(), "mils");
    // Only the distance base-unit choice is saved, so the stored angle unit stays 0 after the
    // toggle.
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::angleUnits), 0) << "the angle unit is not saved";
}

TEST_F(DistanceBearingModelTest, EditsMoveTheTarget) {
    struct Case {
        const char* name;
        const char* distance;
        const char* bearing;
        std::optional<GeoCoordinate> target; // absent: unchanged
    };
    // Targets are computed with distances in metres, so "10" km becomes 10000. A bearing of 400 is
    // expected to give the same target as 0.
    const Case cases[] = {
        {"ten kilometres east", "10", "90", CoordinateDistance::destination(kHere, 90, 10000)},
        {"ten kilometres north", "10", "0", CoordinateDistance::destination(kHere, 0, 10000)},
        {"a bearing beyond 360 reads as 0", "10", "400", CoordinateDistance::destination(kHere, 0, 10000)},
        {"a trailing point is still being typed", "10.", "90", std::nullopt},
    };
    UserDefaults::setInt(1, SettingsKey::units);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DistanceBearingModel model(kThere, kHere);
        model.editBearing(c.bearing);
        model.editDistance(c.distance);
        // An absent target means the edit left the field's value in force: 111.3 km east of kHere,
        // not kThere itself.
        const GeoCoordinate expected = c.target.value_or(CoordinateDistance::destination(kHere, 90, 111300));
        EXPECT_NEAR(model.target().latitude, expected.latitude, 1e-9);
        EXPECT_NEAR(model.target().longitude, expected.longitude, 1e-9);
    }
    DistanceBearingModel model(kThere, kHere);
    std::optional<GeoCoordinate> saved;
    model.distanceBearingViewControllerDidUpdateCoordinate = [&](GeoCoordinate c) { saved = c; };
    model.editDistance("1");
    model.save();
    ASSERT_TRUE(saved);
    // One kilometre east along the equator is 1000 / 111319.49 degrees of longitude.
    EXPECT_NEAR(saved->longitude, 1000 / 111319.49, 1e-6);
}

} // namespace
} // namespace velmora
