/*
 * Keeps the process-wide settings domains behind a mutex and routes each typed read and write to
 * the local domain, the shared app-group domain or the cloud store. Each accessor fetches a fresh
 * copy of the installed handles, so a concurrent install changes what later calls see without
 * invalidating a call already running. Three constant key sets decide how syncronizeKey copies a
 * cloud value into the local domain, and cloudStoreDidChangeExternally drives it for each changed
 * key inside one batch. An ordered table of marker-guarded upgrade steps, run by
 * updateUserDefaults inside the local store's exclusive update, writes new defaults once per
 * installation.
 */
#include "VelmoraKit/settings/UserDefaults.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace velmora {

namespace {

// Guards only the swap and copy of the handles; it is not held while any store is read or written.
std::mutex gStoresMutex;
// A function-local static, so the slot is built on first use with in-memory stores and calls made
// before install touch no files; install and stores hold gStoresMutex around every access.
SettingsStores& storesSlot() {
    static SettingsStores stores = SettingsStores::inMemory();
    return stores;
}

// Builds an owning std::string for each store call from the caller's view.
std::string key(std::string_view k) { return std::string(k); }
// Each call takes the mutex once and returns a handle that keeps the current store alive until the
// caller drops it, even if install replaces it in the meantime.
std::shared_ptr<KeyValueStore> local() { return UserDefaults::stores().local; }
std::shared_ptr<CloudKeyValueStore> cloud() { return UserDefaults::stores().cloud; }

// Keys mirrored from the cloud store, by the type with which their value is copied.
constexpr std::array kIntegerMirrored = {
    SettingsKey::compassHeading, SettingsKey::compassHeadingSelection, SettingsKey::rateAppCount,
    SettingsKey::units,          SettingsKey::coordinateUnits,         SettingsKey::speed,
    SettingsKey::useMils,        SettingsKey::autoDropboxExportType,   SettingsKey::measureModeControl,
    SettingsKey::measureType,    SettingsKey::defaultTrackName,        SettingsKey::utmType,
    SettingsKey::trackWidthType, SettingsKey::mapCompassType,
};
// Copied as whole Values whatever their type, so dictionaries, dates and data blobs pass through
// unchanged.
constexpr std::array kObjectMirrored = {
    SettingsKey::defaultGroup,
    SettingsKey::display1,
    SettingsKey::display2,
    SettingsKey::display3,
    SettingsKey::display4,
    SettingsKey::dashboardDisplay1,
    SettingsKey::dashboardDisplay2,
    SettingsKey::dashboardDisplay3,
    SettingsKey::dashboardDisplay4,
    SettingsKey::dashboardDisplay5,
    SettingsKey::showTrackPins,
    SettingsKey::trackFilterDateType,
    SettingsKey::trackFilterStartDate,
    SettingsKey::trackFilterEndDate,
    SettingsKey::customMapArray,
    SettingsKey::customMapType,
    SettingsKey::customURLDict,
    SettingsKey::measureUnitsButton,
    SettingsKey::whatsNewVersion,
    SettingsKey::trackWidthScaled,
    SettingsKey::trackWidthFixed,
    SettingsKey::waypointAlertRadius,
    SettingsKey::defaultTrackColor,
    SettingsKey::defaultTrackFolderUniqueID,
};
// Copied through boolForKey, so any non-zero cloud number arrives locally as 1.
constexpr std::array kBooleanMirrored = {
    SettingsKey::didRateApp,
    SettingsKey::rotateMap,
    SettingsKey::autoPause,
    SettingsKey::showArrow,
    SettingsKey::sleepMode,
    SettingsKey::hideWaypointLines,
    SettingsKey::sounds,
    SettingsKey::mapViewStatsDisabled,
    SettingsKey::showUserLocationArrow,
    SettingsKey::displayCheckInAlerts,
    SettingsKey::showUserCoordinates,
    SettingsKey::keepWaypoints,
    SettingsKey::keepTracks,
    SettingsKey::didUpdateWaypointLines,
    SettingsKey::showPointsOfInterest,
    SettingsKey::showRoadNamesForCustomMaps,
    SettingsKey::displayCompassCalibration,
    SettingsKey::groundOverlayTransparency,
    SettingsKey::etaAbsolute,
    SettingsKey::disableExportStartStopPins,
    SettingsKey::fetchPicturesFromCameraRollWhileTracking,
    SettingsKey::showTraffic,
    SettingsKey::hideToolbar,
};

// Compares by characters, not pointer identity, so a key from any source matches a member spelled
// the same; the scan is linear over the set.
template <std::size_t N> bool holds(const std::array<const char*, N>& set, std::string_view k) {
    return std::any_of(set.begin(), set.end(), [k](const char* member) { return k == member; });
}

// Position and date take the same integer; for example, calloutButton("navigate", 1) yields key
// "navigate", position 1, date 1.
Value calloutButton(const char* name, int positionAndDate) {
    return Value(Value::Dictionary{
        {"key", Value(name)}, {"position", Value(positionAndDate)}, {"date", Value(positionAndDate)}});
}

// Writes 1 under each key in the given order through setBool, so every write lands in the local
// domain.
void setTrue(std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        UserDefaults::setBool(true, k);
}

// marker is the local boolean key that records the step as done; actions is a captureless lambda,
// which is why it converts to a plain function pointer.
struct UpgradeStep {
    const char* marker;
    void (*actions)();
};

// The steps run in this order; each runs once in the life of an installation.
const UpgradeStep kUpgradeSteps[] = {
    {SettingsKey::defaultsFor3_2_1,
     [] {
         setTrue({SettingsKey::dashboardViewVisible, SettingsKey::showWaypointToolbar,
                  SettingsKey::showTrackWaypoints, SettingsKey::waypointFolderNameSortAscending,
                  SettingsKey::trackFolderNameSortAscending});
         // Encodes opaque blue (red 0, green 0, blue 1, alpha 1) to bytes, which are stored as a
         // Data value.
         const auto blue = ColorToDataTransformer::transformedValue(Color{0.0, 0.0, 1.0, 1.0});
         UserDefaults::setObject(Value(Value::Data(blue.begin(), blue.end())),
                                 SettingsKey::defaultTrackColor);
     }},
    {SettingsKey::defaultsFor3_2_4, [] { setTrue({SettingsKey::trackStatsVisible}); }},
    {SettingsKey::defaultsFor3_2_8,
     [] {
         // trackMapColor becomes 1 only when showTrackColor is false or absent.
         if (!UserDefaults::checkDefaults(SettingsKey::showTrackColor))
             UserDefaults::setInt(1, SettingsKey::trackMapColor);
         setTrue({SettingsKey::showTrackWaypointsOnMap});
     }},
    {SettingsKey::defaultsFor3_2_9,
     [] {
         setTrue({SettingsKey::showTrackSpeedGraph, SettingsKey::showTrackAltitudeGraph,
                  SettingsKey::showTrackHeartRateGraph});
     }},
    {SettingsKey::defaultsFor3_3_0, [] { setTrue({SettingsKey::landscapeTableTouchViewVisible}); }},
    {SettingsKey::defaultsFor3_3_1,
     [] {
         setTrue({SettingsKey::showWaypointPinNames, SettingsKey::printMapShowTrackWaypoints,
                  SettingsKey::printMapShowTrackPins});
     }},
    {SettingsKey::defaultsFor3_3_2,
     [] {
         // Overwrites unconditionally, so any earlier defaultTrackName choice is reset to 0 once.
         UserDefaults::setInt(0, SettingsKey::defaultTrackName);
         setTrue({SettingsKey::saveWaypointsWithTrack});
     }},
    {SettingsKey::defaultsFor3_4_2,
     [] {
         setTrue({SettingsKey::exportWaypointsWithTrack, SettingsKey::showTrackPins});
     }},
    {SettingsKey::defaultsFor3_4_3, [] { setTrue({SettingsKey::showWaypointButtons}); }},
    {SettingsKey::defaultsFor3_4_5,
     [] { UserDefaults::setObject(Value(300.0), SettingsKey::waypointAlertTime); }},
    {SettingsKey::defaultsFor3_4_6,
     [] {
         // Each button's position and date are the same number: directions 2, navigate 1, remove
         // 0.
         UserDefaults::setObject(Value(Value::Dictionary{{"directions", calloutButton("directions", 2)},
                                                         {"navigate", calloutButton("navigate", 1)},
                                                         {"remove", calloutButton("remove", 0)}}),
                                 SettingsKey::waypointMapCalloutButtons);
     }},
    {SettingsKey::defaultsFor3_5_0, [] { setTrue({SettingsKey::showLocationAccuracy}); }},
    {SettingsKey::defaultsFor3_5_6,
     [] {
         // An absent colorTheme also reads as 0, so both an unset and an explicit 0 become 1.
         if (UserDefaults::checkIntDefaults(SettingsKey::colorTheme) == 0)
             UserDefaults::setInt(1, SettingsKey::colorTheme);
     }},
    {SettingsKey::defaultsFor3_5_8,
     [] {
         UserDefaults::setInt(1, SettingsKey::trackSortIndex);
         setTrue({SettingsKey::trackSortDateAscending});
     }},
    {SettingsKey::defaultsFor3_6_0, [] { setTrue({SettingsKey::addElevationToImportedFiles}); }},
    {SettingsKey::defaultsFor3_6_7,
     [] {
         // Only the value 5 moves to 6; every other value is kept.
         if (UserDefaults::checkIntDefaults(SettingsKey::defaultTrackName) == 5)
             UserDefaults::setInt(6, SettingsKey::defaultTrackName);
     }},
    {SettingsKey::defaultsFor3_7_0, [] { setTrue({SettingsKey::mapRotation}); }},
    {SettingsKey::defaultsFor3_7_5, [] { UserDefaults::setInt(2, SettingsKey::waypointPinTitleTextSize); }},
    {SettingsKey::defaultsFor3_9_5, [] { setTrue({SettingsKey::showDashboardOnOpen}); }},
    {SettingsKey::defaultsFor3_9_7,
     [] {
         setTrue({SettingsKey::trackLiveActivity, SettingsKey::waypointLiveActivity});
     }},
    {SettingsKey::defaultsFor4_1_0, [] { UserDefaults::setInt(5000, SettingsKey::trackSplitDistance); }},
    {SettingsKey::defaultsFor4_2_6,
     [] {
         if (UserDefaults::checkDefaults(SettingsKey::useSystemTheme))
             UserDefaults::setInt(2, SettingsKey::appleStreetMapsTheme);
     }},
    {SettingsKey::defaultsFor4_2_8,
     [] {
         // An absent radius reads as 0.0 and so also becomes 10; for example, 7.5 becomes 10 and
         // 12 stays 12.
         if (UserDefaults::checkDoubleDefaults(SettingsKey::trackFilterRadius) < 10.0)
             UserDefaults::setObject(Value(10.0), SettingsKey::trackFilterRadius);
     }},
    {SettingsKey::defaultsFor4_2_9, [] { UserDefaults::setInt(1, SettingsKey::saveWaypointsWithTrack); }},
    {SettingsKey::defaultsFor4_3_5,
     [] {
         // Worked cases: 0 or absent changes nothing; 1 sets the service to 2 and leaves the
         // format; 3 sets the service to 2 and the format to 2.
         const std::int64_t t = UserDefaults::checkIntDefaults(SettingsKey::autoDropboxExportType);
         if (t >= 1) {
             UserDefaults::setInt(2, SettingsKey::autoExportService);
             if (t != 1) UserDefaults::setInt(t - 1, SettingsKey::autoExportFormat);
         }
     }},
    {SettingsKey::defaultsFor4_5_3, [] { setTrue({SettingsKey::snapToRoads}); }},
};

} // namespace

