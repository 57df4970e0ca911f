#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmora {

// The activities a track can have: `Track.type` holds the display name, the icon name picks its
// picture. The activity last chosen is kept in the setting "lastUserActivity".
class ActivityType {
  public:
    struct Entry {
        std::string_view displayName;
        std::string_view iconName;
    };

    // Every activity in menu order.
    static std::span<const Entry> all();
    // The icon of an activity ("Other" shares the running icon), or absent for an unknown name.
    static std::optional<std::string_view> iconNameForType(std::string_view displayName);
};

} // namespace velmora
