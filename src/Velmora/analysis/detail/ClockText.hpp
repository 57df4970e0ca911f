#pragma once

#include <cstdint>
#include <string>

namespace velmora::detail {

// The whole seconds of a duration: truncated toward zero, saturated at the limits of a 32-bit
// integer, and 0 for a value that is not a number or infinite (a duration that cannot be shown
// reads as none).
std::int32_t durationWholeSeconds(double seconds);

// "mm:ss" below an hour, "hh:mm:ss" from an hour on (hours not wrapped at 24). A negative
// duration carries one sign in front of the clock text of its size: -5 s is "-00:05".
std::string durationText(double seconds);

} // namespace velmora::detail
