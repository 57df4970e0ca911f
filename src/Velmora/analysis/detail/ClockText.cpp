#include "Velmora/analysis/detail/ClockText.hpp"

#include "Platform/StringFormat.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora::detail {

std::int32_t durationWholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double whole = std::trunc(seconds);
    if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (whole <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(whole);
}

std::string durationText(double seconds, NegativeSeconds negative) {
    const std::int64_t s = durationWholeSeconds(seconds);
    const std::int64_t hours = s / 3600;
    const std::int64_t minutes = (s % 3600) / 60;
    std::int64_t secs = (s % 3600) % 60;
    if (negative == NegativeSeconds::Unsigned) secs = std::llabs(secs);
    if (s < 3600) return localizedStringWithFormat("%02d:%02d", minutes, secs);
    return localizedStringWithFormat("%02d:%02d:%02d", hours, minutes, secs);
}

} // namespace velmora::detail
