/*
 * Converts between Date and ISO 8601 text in UTC. iso8601 splits the seconds into whole days and
 * second-of-day by floor division, so instants before 1970 fall on the earlier day, and
 * civilFromDays turns the day number into year, month and day. parseISO8601 reads the date and
 * time at fixed positions, then an optional fraction after '.' or ',', then an optional 'Z' or
 * ±hh[:][mm] offset. It checks each field's range, including month length in leap years, and
 * subtracts the offset to get UTC seconds.
 */
#include "Platform/DateFormat.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velmora::DateFormat {

namespace {

// Reads exactly `count` ASCII digits starting at `at`; false when the text is too short or any of
// them is not a digit, in which case `out` may hold a partial value.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: every fourth year is leap, except century years not divisible by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29u : kDays[month - 1];
}

} // namespace

std::string iso8601(Date date, bool milliseconds) {
    const double t = date.timeIntervalSince1970();
    // Round to whole milliseconds first so that 59.9996 s never prints as 60.000.
    const double totalMillis = std::round(t * 1000.0);
    long long millis = static_cast<long long>(totalMillis);
    // Floor division, unlike C++'s truncating `/`: millis -1500 gives seconds -2 and then millis
    // 500, not -1 and -500.
    long long seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    millis -= seconds * 1000;
    // Without milliseconds the seconds are floored, not rounded: t = 10.9996 prints second 10
    // here, while the rounded path gives 11.000.
    if (!milliseconds) seconds = static_cast<long long>(std::floor(t));
    // Floor again: seconds -1 gives days -1 and secondOfDay 86399, which prints as 23:59:59 of the
    // previous day.
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const long long secondOfDay = seconds - days * 86400;
    const CivilDate c = civilFromDays(days);
    char text[96];
    if (milliseconds)
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", c.year, c.month,
                      c.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, millis);
    else
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", c.year, c.month, c.day,
                      secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    return text;
}

std::optional<Date> parseISO8601(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size check precedes every fixed index: digits covers positions 0 to 3, and size < 19
    // short-circuits before text[4] is read.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    // Second 60 is accepted for a leap second and simply adds into the following minute.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0.0;
    // Any number of fraction digits is read, but at least one must follow the separator.
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        double scale = 0.1;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale *= 0.1;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size()) {
        // 'Z' is accepted only as the very last character.
        if (text[at] == 'Z' && at + 1 == text.size()) {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            const int sign = text[at] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!digits(text, at + 1, 2, oh)) return std::nullopt;
            std::size_t end = at + 3;
            // The colon and the minutes are both optional: "+02", "+0230" and "+02:30" give 7200,
            // 9000 and 9000 seconds.
            if (end < text.size() && text[end] == ':') ++end;
            if (end < text.size()) {
                if (!digits(text, end, 2, om)) return std::nullopt;
                end += 2;
            }
            if (end != text.size() || oh > 23 || om > 59) return std::nullopt;
            offsetSeconds = sign * (oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted because local time is ahead of UTC by it: 12:00:00+02:00 becomes
    // 10:00:00 UTC.
    const double seconds = static_cast<double>(days * 86400 + std::int64_t{hour} * 3600 +
                                               std::int64_t{minute} * 60 + second - offsetSeconds) +
                           fraction;
    return Date::fromTimeIntervalSince1970(seconds);
}

} // namespace velmora::DateFormat
