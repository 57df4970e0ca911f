/*
 * Installs the given settings stores for the object's lifetime and reinstalls the ones found
 * before on destruction.
 */
#include "support/ScopedSettings.hpp"

namespace velmora::testing {

ScopedSettings::ScopedSettings(SettingsStores stores)
    : stores_(std::move(stores)), previous_(UserDefaults::stores()) {
    UserDefaults::install(stores_);
}

ScopedSettings::~ScopedSettings() { UserDefaults::install(previous_); }

} // namespace velmora::testing
