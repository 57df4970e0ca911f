#pragma once

#include "Platform/Result.hpp"
#include "VelmoraKit/archive/Color.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// Colour attributes and colour settings are stored as the secure keyed archive of the colour.
// Reading accepts only the colour class and a mutable data buffer at the top level.
class ColorToDataTransformer {
public:
    static std::vector<std::uint8_t> transformedValue(const Color& color);
    static Result<Color> reverseTransformedValue(std::span<const std::uint8_t> archive);
};

} // namespace velmora
