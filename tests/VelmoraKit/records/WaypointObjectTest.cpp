/*
 * Tests for the text summary a WaypointObject builds from the unit settings and a coordinate-text
 * provider, for how it picks a pin identifier, and for how WaypointObject and RouteObject
 * round-trip through the keyed archiver. The helpers build the inputs. labelledTexts makes each
 * provider output name the call that produced it, so an expected string shows which calls the
 * summary used. Tests that depend on settings write the unit values inside a ScopedSettings made
 * for that test or case.
 */
#include "VelmoraKit/records/WaypointObject.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/records/RecordFixtures.hpp"
#include "VelmoraKit/records/RouteObject.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing::at;
using testing::pictureBytes;

// Texts that show which provider call made them.
CoordinateTextProvider labelledTexts() {
    // Each closure truncates latitude to five characters and longitude to four. For example,
    // std::to_string(46.55) is "46.550000", which becomes "46.55", and 7.98 becomes "7.98", giving
    // "lat(46.55,7.98)".
    auto label = [](const char* what) {
        return [what](double latitude, double longitude) -> std::optional<std::string> {
            return std::string(what) + "(" + std::to_string(latitude).substr(0, 5) + "," +
                   std::to_string(longitude).substr(0, 4) + ")";
        };
    };
    // The order of the five providers matches the Lat, Long, Zone, Easting and Northing lines in
    // the expected strings below.
    return {label("lat"), label("long"), label("zone"), label("east"), label("north")};
}

LocationRecord position(double latitude, double longitude) {
    LocationRecord location;
    location.latitude = latitude;
    location.longitude = longitude;
    return location;
}

WaypointObject hut() {
    WaypointObject w;
    // The location carries 2100 m but the waypoint's own altitude is 100. The expected "Alt" lines
    // use 100, so the waypoint's own altitude takes precedence over its location's.
    w.location = LocationRecord{46.55, 7.98, 2100.0, 5.0, 3.0, -1.0, -1.0, at(0)};
    w.name = "Hut";
    w.notes = "Beds: 12";
    w.altitude = 100.0;
    return w;
}

// Coordinate units 0 to 2 give the Lat/Long lines, while 3 and 4 give Zone/Easting/Northing. Units
// 1 gives metres and units 0 and 2 give feet: 100 m / 0.3048 = 328.08, shown as "328.1 ft". The
// link always uses the location at six decimals.
TEST(WaypointObject, SmallTextFollowsTheCoordinateAndAltitudeUnits) {
    struct Case {
        int coordinateUnits;
        int units;
        const char* expected;
    };
    const char* link = "https://maps.google.com/?q=46.550000,7.980000";
    const std::string latLong = std::string("Name: Hut\nLat: lat(46.55,7.98)\nLong: long(46.55,7.98)\n");
    const std::string grid = std::string(
        "Name: Hut\nZone: zone(46.55,7.98)\nEasting: east(46.55,7.98)\nNorthing: north(46.55,7.98)\n");
    const std::string feet = latLong + "Alt: 328.1 ft\nNotes: Beds: 12\n\n" + link;
    const std::string metres = latLong + "Alt: 100.0 m\nNotes: Beds: 12\n\n" + link;
    const std::string gridFeet = grid + "Alt: 328.1 ft\nNotes: Beds: 12\n\n" + link;
    // The c_str pointers refer to the strings declared above, which outlive the loop.
    const Case cases[] = {
        {0, 0, feet.c_str()},   {1, 0, feet.c_str()},     {2, 0, feet.c_str()},
        {2, 1, metres.c_str()}, {3, 0, gridFeet.c_str()}, {4, 2, gridFeet.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "coordinateUnits " << c.coordinateUnits << ", units " << c.units);
        // A fresh ScopedSettings for each case keeps one case's unit values out of the next.
        ScopedSettings settings;
        UserDefaults::setInt(c.coordinateUnits, SettingsKey::coordinateUnits);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(hut().smallText(labelledTexts()), c.expected);
    }
}

// With an empty provider and no name, notes or altitude, each text part is empty and the altitude
// reads 0.0. The link still carries the negative coordinates with their sign.
TEST(WaypointObject, SmallTextOfABareWaypointHasEmptyPartsAndAnEncodedLink) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    WaypointObject bare;
    bare.location = position(-33.5, -70.25);
    EXPECT_EQ(bare.smallText({}), "Name: \nLat: \nLong: \nAlt: 0.0 m\nNotes: \n\n"
                                  "https://maps.google.com/?q=-33.500000,-70.250000");
    // Without an altitude of its own the waypoint's altitude is its location's.
    bare.location->altitude = 12.0;
    // Units is still 1 from above, so the text is in metres.
    EXPECT_EQ(bare.altitudeText(), "12.0 m");
}

// The waypoint's identifier wins when both are set. With neither set, the result is nullopt rather
// than an empty string.
TEST(WaypointObject, PinUniqueIDComesFromTheWaypointThenTheTrackPoint) {
    testing::StoreFixture store;
    auto waypoint = store.main().insertNewObject<Waypoint>();
    waypoint->setUniqueID(std::string("AAAAAAAA-0000-4000-8000-000000000001"));
    auto trackPoint = store.main().insertNewObject<TrackPoint>();
    trackPoint->setUniqueID(std::string("BBBBBBBB-0000-4000-8000-000000000002"));
    struct Case {
        const char* name;
        std::shared_ptr<Waypoint> waypoint;
        std::shared_ptr<TrackPoint> trackPoint;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"both", waypoint, trackPoint, "AAAAAAAA-0000-4000-8000-000000000001"},
        {"waypoint", waypoint, nullptr, "AAAAAAAA-0000-4000-8000-000000000001"},
        {"track point", nullptr, trackPoint, "BBBBBBBB-0000-4000-8000-000000000002"},
        {"neither", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaypointObject w;
        w.waypoint = c.waypoint;
        w.trackPoint = c.trackPoint;
        EXPECT_EQ(w.waypointPinUniqueID(), c.expected);
    }
}

