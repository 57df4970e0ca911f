/*
 * Checks that a waypoint's short share text follows the user's coordinate setting. Unit 0 writes
 * latitude and longitude with eight decimals. Unit 4 writes the UTM zone, easting and northing
 * instead. The name, the altitude in feet, the notes line and the map link with six decimals are
 * the same in both.
 */
#include "Velmora/interchange/WaypointShareText.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(WaypointShareText, UsesTheCoordinateTextsOfTheUsersFormat) {
    WaypointObject waypoint;
    waypoint.location = LocationRecord{};
    waypoint.location->latitude = 46.55;
    waypoint.location->longitude = 7.98;
    waypoint.name = "Hut";
    // The stored 100.0 shows as 328.1 ft in both expected texts.
    waypoint.altitude = 100.0;
    struct Case {
        int coordinateUnits;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Name: Hut\nLat: 46.55000000\nLong: 7.98000000\nAlt: 328.1 ft\nNotes: \n\n"
            "https://maps.google.com/?q=46.550000,7.980000"},
        {4, "Name: Hut\nZone: 32 N\nEasting: 421805.5\nNorthing: 5155664.5\nAlt: 328.1 ft\nNotes: \n\n"
            "https://maps.google.com/?q=46.550000,7.980000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coordinateUnits);
        // Each case sets its unit inside its own settings scope.
        ScopedSettings settings;
        UserDefaults::setInt(c.coordinateUnits, SettingsKey::coordinateUnits);
        EXPECT_EQ(WaypointShareText::smallText(waypoint), c.expected);
    }
}

} // namespace
} // namespace velmora