// The cloud store wraps its own in-memory store, separate from local and shared, so the three
// domains stay independent.
SettingsStores SettingsStores::inMemory() {
    return SettingsStores{std::make_shared<KeyValueStore>(), std::make_shared<KeyValueStore>(),
                          std::make_shared<CloudKeyValueStore>(std::make_shared<KeyValueStore>())};
}

// Each domain is a separate file in the home's preferences folder; the shared domain's file name
// is built from kSharedDomainName.
SettingsStores SettingsStores::openInHome(const Home& home) {
    const auto folder = home.preferences();
    return SettingsStores{
        KeyValueStore::open(folder / "com.orvanit.velmora.plist"),
        KeyValueStore::open(folder / (std::string(UserDefaults::kSharedDomainName) + ".plist")),
        std::make_shared<CloudKeyValueStore>(
            KeyValueStore::open(folder / "com.orvanit.velmora.cloud-kvs.plist"))};
}

// Replaces the handles under the lock; the old stores are released only once no running call still
// holds a copy.
void UserDefaults::install(SettingsStores stores) {
    std::lock_guard lock(gStoresMutex);
    storesSlot() = std::move(stores);
}

// Returns the struct by value, so the caller's shared_ptrs keep these stores alive after the lock
// is released.
SettingsStores UserDefaults::stores() {
    std::lock_guard lock(gStoresMutex);
    return storesSlot();
}

