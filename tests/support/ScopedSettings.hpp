#pragma once

#include "VelmoraKit/settings/UserDefaults.hpp"

namespace velmora::testing {

// Installs settings domains for the lifetime of the object (in memory unless given), restoring
// the previous ones afterwards.
class ScopedSettings {
  public:
    explicit ScopedSettings(SettingsStores stores = SettingsStores::inMemory());
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;
    const SettingsStores& stores() const { return stores_; }

  private:
    SettingsStores stores_;
    SettingsStores previous_;
};

} // namespace velmora::testing

namespace velmora {
// Tests in the velmora namespace use the helper unqualified.
using testing::ScopedSettings;
} // namespace velmora
