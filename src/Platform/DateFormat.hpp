#pragma once

#include "Platform/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The fixed UTC forms dates take in files and on the wire, hand-parsed because they sit on the
// hot path of every imported point.
namespace DateFormat {

// "yyyy-MM-dd'T'HH:mm:ss'Z'", or with ".SSS" milliseconds before the "Z" when `milliseconds`.
std::string iso8601(Date date, bool milliseconds = false);

// Reads "yyyy-MM-ddTHH:mm:ss" with an optional fraction of any length and a zone of "Z",
// "+hh:mm", "+hhmm" or "+hh" (absent zone: UTC). Absent for anything else or impossible fields.
std::optional<Date> parseISO8601(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
constexpr long long daysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3u : 9u)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The proleptic Gregorian date of a day counted from 1970-01-01: the inverse of daysFromCivil.
struct CivilDate {
    long long year;
    unsigned month;
    unsigned day;
};
constexpr CivilDate civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

} // namespace DateFormat

} // namespace velmora