// Each accessor calls local() anew and so uses whatever domains are installed at the moment of the
// call.
bool UserDefaults::checkDefaults(std::string_view k) { return local()->boolForKey(key(k)); }
// Stored as an integer, so checkIntDefaults on the same key reads 1 or 0.
void UserDefaults::setBool(bool value, std::string_view k) { local()->setInteger(key(k), value ? 1 : 0); }
std::int64_t UserDefaults::checkIntDefaults(std::string_view k) { return local()->integerForKey(key(k)); }
void UserDefaults::setInt(std::int64_t value, std::string_view k) { local()->setInteger(key(k), value); }
double UserDefaults::checkDoubleDefaults(std::string_view k) { return local()->doubleForKey(key(k)); }
void UserDefaults::setDouble(double value, std::string_view k) { local()->setDouble(key(k), value); }
std::optional<Value> UserDefaults::checkObjectDefaults(std::string_view k) {
    return local()->objectForKey(key(k));
}

std::optional<Value> UserDefaults::checkObjectDefaultsWithiCloud(std::string_view k) {
    // The cloud is consulted only when isAvailable is true; an available cloud without the key
    // still falls back to the local value.
    if (cloud()->isAvailable()) {
        if (auto value = cloud()->values().objectForKey(key(k))) return value;
    }
    return local()->objectForKey(key(k));
}

