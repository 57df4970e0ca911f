// Placeholder until the keyed archiver lands; replaced by the real transformer.
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"

namespace velmora {

std::vector<std::uint8_t> ColorToDataTransformer::transformedValue(const Color&) { return {}; }

Result<Color> ColorToDataTransformer::reverseTransformedValue(std::span<const std::uint8_t>) {
    return Error{"colour archives are not readable yet"};
}

} // namespace velmora
