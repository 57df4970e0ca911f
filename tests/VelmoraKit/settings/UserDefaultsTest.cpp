/*
 * Tests the settings layer through UserDefaults and UserDefaultsHelper, each test starting from
 * the stores that a ScopedSettings sets up. updateUserDefaults runs the upgrade steps whose
 * markers are unset and then sets those markers, so tests pick one step by marking all the others
 * done first. Other tests cover typed reads of mistyped values, copying of cloud changes into the
 * local store, and cloud-first reads and writes. The last two cover the termination hook and
 * reopening the store from disk, where an unreadable file is moved aside.
 */
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using K = std::string;

// Marks every upgrade step as done except the named one, as a store from an older version that
// has run all earlier steps looks.
void markAllStepsDoneExcept(const char* pending) {
    // The marker and the pending name are compared as string_views because comparing the two const
    // char* values would compare addresses, not text.
    for (const char* marker : SettingsKey::upgradeMarkers)
        if (std::string_view(marker) != pending) UserDefaults::setBool(true, marker);
}

TEST(SettingsUpgrade, AFreshStoreGetsEveryFirstValueAndEveryMarker) {
    ScopedSettings settings;
    // On an empty store every step is pending, so this single run writes all first values and sets
    // every marker.
    UserDefaults::updateUserDefaults();

    // Doubles and integers are checked separately: the radius and alert time come back as doubles,
    // the split distance as an integer.
    EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::trackFilterRadius), Value(10.0));
    EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::trackSplitDistance), Value(5000));
    EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::waypointAlertTime), Value(300.0));
    const std::vector<std::pair<const char*, std::int64_t>> integers = {
        {SettingsKey::colorTheme, 1},
        {SettingsKey::trackSortIndex, 1},
        {SettingsKey::waypointPinTitleTextSize, 2},
        {SettingsKey::saveWaypointsWithTrack, 1},
        {SettingsKey::trackMapColor, 1},
        {SettingsKey::defaultTrackName, 0},
        {SettingsKey::showTrackPins, 1},
        {SettingsKey::snapToRoads, 1},
        {SettingsKey::appleStreetMapsTheme, 0},
        {SettingsKey::autoExportService, 0},
    };
    for (const auto& [key, expected] : integers) {
        SCOPED_TRACE(key);
        EXPECT_EQ(UserDefaults::checkIntDefaults(key), expected);
    }
    for (const char* marker : SettingsKey::upgradeMarkers) {
        SCOPED_TRACE(marker);
        EXPECT_TRUE(UserDefaults::checkDefaults(marker));
    }
    // The callout buttons default is a dictionary of dictionaries, one per button, each with its
    // key, position and date.
    const auto buttons = UserDefaults::checkObjectDefaults(SettingsKey::waypointMapCalloutButtons);
    ASSERT_TRUE(buttons && buttons->ifDictionary());
    EXPECT_EQ((*buttons)["navigate"]["key"], Value("navigate"));
    EXPECT_EQ((*buttons)["directions"]["position"], Value(2));
    EXPECT_EQ((*buttons)["remove"]["date"], Value(0));
    const auto color = UserDefaults::checkObjectDefaults(SettingsKey::defaultTrackColor);
    ASSERT_TRUE(color.has_value());
    // The default track colour is stored as data, not as a number or a string.
    EXPECT_NE(color->ifData(), nullptr);
}