void UserDefaults::setObject(Value value, std::string_view k) {
    local()->setObject(key(k), std::move(value));
}
void UserDefaults::removeObject(std::string_view k) { local()->removeObject(key(k)); }
std::optional<std::string> UserDefaults::checkStringDefaults(std::string_view k) {
    return local()->stringForKey(key(k));
}
void UserDefaults::setString(std::string value, std::string_view k) {
    local()->setString(key(k), std::move(value));
}

UserDefaults::MirrorSet UserDefaults::mirrorSetForKey(std::string_view k) {
    // The sets are tested in this order and the first that holds the key decides.
    if (holds(kIntegerMirrored, k)) return MirrorSet::Integer;
    if (holds(kObjectMirrored, k)) return MirrorSet::Object;
    if (holds(kBooleanMirrored, k)) return MirrorSet::Boolean;
    return MirrorSet::None;
}

// Reads the cloud store's underlying values without calling synchronize first.
void UserDefaults::syncronizeKey(std::string_view k) {
    const KeyValueStore& from = cloud()->values();
    switch (mirrorSetForKey(k)) {
    case MirrorSet::Integer: {
        // Read as a double so that fractional cloud numbers parse too; the later cast truncates
        // toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
        const double number = from.doubleForKey(key(k));
        // 9.2e18 lies just under the int64 limit of about 9.22e18, so only values that fit are
        // cast; NaN, infinities and larger magnitudes store 0 instead of an out-of-range
        // conversion.
        setInt(std::isfinite(number) && std::fabs(number) < 9.2e18 ? static_cast<std::int64_t>(number) : 0,
               k);
        break;
    }
    case MirrorSet::Object:
        // A key removed from the cloud is removed here too, as copying "nothing" does.
        local()->setObject(key(k), from.objectForKey(key(k)).value_or(Value()));
        break;
    case MirrorSet::Boolean:
        // A non-zero cloud number becomes 1 and an absent one 0, so a removed boolean is stored as
        // false rather than removed.
        setBool(from.boolForKey(key(k)), k);
        break;
    case MirrorSet::None:
        break;
    }
}

