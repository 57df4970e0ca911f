/*
 * Reads the GPX pieces of a point element. Namespace prefixes are stripped, and decimal text is
 * parsed with a one-division fast path before falling back to std::from_chars. Timestamps become
 * UTC seconds since 1970. PointText's fields are reset per point, matched to child elements and
 * reduced to one note. PointText::begin has to run at each point's start tag so no text carries
 * over from the previous point. fieldFor hands out a Field only while it is not yet present, so a
 * repeated child element is ignored.
 */
#include "Velmora/formats/GpxPoint.hpp"

#include "Platform/DateFormat.hpp"
#include "Velmora/formats/XmlStream.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace velmora::gpx {

namespace {

// The common short forms of coordinates and altitudes ("-47.3769123", "408.5", "12") without the
// general reader: at most 15 digits make an exact integer and a power of ten up to 1e22 is exact,
// so one division rounds once and gives the very double the general reader gives. Anything else
// is left to it.
std::optional<double> shortDecimal(std::string_view text) {
    static constexpr std::array<double, 16> kPowers{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::uint64_t mantissa = 0;
    std::size_t digits = 0, fraction = 0, i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Text such as ".5" has no integer digit and is left to the general reader.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, ++fraction)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // "12." with no fraction digits is refused here and goes to std::from_chars instead.
        if (fraction == 0) return std::nullopt;
    }
    // Exponents, trailing characters ("1e3", "12.5x") or more than 15 digits all fall back to the
    // general reader.
    if (i != text.size() || digits > 15) return std::nullopt;
    // "-47.3769123" gives mantissa 473769123 and fraction 7, so 473769123 / 1e7 = 47.3769123, then
    // negated.
    const double value = static_cast<double>(mantissa) / kPowers[fraction];
    return negative ? -value : value;
}

// Digits of a fixed width as a number; false when any is no digit.
bool digits(std::string_view text, std::size_t at, std::size_t width, int& value) {
    value = 0;
    // Reads text[at..at+width) unchecked; callers check the length first (timeSince1970 needs 19
    // characters, zones a fixed size).
    for (std::size_t i = at; i < at + width; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

std::string_view localName(std::string_view name) {
    // The last colon counts, so "a:b:trkpt" gives "trkpt"; a name without a colon comes back
    // whole.
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<double> decimalNumber(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    // std::from_chars takes no leading '+', so it is dropped before either reader sees the text.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-' ||
                          text.front() == '.'))
        return std::nullopt;
    if (auto quick = shortDecimal(text)) return quick;
    double value = 0.0;
    // The general reader also takes exponents ("4.1e2"), but it must consume the whole text;
    // out-of-range values come back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> timeSince1970(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss, then an optional fraction, then an optional zone.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    double fraction = 0.0;
    if (at < text.size() && text[at] == '.') {
        // ".S", ".SS", ".SSS" and longer fractions: milliseconds kept.
        ++at;
        int milliseconds = 0, places = 0;
        const std::size_t first = at;
        // Digits past the third are consumed but not counted, so ".123456" keeps 123 ms, cut
        // rather than rounded.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            if (places < 3) {
                milliseconds = milliseconds * 10 + (text[at] - '0');
                ++places;
            }
        }
        if (at == first) return std::nullopt;
        // Scales to milliseconds: ".5" gives 500 and ".05" gives 50, so the fraction is 0.5 or
        // 0.05.
        for (; places < 3; ++places)
            milliseconds *= 10;
        fraction = milliseconds / 1000.0;
    }
    // The zone: "Z" (either case), "+hh:mm", "+hhmm" or "+hh" east of UTC, "-" west; none is UTC.
    int offsetSeconds = 0;
    if (at < text.size()) {
        const char sign = text[at];
        if (sign == '+' || sign == '-') {
            const auto zone = text.substr(at + 1);
            int hours = 0, minutes = 0;
            // Sizes 2, 4 and 5 are "+hh", "+hhmm" and "+hh:mm"; any other length or trailing
            // character is refused.
            const bool read =
                (zone.size() == 2 && digits(zone, 0, 2, hours)) ||
                (zone.size() == 4 && digits(zone, 0, 2, hours) && digits(zone, 2, 2, minutes)) ||
                (zone.size() == 5 && zone[2] == ':' && digits(zone, 0, 2, hours) &&
                 digits(zone, 3, 2, minutes));
            if (!read || hours > 23 || minutes > 59) return std::nullopt;
            offsetSeconds = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
        } else if ((sign != 'Z' && sign != 'z') || at + 1 != text.size()) {
            return std::nullopt;
        }
    }
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDays[static_cast<std::size_t>(month - 1)] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const long long days =
        DateFormat::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A second of 60 was refused above, so leap seconds are not accepted. The fraction is added
    // last, after the whole-second sum in long long.
    return static_cast<double>(days * 86400 + hour * 3600LL + minute * 60LL + second - offsetSeconds) +
           fraction;
}

void PointText::begin(const char* const* attributes) {
    const char* lat = xmlAttribute(attributes, "lat");
    const char* lon = xmlAttribute(attributes, "lon");
    // A missing attribute (xmlAttribute gives null) or unreadable text leaves the coordinate
    // absent.
    latitude = lat ? decimalNumber(lat) : std::nullopt;
    longitude = lon ? decimalNumber(lon) : std::nullopt;
    for (Field* f : {&ele, &time, &course, &name, &desc, &cmt, &type, &hdop, &vdop, &speed, &fix})
        f->clear();
    hasChildElement = false;
    hasExtensions = false;
}

Field* PointText::fieldFor(std::string_view element) {
    Field* f = nullptr;
    if (element == "ele")
        f = &ele;
    else if (element == "time")
        f = &time;
    else if (element == "course")
        f = &course;
    else if (element == "name")
        f = &name;
    else if (element == "desc")
        f = &desc;
    else if (element == "cmt")
        f = &cmt;
    else if (element == "type")
        f = &type;
    else if (element == "hdop")
        f = &hdop;
    else if (element == "vdop")
        f = &vdop;
    else if (element == "speed")
        f = &speed;
    else if (element == "fix")
        f = &fix;
    // Null for names not kept and for a field already present; TextCollector::start sets present,
    // so only the first child of each name is filled.
    return f && !f->present ? f : nullptr;
}

std::string PointText::notes() const {
    // The first present field wins even when it holds only layout, in which case the note is empty
    // rather than falling back to the next one.
    const Field* f = type.present ? &type : cmt.present ? &cmt : desc.present ? &desc : nullptr;
    if (!f) return {};
    constexpr std::string_view layout = " \t\r\n";
    const auto first = f->text.find_first_not_of(layout);
    if (first == std::string::npos) return {};
    // "\n  Bridge\n " gives first 3 and last 8, so substr(3, 6) is "Bridge".
    return f->text.substr(first, f->text.find_last_not_of(layout) - first + 1);
}

} // namespace velmora::gpx