TEST(SettingsUpgrade, StepsCarryOlderValuesForward) {
    struct Case {
        const char* what;
        const char* pendingMarker;
        std::vector<std::pair<K, Value>> before;
        std::vector<std::pair<K, Value>> after; // null: must be absent
    };
    // In these cases a radius below 10 is raised to 10, while 10 and 25 stay as they are. Export
    // type 3 sets both the service and the format to 2; type 1 sets the service to 2 and keeps a
    // stored format of 4. Type 0 writes neither key.
    const std::vector<Case> cases = {
        {"radius 5 rises to 10",
         SettingsKey::defaultsFor4_2_8,
         {{"trackFilterRadius", Value(5.0)}},
         {{"trackFilterRadius", Value(10.0)}}},
        {"radius 25 stays",
         SettingsKey::defaultsFor4_2_8,
         {{"trackFilterRadius", Value(25.0)}},
         {{"trackFilterRadius", Value(25.0)}}},
        {"radius 10 stays",
         SettingsKey::defaultsFor4_2_8,
         {{"trackFilterRadius", Value(10)}},
         {{"trackFilterRadius", Value(10)}}},
        {"track name 5 becomes 6",
         SettingsKey::defaultsFor3_6_7,
         {{"defaultTrackName", Value(5)}},
         {{"defaultTrackName", Value(6)}}},
        {"track name 4 stays",
         SettingsKey::defaultsFor3_6_7,
         {{"defaultTrackName", Value(4)}},
         {{"defaultTrackName", Value(4)}}},
        {"export type 3",
         SettingsKey::defaultsFor4_3_5,
         {{"autoDropboxExportType", Value(3)}},
         {{"autoExportService", Value(2)}, {"autoExportFormat", Value(2)}}},
        {"export type 1 keeps the format",
         SettingsKey::defaultsFor4_3_5,
         {{"autoDropboxExportType", Value(1)}, {"autoExportFormat", Value(4)}},
         {{"autoExportService", Value(2)}, {"autoExportFormat", Value(4)}}},
        {"export type 0 changes nothing",
         SettingsKey::defaultsFor4_3_5,
         {{"autoDropboxExportType", Value(0)}},
         {{"autoExportService", Value()}, {"autoExportFormat", Value()}}},
        {"a colour theme keeps its choice",
         SettingsKey::defaultsFor3_5_6,
         {{"colorTheme", Value(3)}},
         {{"colorTheme", Value(3)}}},
        {"the system theme picks theme 2",
         SettingsKey::defaultsFor4_2_6,
         {{"useSystemTheme", Value(1)}},
         {{"appleStreetMapsTheme", Value(2)}}},
        {"a shown track colour keeps the map colour",
         SettingsKey::defaultsFor3_2_8,
         {{"showTrackColor", Value(1)}},
         {{"trackMapColor", Value()}, {"showTrackWaypointsOnMap", Value(1)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedSettings settings;
        // Every other marker is set first, so the run below performs only the step under test and
        // no other step can write the checked keys.
        markAllStepsDoneExcept(c.pendingMarker);
        for (const auto& [key, value] : c.before)
            UserDefaults::setObject(value, key);
        UserDefaults::updateUserDefaults();
        for (const auto& [key, value] : c.after) {
            SCOPED_TRACE(key);
            // value_or(Value()) lets an absent key compare equal to the null Value that the case
            // uses to mean "must be absent".
            EXPECT_EQ(UserDefaults::checkObjectDefaults(key).value_or(Value()), value);
        }
        // The step sets its own marker when it runs, which keeps it from running again.
        EXPECT_TRUE(UserDefaults::checkDefaults(c.pendingMarker));
    }
}

TEST(SettingsUpgrade, ASecondRunChangesNothing) {
    ScopedSettings settings;
    UserDefaults::updateUserDefaults();
    UserDefaults::setInt(0, SettingsKey::colorTheme); // a user's later choice must survive restarts
    // A radius of 3.0 is below 10, so the radius step would raise it if it ran again; the markers
    // set by the first run must keep it from running.
    UserDefaults::setObject(Value(3.0), SettingsKey::trackFilterRadius);
    // The whole local dictionary is compared, so any key that the second run writes, even with an
    // equal value, would show up as a difference.
    const auto before = settings.stores().local->dictionaryRepresentation();
    UserDefaults::updateUserDefaults();
    EXPECT_EQ(settings.stores().local->dictionaryRepresentation(), before);
}

TEST(SettingsReading, UnexpectedTypesReadAsZeroOrAbsent) {
    ScopedSettings settings;
    UserDefaults::setInt(7, SettingsKey::sounds);
    UserDefaults::setString("metric", SettingsKey::units);
    UserDefaults::setObject(Value(2.9), SettingsKey::speed);
    UserDefaults::setObject(Value(Value::Array{Value(1)}), SettingsKey::mapTitle);
    // An integer 7 reads as true through the boolean accessor.
    EXPECT_TRUE(UserDefaults::checkDefaults(SettingsKey::sounds));
    // A string reads as 0 through the integer accessor and as false through the boolean one.
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::units), 0);
    EXPECT_FALSE(UserDefaults::checkDefaults(SettingsKey::units));
    // The double 2.9 reads as the integer 2, so the fraction is truncated, not rounded.
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::speed), 2);
    EXPECT_FALSE(UserDefaults::checkStringDefaults(SettingsKey::mapTitle).has_value());
    // Reads of a key that was never set give no string and the integer 0.
    EXPECT_FALSE(UserDefaults::checkStringDefaults(SettingsKey::useMils).has_value());
    EXPECT_EQ(UserDefaults::checkIntDefaults(SettingsKey::useMils), 0);
    UserDefaults::setBool(true, SettingsKey::keepTracks);
    // A boolean is stored as the integer 1, so an object read sees an integer.
    EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::keepTracks), Value(1)); // stored as an integer
}

