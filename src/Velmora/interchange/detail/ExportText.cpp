/*
 * Formats pieces of exported text. Dates are built digit by digit into a small fixed array in one
 * of two widths, local offsets are cached per minute of track, and text is escaped for XML, CDATA
 * and CSV. None of these helpers touches a file; callers append their results to an ExportText or
 * SpillText buffer.
 */
#include "Velmora/interchange/detail/ExportText.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/TimeZone.hpp"

#include <cmath>

namespace velmora::detail {

namespace {

// Writes 0..99 as two digits, for example 7 as "07". Callers keep the value in that range; the
// year is clamped first so that both of its halves fit.
void two(char* at, long long value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
}

} // namespace

void appendDate(fmt::memory_buffer& out, Date date, bool centiseconds, int offsetSeconds) {
    const double t = date.timeIntervalSince1970() + offsetSeconds;
    // NaN fails the `t < 0` test below, so it prints as the upper edge, as +infinity does;
    // -infinity prints as the lower edge.
    if (!std::isfinite(t) || std::fabs(t) > 2.5e11) {
        // Beyond the years 1..9999 of the formats: the nearest end of the calendar.
        const Date edge = Date::fromTimeIntervalSince1970(t < 0 ? -62135596800.0 : 253402300799.0);
        // The offset is already inside `t`, so the edge is printed with none.
        appendDate(out, edge, centiseconds, 0);
        return;
    }
    // Centiseconds are cut like the seconds of the plain form: 10:00:00.259 prints .25.
    const long long centis = static_cast<long long>(std::floor(t * 100.0 + 1e-6));
    // Floor division, so times before 1970 still give a fraction of 0..99. For example t = -0.25
    // gives centis -25, seconds -1 and fraction 75.
    long long seconds = centis >= 0 ? centis / 100 : -((-centis + 99) / 100);
    const long long fraction = centis - seconds * 100;
    // Floored in the same way: seconds -1 gives days -1 and secondOfDay 86399, which prints as
    // 23:59:59 of the day before.
    const long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const long long secondOfDay = seconds - days * 86400;
    const DateFormat::CivilDate c = DateFormat::civilFromDays(days);
    char text[32];
    const long long year = c.year < 0 ? 0 : (c.year > 9999 ? 9999 : c.year);
    two(text, year / 100);
    two(text + 2, year % 100);
    text[4] = '-';
    two(text + 5, c.month);
    text[7] = '-';
    two(text + 8, c.day);
    // Fixed layout: the date takes 0..9, the separator 10 and the time 11..18. Position 19 holds
    // either '.' with two centisecond digits or 'Z'.
    text[10] = centiseconds ? ' ' : 'T';
    two(text + 11, secondOfDay / 3600);
    text[13] = ':';
    two(text + 14, secondOfDay / 60 % 60);
    text[16] = ':';
    two(text + 17, secondOfDay % 60);
    std::size_t length = 19;
    if (centiseconds) {
        text[19] = '.';
        two(text + 20, fraction);
        length = 22;
    } else {
        text[19] = 'Z';
        length = 20;
    }
    out.append(text, text + length);
}

std::string dateText(Date date, bool centiseconds, int offsetSeconds) {
    fmt::memory_buffer out;
    appendDate(out, date, centiseconds, offsetSeconds);
    return fmt::to_string(out);
}

// Dates that fall in the same whole minute since 1970 reuse the offset asked for the first of
// them. A non-finite date counts as minute 0.
int LocalOffsets::secondsFromGMT(Date date) {
    const double t = date.timeIntervalSince1970();
    const long long minute = std::isfinite(t) ? static_cast<long long>(std::floor(t / 60.0)) : 0;
    if (minute != minute_) {
        minute_ = minute;
        offset_ = TimeZone::shared()->secondsFromGMTForDate(date);
    }
    return offset_;
}

void appendEscaped(fmt::memory_buffer& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out.append(std::string_view("&amp;"));
            break;
        case '<':
            out.append(std::string_view("&lt;"));
            break;
        case '>':
            out.append(std::string_view("&gt;"));
            break;
        case '"':
            out.append(std::string_view("&quot;"));
            break;
        case '\'':
            out.append(std::string_view("&apos;"));
            break;
        default:
            out.push_back(c);
        }
    }
}

std::string cdataSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // compare() clamps at the end of the text, so a tail shorter than three characters never
        // matches. Example: "a]]>b" becomes "a]]]]><![CDATA[>b", and `i += 2` together with the
        // loop's ++i skips all three matched characters.
        if (text.compare(i, 3, "]]>") == 0) {
            out += "]]]]><![CDATA[>";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string csvField(std::string_view text) {
    // Text without a comma, quote or line break is returned unchanged. Otherwise it is wrapped in
    // quotes with each quote doubled: say "hi" becomes "say ""hi""" inside quotes.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace velmora::detail
