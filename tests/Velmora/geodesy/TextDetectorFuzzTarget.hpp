#pragma once

#include "Velmora/geodesy/TextDetector.hpp"

#include <string>
#include <string_view>

namespace velmora::testing {

// Pasted text of any bytes through every shape and the address path: nothing may crash, hang
// or throw, whatever the text.
inline void detectEveryWay(std::string_view bytes) {
    (void)TextDetector::detectCoordinate(bytes);
    const TextDetector detector(std::make_shared<NullGeocoder>());
    detector.detectLocation(std::string(bytes), [](auto, auto) {});
}

} // namespace velmora::testing
