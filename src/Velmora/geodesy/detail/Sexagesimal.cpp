/*
 * Splits an angle in degrees into whole degrees, minutes and seconds, rounding through six
 * decimals first; 12.3456 gives 12 degrees, minutes 20.736, whole minutes 20 and seconds about
 * 44.16.
 */
#include "Velmora/geodesy/detail/Sexagesimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::detail {

namespace {

// The value as "%f" writes it, read back.
double throughSixDecimals(double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return std::strtod(buffer, nullptr);
}

} // namespace

Sexagesimal sexagesimal(double value) {
    Sexagesimal parts;
    // Rounding first turns 40.9999999999 into 41.000000, giving 41 degrees and 0 minutes rather
    // than 40 degrees and 59.99999 minutes. The sign is dropped.
    const double rounded = throughSixDecimals(std::fabs(value));
    parts.degrees = std::trunc(rounded);
    parts.minutes = throughSixDecimals((rounded - parts.degrees) * 60.0);
    parts.wholeMinutes = std::trunc(parts.minutes);
    parts.seconds = (parts.minutes - parts.wholeMinutes) * 60.0;
    return parts;
}

} // namespace velmora::detail