// Every optional field is filled, so the archive's key list can be checked in full and in order.
TEST(WaypointObject, ArchivesItsKeysWithPlainBooleansAndReadsThemBack) {
    testing::StoreFixture store; // the object identifier is read back against the model
    auto stored = store.main().insertNewObject<Waypoint>();
    WaypointObject w = hut();
    w.thumbnail = pictureBytes(1);
    w.previousWaypoint = true;
    w.imageReference = "ref";
    w.address = "Alp 1";
    w.pinColor = Color{0.1, 0.2, 0.3, 1.0};
    w.type = "hut";
    // An empty favorite must come back as "", not as a missing value.
    w.favorite = "";
    w.mapImage = pictureBytes(2);
    w.iconImage = pictureBytes(3);
    w.imageName = "p.jpg";
    w.objectID = stored->objectID();

    auto bytes = KeyedArchiver::archivedDataWithRootObject(w);
    ASSERT_TRUE(bytes);
    // Decoding with anyClass yields the raw field list, so key order and how each value is stored
    // can be inspected.
    auto plain = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
    ASSERT_TRUE(plain);
    std::vector<std::string> keys;
    for (const auto& field : plain->ifObject()->fields) {
        keys.push_back(field.key);
        // Both flags must be stored inline as Bool values. isStartPin is never set, yet it is
        // still archived, with its default.
        if (field.key == "previousWaypoint" || field.key == "isStartPin") {
            SCOPED_TRACE(field.key);
            EXPECT_TRUE(field.inlineValue);
            EXPECT_EQ(field.value.kind(), ArchiveValue::Kind::Bool);
        }
    }
    // Altitude is absent from this list, which matches the in-memory-only check at the end.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"location", "name", "thumbnail", "previousWaypoint", "isStartPin",
                                        "notes", "imageReference", "objectID", "address", "pinColor", "type",
                                        "favorite", "mapImage", "iconImage", "imageName"}));

    // The typed decode resolves the object identifier against the store's model.
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<WaypointObject>(*bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(back->location, w.location);
    EXPECT_EQ(back->previousWaypoint, true);
    EXPECT_EQ(back->isStartPin, false);
    EXPECT_EQ(back->pinColor, w.pinColor);
    EXPECT_EQ(back->objectID, stored->objectID());
    EXPECT_EQ(back->favorite, "");
    EXPECT_EQ(back->thumbnail, w.thumbnail);
    // Altitude, date and uniqueID live in memory only.
    EXPECT_FALSE(back->altitude.has_value());
}

// The lists start unheld. The first read creates an empty list and keeps it, so later writes
// through the accessor persist.
TEST(RouteObject, ListsAreMadeEmptyOnFirstAccessAndComeBackAsLists) {
    RouteObject route;
    EXPECT_FALSE(route.holdsDistanceArray());
    EXPECT_TRUE(route.distanceArray().empty());
    EXPECT_TRUE(route.holdsDistanceArray());
    route.distanceArray().push_back(0.0);
    EXPECT_EQ(route.distanceArray().size(), 1u); // the list made on first access is kept

    RouteObject full;
    full.name = "Ridge";
    full.distance = 1500.0;
    full.coordinateArray() = {position(46.0, 7.0), position(46.01, 7.01)};
    full.distanceArray() = {0.0, 1500.0};
    full.targetSpeedType = 2;
    full.useTimeElapsed = false;
    full.createdFromTrack = true;
    // The track point is set only to show that trackpoint lists are not archived.
    full.trackpointArray().emplace_back().name = "memory only";
    auto bytes = KeyedArchiver::archivedDataWithRootObject(full);
    ASSERT_TRUE(bytes);
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<RouteObject>(*bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(back->name, "Ridge");
    EXPECT_EQ(back->coordinateArray(), full.coordinateArray());
    EXPECT_EQ(back->distanceArray(), full.distanceArray());
    EXPECT_EQ(back->targetSpeedType, 2);
    EXPECT_EQ(back->useTimeElapsed, false);
    EXPECT_EQ(back->createdFromTrack, true);
    EXPECT_TRUE(back->trackpointArray().empty());

    // A route archived without lists reads them as empty lists.
    RouteObject bare;
    bare.name = "no lists";
    auto bareBytes = KeyedArchiver::archivedDataWithRootObject(bare);
    ASSERT_TRUE(bareBytes);
    auto bareBack = KeyedUnarchiver::unarchivedObjectOfClass<RouteObject>(*bareBytes);
    ASSERT_TRUE(bareBack);
    // Decoding fills in all three lists even when none was archived.
    EXPECT_TRUE(bareBack->holdsCoordinateArray() && bareBack->holdsDistanceArray() &&
                bareBack->holdsTrackpointArray());
    EXPECT_TRUE(bareBack->coordinateArray().empty());
}

} // namespace
} // namespace velmora
