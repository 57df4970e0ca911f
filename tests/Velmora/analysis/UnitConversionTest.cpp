/*
 * Checks how convertHeadingForDisplay formats a heading under the useMils setting. At 0 it shows
 * degrees to one decimal, so 359.96 rounds to 360.0; any other value gives whole mils. 45° gives
 * 800 mils, so a full turn is 6400 and 359.96° is about 6399.3, shown as 6399.
 */
#include "Velmora/analysis/UnitConversion.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(UnitConversion, HeadingInDegreesWithOneDecimalOrWholeMils) {
    ScopedSettings settings;
    struct Case {
        std::int64_t useMils;
        double degrees;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, 359.96, "360.0°"}, {0, 12.34, "12.3°"}, {1, 359.96, "6399 mils"},
        {1, 45, "800 mils"},   {2, 45, "800 mils"}, // any non-zero value selects mils
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.degrees << " useMils " << c.useMils);
        UserDefaults::setInt(c.useMils, SettingsKey::useMils);
        EXPECT_EQ(UnitConversion::convertHeadingForDisplay(c.degrees), c.expected);
    }
}

} // namespace
} // namespace velmora
