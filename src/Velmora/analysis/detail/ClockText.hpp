#pragma once

#include <cstdint>
#include <string>

namespace velmora::detail {

// Seconds as the duration texts have always read them: written with "%f" and read back as a
// 32-bit integer, i.e. truncated toward zero, saturated at the integer's limits, and 0 for the
// texts "nan" and "inf".
std::int32_t durationWholeSeconds(double seconds);

enum class NegativeSeconds { Signed, Unsigned };

// "mm:ss" below 3600 s, "hh:mm:ss" from 3600 s on.
std::string durationText(double seconds, NegativeSeconds negative);

} // namespace velmora::detail
