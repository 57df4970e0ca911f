#pragma once

#include "Platform/Result.hpp"
#include "VelmoraKit/archive/ArchiveClass.hpp"
#include "VelmoraKit/archive/ArchiveCoding.hpp"
#include "VelmoraKit/archive/Color.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// Colour attributes and colour settings are stored as the secure keyed archive of the colour.
// Reading accepts only the colour class and a mutable data buffer at the top level.
class ColorToDataTransformer {
  public:
    // The name the transformer is registered under.
    static constexpr std::string_view kName = "ColorToDataTransformer";

    // The archive of `color` (root of class "UIColor"); empty only if archiving failed, which is
    // logged.
    static std::vector<std::uint8_t> transformedValue(const Color& color);
    // The colour of an archive. Fails for a malformed archive, a root of any class but the colour
    // and the mutable data buffer, and for a data buffer, which holds no colour.
    static Result<Color> reverseTransformedValue(std::span<const std::uint8_t> archive);

    static ClassSet allowedTopLevelClasses() {
        return {ArchiveClass::kUIColor, ArchiveClass::kNSMutableData};
    }
};

// The colour inside keyed archives: class "UIColor" with the keys the platform writes for an RGB
// colour - "UIColorComponentCount" = 4, "UIRed", "UIGreen", "UIBlue", "UIAlpha" as reals, and for
// readers that know only the older keys "NSRGB" (the text "r g b" or "r g b a" with a closing NUL
// byte) and "NSColorSpace" = 2 (device RGB). Reading takes the UI... components, falls back to
// "NSRGB", and reads grey colours ("UIWhite", "NSWhite") as equal red, green and blue. Archives
// keep the components unclamped; a component that is not a finite number fails the read.
template <> struct ArchiveCoding<Color> {
    static constexpr std::string_view className = ArchiveClass::kUIColor;
    static void encode(const Color& color, KeyedArchiver& coder);
    static std::optional<Color> decode(KeyedUnarchiver& coder);
};

} // namespace velmora
