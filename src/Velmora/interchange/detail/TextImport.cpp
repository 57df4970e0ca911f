/*
 * Helpers for importing text files. They check UTF-8 strictly, strip a leading byte order mark,
 * read a whole file while flagging text that is not UTF-8, parse the CSV date form "yyyy-MM-dd
 * HH:mm:ss" with an optional fraction, and turn UTM zone, easting and northing fields into a
 * coordinate. Only readUtf8File reports an Error; the parsers return nothing when their input does
 * not match. No state is kept between calls.
 */
#include "Velmora/interchange/detail/TextImport.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/TimeZone.hpp"
#include "Velmora/formats/CsvSplitter.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/detail/GridText.hpp"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

namespace velmora::detail {

// Accepts only well-formed UTF-8. The lead bytes 0xC0, 0xC1 and those above 0xF4 are refused, and
// the second byte's range is narrowed for E0, ED, F0 and F4. For example E0 80 80 fails because
// its second byte is below 0xA0.
bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;  // overlong
            if (c == 0xED) high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;  // overlong
            if (c == 0xF4) high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (i + length > n) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        // Bytes after the second must be plain continuation bytes, 0x80..0xBF.
        for (std::size_t k = 2; k < length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

Result<FileText> readUtf8File(const std::filesystem::path& url) {
    if (auto s = InputFile::checkRegular(url); !s) return s.error();
    std::ifstream in(url, std::ios::binary);
    if (!in) return Error("cannot open the file", url.string());
    FileText file;
    // Reads in binary mode, so the bytes reach the UTF-8 check unchanged.
    file.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Error("cannot read the file", url.string());
    // Text that is not valid UTF-8 comes back empty with `decoded` false rather than as an Error.
    if (!isValidUtf8(file.text)) {
        file.text.clear();
        file.decoded = false;
    }
    return file;
}

namespace {

// Returns -1 when a character is not a digit or the text ends early. For example, "12x" read over
// 3 digits gives -1, and "0427" read from 1 over 2 digits gives 42.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<Date> parseCsvDate(std::string_view text, bool local) {
    // The separators sit at fixed positions, so every field before the fraction has exactly its
    // width.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    // The day is checked against 1..31 only, not against its month, and a leap second of 60 is
    // accepted.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    double fraction = 0;
    if (text.size() > 19) {
        // A lone "." is refused. Each further digit adds its place value, so ".25" adds 0.25.
        if (text[19] != '.' || text.size() == 20) return std::nullopt;
        double scale = 0.1;
        for (std::size_t i = 20; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            fraction += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    const double wall = static_cast<double>(DateFormat::daysFromCivil(year, static_cast<unsigned>(month),
                                                                      static_cast<unsigned>(day))) *
                            86400.0 +
                        hour * 3600.0 + minute * 60.0 + second + fraction;
    // Without `local`, the wall time is taken as UTC.
    if (!local) return Date::fromTimeIntervalSince1970(wall);
    // The zone's offset at the instant itself: guessed from the wall time, then corrected once,
    // which settles it except inside the hour a clock change skips.
    const auto zone = TimeZone::shared();
    // Example with a zone at +3600: the first guess reads the offset at `wall`, the second reads
    // it at `wall - 3600`, and the result is `wall` minus that second offset.
    int offset = zone->secondsFromGMTForDate(Date::fromTimeIntervalSince1970(wall));
    offset = zone->secondsFromGMTForDate(Date::fromTimeIntervalSince1970(wall - offset));
    return Date::fromTimeIntervalSince1970(wall - offset);
}

std::optional<GeoCoordinate> utmCsvPosition(std::string_view zone, std::string_view easting,
                                            std::string_view northing) {
    // Trailing spaces are trimmed. The zone number is one or two leading digits in 1..60, spaces
    // may follow it, and then exactly one letter must remain: "33 U" and "33U" both give zone 33.
    while (!zone.empty() && zone.back() == ' ')
        zone.remove_suffix(1);
    std::size_t digits = 0;
    int number = 0;
    while (digits < zone.size() && digits < 2 && zone[digits] >= '0' && zone[digits] <= '9')
        number = number * 10 + (zone[digits++] - '0');
    if (digits == 0 || number < 1 || number > 60) return std::nullopt;
    auto rest = zone.substr(digits);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (rest.size() != 1) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest.front())));
    bool south = false;
    // 'S' means the southern hemisphere unless utmBandMode() reads it as a latitude band, which is
    // northern. Other letters are read as bands: N..X are northern, C..M southern, and anything
    // outside C..X is refused.
    if (letter == 'S')
        south = !utmBandMode();
    else if (letter == 'N' || (letter > 'N' && letter <= 'X'))
        south = false;
    else if (letter >= 'C' && letter < 'N')
        south = true;
    else
        return std::nullopt;
    const auto e = CsvValue::number(easting), n = CsvValue::number(northing);
    // An easting or northing that CsvValue::number cannot read gives no position.
    if (!e || !n) return std::nullopt;
    const auto position =
        ConvertCoordinates::convertToDecimalWithZone(number, south ? "south" : "north", *e, *n);
    // A conversion that yields a non-finite latitude or longitude is refused rather than returned.
    if (!std::isfinite(position.latitude) || !std::isfinite(position.longitude)) return std::nullopt;
    return position;
}

} // namespace velmora::detail