// Goes through stores(), so the handle comes from the installation current at the time of the
// call.
std::shared_ptr<KeyValueStore> UserDefaults::defaults() { return stores().shared; }

void UserDefaults::updateUserDefaults() {
    // Another process starting at the same moment sees each step either done or not begun.
    local()->exclusiveUpdate([] {
        // Table order matters because later steps read values that earlier ones wrote; for
        // example, the check of defaultTrackName against 5 runs after the step that set it to 0.
        for (const auto& step : kUpgradeSteps) {
            if (checkDefaults(step.marker)) continue;
            // The marker is set before the actions run, so a step whose actions throw is not
            // retried at the next start.
            setBool(true, step.marker);
            step.actions();
            Log::debug("settings upgrade step {} done", step.marker);
        }
    });
}

void UserDefaults::applicationWillTerminate() {
    const auto group = defaults();
    // Only exactly 1 is changed; any other value, absent included, is left as it is.
    if (group->integerForKey(SettingsKey::trackState) == 1) group->setInteger(SettingsKey::trackState, 2);
}

void UserDefaults::cloudStoreDidChangeExternally(std::int64_t reason,
                                                 const std::vector<std::string>& changedKeys,
                                                 const std::function<void()>& mapTypeChanged) {
    // 0: server change, 1: initial sync. Quota violations (2) and account changes (3) carry no
    // values to take over.
    if (reason != 0 && reason != 1) return;
    const auto store = local();
    // The batch wraps the local store while the loop runs; keys are copied one by one in the order
    // given, and a duplicate key is simply copied again.
    KeyValueBatch batch(*store);
    bool mapType = false;
    for (const auto& k : changedKeys) {
        syncronizeKey(k);
        // mapType is in none of the mirrored sets, so syncronizeKey leaves it alone and its change
        // only triggers the callback.
        mapType = mapType || k == SettingsKey::mapType;
    }
    // The callback runs at most once, after every key has been copied, and only when it is
    // non-empty.
    if (mapType && mapTypeChanged) mapTypeChanged();
}

std::optional<Value> UserDefaultsHelper::objectForKey(std::string_view k) const {
    // synchronize is called before every read; when it returns false the cloud is skipped
    // entirely.
    if (cloud()->synchronize()) {
        if (auto value = cloud()->values().objectForKey(key(k))) return value;
    }
    return local()->objectForKey(key(k));
}

void UserDefaultsHelper::setObject(Value value, std::string_view k) const {
    // The cloud receives a copy because value is moved into the local write on the next line; the
    // local store is written even when the cloud cannot synchronise.
    if (cloud()->synchronize()) cloud()->values().setObject(key(k), value);
    local()->setObject(key(k), std::move(value));
}

std::optional<std::string> UserDefaultsHelper::stringForKey(std::string_view k) const {
    // Same order as objectForKey: the cloud string if synchronise succeeds and it has one,
    // otherwise the local string.
    if (cloud()->synchronize()) {
        if (auto value = cloud()->values().stringForKey(key(k))) return value;
    }
    return local()->stringForKey(key(k));
}

void UserDefaultsHelper::setString(std::string value, std::string_view k) const {
    if (cloud()->synchronize()) cloud()->values().setString(key(k), value);
    local()->setString(key(k), std::move(value));
}

} // namespace velmora
