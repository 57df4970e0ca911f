#pragma once

namespace velmora::detail {

// Degrees, minutes and seconds of one axis as the coordinate texts show them: the
// absolute value is written with "%f" (six decimals) and read back before its integer part is
// taken, and so are the minutes. There is no carry: 45.9999999 becomes 46 degrees 0 minutes,
// but minutes of 59.99995 or more still print as 60.0000 and seconds of 59.995 or more as 60.00.
struct Sexagesimal {
    double degrees = 0.0; // whole degrees of the rounded value
    double minutes = 0.0; // decimal minutes, six decimals
    double wholeMinutes = 0.0;
    double seconds = 0.0; // decimal seconds
};

Sexagesimal sexagesimal(double value);

} // namespace velmora::detail
