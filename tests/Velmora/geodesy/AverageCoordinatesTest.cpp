/*
 * Tests AverageCoordinates: addFix takes the fixes with accuracy 5 and 100 and refuses a negative
 * accuracy, 150 and a NaN latitude. The average is the plain mean of the fixes taken, and its text
 * follows the coordinateUnits setting, which ScopedSettings confines to the test.
 */
#include "Velmora/geodesy/AverageCoordinates.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

TEST(AverageCoordinatesTest, AveragesGoodFixesOnly) {
    ScopedSettings settings;
    AverageCoordinates averaging;
    // Before any fix is taken, all three results are empty.
    EXPECT_FALSE(averaging.average());
    EXPECT_FALSE(averaging.averageText());
    EXPECT_FALSE(averaging.save());

    struct Fix {
        GeoCoordinate coordinate;
        double accuracy;
        bool used;
    };
    const Fix fixes[] = {
        {{10, 20}, 5, true},    {{50, 60}, -1, false}, // invalid accuracy
        {{50, 60}, 150, false},                        // too poor
        {{12, 20}, 100, true},  {{std::numeric_limits<double>::quiet_NaN(), 0}, 3, false},
    };
    for (const auto& f : fixes)
        EXPECT_EQ(averaging.addFix(f.coordinate, f.accuracy), f.used);
    EXPECT_EQ(averaging.path().size(), 2u);
    ASSERT_TRUE(averaging.average());
    // The mean of the two fixes taken is (10 + 12) / 2 = 11 for latitude and 20 for longitude.
    EXPECT_NEAR(averaging.average()->latitude, 11, 1e-9);
    EXPECT_NEAR(averaging.average()->longitude, 20, 1e-9);
    EXPECT_EQ(averaging.averageText(), "11.00000°N, 20.00000°E");
    UserDefaults::setInt(3, SettingsKey::coordinateUnits);
    // Setting 3 gives MGRS text: longitude 20 falls in zone floor((20 + 180) / 6) + 1 = 34.
    EXPECT_EQ(averaging.averageText()->substr(0, 3), "34P");
    EXPECT_EQ(averaging.save(), averaging.average());
}

} // namespace
} // namespace velmora