TEST(SettingsMirroring, OnlyServerChangesAndInitialSyncCopyValues) {
    // Each reason starts from a new ScopedSettings, so values copied under one reason cannot leak
    // into the checks for the next.
    for (std::int64_t reason : {0, 1, 2, 3}) {
        SCOPED_TRACE(reason);
        ScopedSettings settings;
        KeyValueStore& cloud = settings.stores().cloud->values();
        cloud.setDouble(SettingsKey::units, 2.7);
        cloud.setObject(SettingsKey::showTrackPins, Value("pins"));
        cloud.setInteger(SettingsKey::sounds, 5);
        cloud.setInteger(SettingsKey::mapType, 3);
        bool mapRefreshed = false;
        UserDefaults::cloudStoreDidChangeExternally(
            reason,
            {SettingsKey::units, SettingsKey::showTrackPins, SettingsKey::sounds, SettingsKey::mapType},
            [&] { mapRefreshed = true; });
        // Only reasons 0 and 1 copy values into the local store; 2 and 3 leave it untouched.
        const bool copies = reason <= 1;
        // Integers truncate; "showTrackPins" is in the object set before the boolean set.
        EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::units).value_or(Value()),
                  copies ? Value(2) : Value());
        EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::showTrackPins).value_or(Value()),
                  copies ? Value("pins") : Value());
        // The integer 5 arrives as 1 because this key is copied as a boolean.
        EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::sounds).value_or(Value()),
                  copies ? Value(1) : Value());
        // "mapType" is in none of the sets: never copied, but the map still refreshes.
        EXPECT_FALSE(UserDefaults::checkObjectDefaults(SettingsKey::mapType).has_value());
        // The refresh callback runs for exactly the reasons that copy.
        EXPECT_EQ(mapRefreshed, copies);
    }
}

