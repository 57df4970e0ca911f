#pragma once

#include "Platform/Home.hpp"
#include "Platform/KeyValueStore.hpp"
#include "VelmoraKit/settings/CloudKeyValueStore.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The three settings domains: the local preferences, the app-group domain shared with the
// extensions ("group.com.orvanit.velmora") and the cloud key-value store.
struct SettingsStores {
    std::shared_ptr<KeyValueStore> local;
    std::shared_ptr<KeyValueStore> shared;
    std::shared_ptr<CloudKeyValueStore> cloud;

    static SettingsStores inMemory();
    // The domains persisted under the home's Library/Preferences.
    static SettingsStores openInHome(const Home& home);
};

// The access layer through which the rest of the system reads and writes settings. All
// operations work on the local domain unless their comment says otherwise. Booleans are stored
// as the integers 1 and 0; any non-zero number reads as true; an absent key reads as false, 0
// or absent.
class UserDefaults {
  public:
    static constexpr const char* kSharedDomainName = "group.com.orvanit.velmora";

    // Installs the domains every later call uses (the program does this once at start; tests
    // install their own for the length of a test). Installing while other threads read settings
    // is safe: each call works on the domains it found, which stay alive until it returns.
    static void install(SettingsStores stores);
    // The installed domains (a copy of the handles, so they outlive a later install).
    static SettingsStores stores();

    static bool checkDefaults(std::string_view key);
    static void setBool(bool value, std::string_view key);
    static std::int64_t checkIntDefaults(std::string_view key);
    static void setInt(std::int64_t value, std::string_view key);
    // The number under `key` as a double (absent or not a number: 0).
    static double checkDoubleDefaults(std::string_view key);
    static void setDouble(double value, std::string_view key);
    static std::optional<Value> checkObjectDefaults(std::string_view key);
    // The cloud store's value for `key` if it has one, otherwise the local value.
    static std::optional<Value> checkObjectDefaultsWithiCloud(std::string_view key);
    // A null value removes the key.
    static void setObject(Value value, std::string_view key);
    static void removeObject(std::string_view key);
    static std::optional<std::string> checkStringDefaults(std::string_view key);
    static void setString(std::string value, std::string_view key);
    // Copies one mirrored key from the cloud store into the local store, with the type its
    // mirrored set decides (integer, object, boolean; first set holding the key wins).
    static void syncronizeKey(std::string_view key);

    // The shared app-group domain (the application delegate's `defaults`).
    static std::shared_ptr<KeyValueStore> defaults();

    // The version-gated upgrade steps, run once at every start before anything reads a setting.
    static void updateUserDefaults();
    // At application termination a "trackState" of 1 in the shared domain becomes 2.
    static void applicationWillTerminate();
    // The cloud store's external-change notification: reasons 0 (server change) and 1 (initial
    // sync) copy every changed key with `syncronizeKey`; larger reasons copy nothing. When
    // "mapType" was among the keys, `mapTypeChanged` runs afterwards.
    static void cloudStoreDidChangeExternally(std::int64_t reason,
                                              const std::vector<std::string>& changedKeys,
                                              const std::function<void()>& mapTypeChanged = {});

    enum class MirrorSet { None, Integer, Object, Boolean };
    static MirrorSet mirrorSetForKey(std::string_view key);
};

// Reads and writes values that are mirrored into the cloud store: the cloud is preferred when it
// synchronises, the local store always written.
class UserDefaultsHelper {
  public:
    std::optional<Value> objectForKey(std::string_view key) const;
    void setObject(Value value, std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    void setString(std::string value, std::string_view key) const;
};

} // namespace velmora
