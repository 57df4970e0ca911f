/*
 * Turns a duration in seconds into whole seconds and then into clock text, bounding the value to
 * the 32-bit range first so the field arithmetic stays small.
 */
#include "Velmora/analysis/detail/ClockText.hpp"

#include "Platform/StringFormat.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora::detail {

std::int32_t durationWholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double whole = std::trunc(seconds);
    // Saturating first keeps the cast in range, because converting an out-of-range double to an
    // integer is undefined.
    if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (whole <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(whole);
}

std::string durationText(double seconds) {
    // Widened to 64 bits, so llabs of the 32-bit minimum cannot overflow.
    const std::int64_t s = durationWholeSeconds(seconds);
    // The fields are those of the size; a sign on each field would read "00:-5" or "-1:-1".
    const std::int64_t size = std::llabs(s);
    const std::string sign = s < 0 ? "-" : "";
    const std::int64_t hours = size / 3600;
    const std::int64_t minutes = (size % 3600) / 60;
    // Example: 3725 s gives hours 1, minutes 2, secs 5 and "01:02:05"; 125 s stays below an hour
    // and gives "02:05".
    const std::int64_t secs = (size % 3600) % 60;
    if (size < 3600) return sign + localizedStringWithFormat("%02d:%02d", minutes, secs);
    return sign + localizedStringWithFormat("%02d:%02d:%02d", hours, minutes, secs);
}

} // namespace velmora::detail