TEST(SettingsMirroring, TheHelperPrefersTheCloudOnlyWhenItSynchronises) {
    ScopedSettings settings;
    UserDefaultsHelper helper;
    settings.stores().cloud->values().setString(SettingsKey::defaultGroup, "cloud group");
    UserDefaults::setString("local group", SettingsKey::defaultGroup);
    // While the cloud store is available, a helper read prefers the cloud value, and so does
    // checkObjectDefaultsWithiCloud, even though a local value exists.
    EXPECT_EQ(helper.stringForKey(SettingsKey::defaultGroup), "cloud group");
    EXPECT_EQ(UserDefaults::checkObjectDefaultsWithiCloud(SettingsKey::defaultGroup), Value("cloud group"));

    settings.stores().cloud->setAvailable(false);
    // Once the cloud is unavailable, both reads fall back to the local value.
    EXPECT_EQ(helper.stringForKey(SettingsKey::defaultGroup), "local group");
    EXPECT_EQ(UserDefaults::checkObjectDefaultsWithiCloud(SettingsKey::defaultGroup), Value("local group"));
    helper.setString("offline", SettingsKey::defaultGroup);
    EXPECT_EQ(UserDefaults::checkStringDefaults(SettingsKey::defaultGroup), "offline");
    // A helper write made while the cloud is unavailable reaches only the local store, so the
    // cloud keeps its older value.
    EXPECT_EQ(settings.stores().cloud->values().stringForKey(SettingsKey::defaultGroup), "cloud group");

    settings.stores().cloud->setAvailable(true);
    helper.setObject(Value(4), SettingsKey::display1);
    // With the cloud available again, a helper write lands in both the cloud and the local store.
    EXPECT_EQ(settings.stores().cloud->values().objectForKey(SettingsKey::display1), Value(4));
    EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::display1), Value(4));
}

TEST(SettingsLifecycle, TerminationTurnsARecordingStateOfOneIntoTwo) {
    // Only a trackState of 1 is rewritten, to 2; the states 0, 2 and 3 come through termination
    // unchanged.
    for (auto [before, after] : std::vector<std::pair<int, int>>{{1, 2}, {0, 0}, {2, 2}, {3, 3}}) {
        SCOPED_TRACE(before);
        ScopedSettings settings;
        UserDefaults::defaults()->setInteger(SettingsKey::trackState, before);
        UserDefaults::applicationWillTerminate();
        EXPECT_EQ(UserDefaults::defaults()->integerForKey(SettingsKey::trackState), after);
    }
}

TEST(SettingsPersistence, DomainsSurviveAReopenAndAnUnreadableFileIsMovedAside) {
    testing::TempHome home;
    {
        // Each ScopedSettings in its own block is destroyed before the next one opens the same
        // home, so the second opening reads what the first left on disk.
        ScopedSettings settings(SettingsStores::openInHome(home.home()));
        UserDefaults::updateUserDefaults();
        UserDefaults::setString("Trip", SettingsKey::mapTitle);
        UserDefaults::defaults()->setInteger(SettingsKey::trackState, 1);
    }
    {
        ScopedSettings settings(SettingsStores::openInHome(home.home()));
        // The upgraded radius survives the reopen, as do the title and the trackState.
        EXPECT_EQ(UserDefaults::checkObjectDefaults(SettingsKey::trackFilterRadius), Value(10.0));
        EXPECT_EQ(UserDefaults::checkStringDefaults(SettingsKey::mapTitle), "Trip");
        EXPECT_EQ(UserDefaults::defaults()->integerForKey(SettingsKey::trackState), 1);
    }
    const auto file = home.home().preferences() / "com.orvanit.velmora.plist";
    // Replaces the preferences file with bytes that cannot be read as settings.
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("bplist00 but truncated")));
    LogCapture log;
    // The log is captured before the stores are opened, so the message written while opening is
    // caught.
    ScopedSettings settings(SettingsStores::openInHome(home.home()));
    EXPECT_TRUE(log.contains("moved aside"));
    // The unreadable file's contents are not loaded, so the title written earlier is gone.
    EXPECT_FALSE(UserDefaults::checkStringDefaults(SettingsKey::mapTitle).has_value());
    int asideFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.home().preferences()))
        asideFiles +=
            entry.path().filename().string().starts_with("com.orvanit.velmora.plist.unreadable-") ? 1 : 0;
    // Exactly one moved-aside copy, named with the ".unreadable-" suffix, must exist after the
    // single failed opening.
    EXPECT_EQ(asideFiles, 1);
}

} // namespace
} // namespace velmora
