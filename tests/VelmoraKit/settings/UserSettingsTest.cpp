/*
 * Tests the rules UserSettings applies to setting values. problemWithValue returns a message only
 * for values a setting cannot take, and that message names the key. choiceName and defaultChoice
 * give the names of list-setting values and the first choice.
 */
#include "VelmoraKit/settings/UserSettings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {

TEST(UserSettings, ValuesTheSystemCannotUseAreNamed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        Value value;
        bool usable;
    };
    // Units take only the integers 0 to 2, and a fraction or a string is refused. The split
    // distance must be a positive finite number, while the radius may be 0 but not negative or
    // infinite.
    const Case cases[] = {
        {SettingsKey::units, Value(0), true},
        {SettingsKey::units, Value(2), true},
        {SettingsKey::units, Value(3), false},
        {SettingsKey::units, Value(-1), false},
        {SettingsKey::units, Value(1.5), false},
        {SettingsKey::units, Value("metric"), false},
        {SettingsKey::coordinateUnits, Value(4), true},
        {SettingsKey::coordinateUnits, Value(5), false},
        {SettingsKey::compassHeading, Value(2), false},
        {SettingsKey::trackSplitDistance, Value(1609.344), true},
        {SettingsKey::trackSplitDistance, Value(0), false},
        {SettingsKey::trackSplitDistance, Value(-5000), false},
        {SettingsKey::trackSplitDistance, Value(nan), false},
        {SettingsKey::trackFilterRadius, Value(0), true},
        {SettingsKey::trackFilterRadius, Value(-1.0), false},
        {SettingsKey::trackFilterRadius, Value(std::numeric_limits<double>::infinity()), false},
        {SettingsKey::mapType, Value(12345), true}, // no rule: any value
    };
    for (const auto& c : cases) {
        // doubleValue puts a number into the trace even for values that are not numbers.
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value.doubleValue());
        const auto problem = UserSettings::problemWithValue(c.key, c.value);
        EXPECT_EQ(!problem.has_value(), c.usable);
        if (problem) {
            // Every refusal message contains the setting's key, so a user can tell which setting
            // was refused.
            EXPECT_NE(problem->find(c.key), std::string::npos);
        }
    }
}

// A list setting without a value reads as its first choice; the names are those `set` offers.
TEST(UserSettings, ListSettingsNameTheirValuesAndDefaults) {
    struct Case {
        const char* key;
        Value value;
        std::optional<std::string> name;
    };
    // A value outside a setting's list has no name, and a setting with no list, such as mapType,
    // names no value at all.
    const Case cases[] = {
        {SettingsKey::units, Value(0), "imperial"},   {SettingsKey::units, Value(2), "nautical"},
        {SettingsKey::units, Value(3), std::nullopt}, {SettingsKey::coordinateUnits, Value(3), "MGRS"},
        {SettingsKey::speed, Value(1), "pace"},       {SettingsKey::speed, Value(3), std::nullopt},
        {SettingsKey::useMils, Value(1), "mils"},     {SettingsKey::mapType, Value(0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(UserSettings::choiceName(c.key, c.value), c.name);
    }
    const auto units = UserSettings::defaultChoice(SettingsKey::units);
    ASSERT_TRUE(units);
    EXPECT_EQ(units->value, 0);
    EXPECT_EQ(units->name, "imperial");
    // Numeric settings such as the radius have no list, so they have no default choice.
    EXPECT_FALSE(UserSettings::defaultChoice(SettingsKey::trackFilterRadius));
    // The refusal lists the choices by number and name.
    EXPECT_EQ(UserSettings::problemWithValue(SettingsKey::units, Value(3)),
              "units is 0 (imperial), 1 (metric) or 2 (nautical)");
}

} // namespace velmora
