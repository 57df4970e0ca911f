#include "Velmora/geodesy/CoordinateFormatter.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

class CoordinateFormatterTest : public ::testing::Test {
  protected:
    ScopedSettings settings;
};

// A formatter holds what a text depends on from the moment it is made: settings changed later
// (as another command would change them) do not reach the texts it makes, which are the
// display's texts for the settings it was made with.
TEST_F(CoordinateFormatterTest, TextsAreResolvedOnceAndAreTheDisplayTexts) {
    struct Case {
        int coordinateUnits;
        const char* datum;
        int utmType;
    };
    const Case cases[] = {
        {0, "Tokyo---Japan", 0}, {1, "Tokyo---Japan", 0}, {2, "Pulkovo 1942---Russia", 0},
        {3, "Tokyo---Japan", 0}, {4, "Tokyo---Japan", 1}, {4, DatumManager::kWGS84Key, 0},
    };
    const GeoCoordinate positions[] = {{35.6586, 139.7454}, {-33.8688, 151.2093}, {0, 0}, {55.75, 37.62}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.coordinateUnits) + " " + c.datum);
        UserDefaults::setInt(c.coordinateUnits, SettingsKey::coordinateUnits);
        UserDefaults::setString(c.datum, SettingsKey::selectedDatum);
        UserDefaults::setInt(c.utmType, SettingsKey::utmType);
        const auto formatter = CoordinateFormatter::fromSettings();
        std::vector<std::string> texts;
        for (const auto& p : positions) {
            const auto text = formatter.text(p);
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, ConvertCoordinates::convertLat(p.latitude, p.longitude));
            texts.push_back(*text);
        }
        UserDefaults::setInt(c.coordinateUnits == 4 ? 3 : 4, SettingsKey::coordinateUnits);
        UserDefaults::setString("Geodetic Datum 1949---New Zealand", SettingsKey::selectedDatum);
        UserDefaults::setInt(1 - c.utmType, SettingsKey::utmType);
        for (std::size_t i = 0; i < std::size(positions); ++i)
            EXPECT_EQ(formatter.text(positions[i]), texts[i]);
    }
    EXPECT_FALSE(CoordinateFormatter::fromSettings(5).text({0, 0}));
}

} // namespace
} // namespace velmora
