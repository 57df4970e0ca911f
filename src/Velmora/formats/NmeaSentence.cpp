/*
 * Takes one NMEA 0183 line apart. parse strips the line break and checks any "*HH" against the XOR
 * of the body. It then rejects characters outside printable ASCII, splits the address into talker
 * and type, and cuts the rest at commas into fields. The NmeaField readers turn field text into
 * numbers, degrees, times of day and dates; degreesMinutes builds on number, and dateTime combines
 * date and timeOfDay. Every refusal returns an NmeaParseResult carrying a fault and a message
 * instead of throwing.
 */
#include "Velmora/formats/NmeaSentence.hpp"

#include "Platform/DateFormat.hpp"

#include <charconv>
#include <cmath>

namespace velmora {

namespace {

bool isUpperAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// -1 marks a non-hexadecimal character; parse tests both digits for it before combining them.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The sentence is left default-built, so callers must test the result before reading it.
NmeaParseResult fail(NmeaFault fault, std::string message) {
    NmeaParseResult result;
    result.fault = fault;
    result.message = std::move(message);
    return result;
}

bool allDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Empty text does not count as digits, so an empty field is refused.
    return !text.empty();
}

// Unchecked; callers have already confirmed both characters exist and are digits.
int twoDigits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// ddmm.mmmm or dddmm.mmmm read as one number: the whole hundreds are degrees, the rest minutes.
std::optional<double> degreesMinutes(std::string_view value, std::string_view hemisphere, char positive,
                                     char negative, double limit) {
    if (hemisphere.size() != 1 || (hemisphere[0] != positive && hemisphere[0] != negative))
        return std::nullopt;
    // The hemisphere carries the sign, so a signed value is refused here even though
    // NmeaField::number would accept one.
    if (value.empty() || value[0] == '-' || value[0] == '+') return std::nullopt;
    const auto number = NmeaField::number(value);
    if (!number) return std::nullopt;
    // "4807.038" gives 48 degrees and 7.038 minutes, so the result is 48.1173.
    const double degrees = std::floor(*number / 100.0);
    const double minutes = *number - degrees * 100.0;
    if (minutes >= 60.0) return std::nullopt;
    const double result = degrees + minutes / 60.0;
    // With the 90 limit, "9030.0" N (90.5 degrees) is refused.
    if (result > limit) return std::nullopt;
    return hemisphere[0] == negative ? -result : result;
}

} // namespace

std::uint8_t NmeaSentence::checksumOf(std::string_view body) {
    std::uint8_t sum = 0;
    for (char c : body)
        sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(c));
    return sum;
}

NmeaParseResult NmeaSentence::parse(std::string_view line, ChecksumRule rule) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty() || (line[0] != '$' && line[0] != '!'))
        return fail(NmeaFault::notASentence, "not an NMEA sentence");

    std::string_view body = line.substr(1);
    std::optional<std::uint8_t> transmitted;
    // The first '*' splits off the checksum, which must be exactly two hexadecimal digits, so
    // "*4FX" is refused.
    const auto star = body.find('*');
    if (star != std::string_view::npos) {
        const std::string_view digits = body.substr(star + 1);
        if (digits.size() != 2 || hexValue(digits[0]) < 0 || hexValue(digits[1]) < 0)
            return fail(NmeaFault::badChecksum, "checksum is not two hexadecimal digits");
        // "4f" gives 4 * 16 + 15 = 79.
        transmitted = static_cast<std::uint8_t>(hexValue(digits[0]) * 16 + hexValue(digits[1]));
        body = body.substr(0, star);
    }
    for (char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '$' || c == '!' || c == '*')
            return fail(NmeaFault::badCharacter, "character not allowed in a sentence");
    }
    // Under ChecksumRule::optional a sentence without "*HH" passes, but a transmitted one is still
    // verified.
    if (!transmitted && rule == ChecksumRule::required)
        return fail(NmeaFault::missingChecksum, "sentence has no checksum");
    // The XOR covers only the body, not the start character or the checksum.
    if (transmitted && *transmitted != checksumOf(body))
        return fail(NmeaFault::badChecksum, "checksum does not match");

    // The address runs to the first comma, or is the whole body when there is none.
    const auto comma = body.find(',');
    const std::string_view address = body.substr(0, comma);
    for (char c : address)
        if (!isUpperAlnum(c)) return fail(NmeaFault::badAddress, "address is not a talker and a type");
    NmeaParseResult result;
    NmeaSentence& sentence = result.sentence;
    sentence.start = line[0];
    // "PGRME" gives talker "P" and type "GRME"; a lone "P" falls through to the size check and is
    // refused.
    if (address.size() >= 2 && address[0] == 'P') {
        sentence.talker = "P";
        sentence.type = std::string(address.substr(1));
    } else if (address.size() == 5) {
        sentence.talker = std::string(address.substr(0, 2));
        sentence.type = std::string(address.substr(2));
    } else {
        return fail(NmeaFault::badAddress, "address is not a talker and a type");
    }
    sentence.checksum = transmitted;
    if (comma != std::string_view::npos) {
        std::string_view rest = body.substr(comma + 1);
        // Empty fields are kept in place, so "a,,b" gives "a", "" and "b", and a trailing comma
        // adds a final empty field.
        while (true) {
            const auto next = rest.find(',');
            sentence.fields.emplace_back(rest.substr(0, next));
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    return result;
}

namespace NmeaField {

// The layout is checked before std::from_chars, so exponents, "inf", "nan", a lone sign, a lone
// "." and a second dot are all refused.
std::optional<double> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = false, dot = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits = true;
        } else if (text[i] == '.' && !dot) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    // from_chars takes no leading '+'.
    if (text[0] == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> latitude(std::string_view value, std::string_view hemisphere) {
    return degreesMinutes(value, hemisphere, 'N', 'S', 90.0);
}

std::optional<double> longitude(std::string_view value, std::string_view hemisphere) {
    return degreesMinutes(value, hemisphere, 'E', 'W', 180.0);
}

std::optional<double> timeOfDay(std::string_view text) {
    if (text.size() < 6 || !allDigits(text.substr(0, 6))) return std::nullopt;
    double fraction = 0;
    if (text.size() > 6) {
        // A bare trailing "." is accepted and adds no fraction.
        if (text[6] != '.' || (text.size() > 7 && !allDigits(text.substr(7)))) return std::nullopt;
        // ".25" becomes "0.25"; the digits were already checked, so the dereference always has a
        // value.
        if (text.size() > 7) fraction = *number(std::string("0") + std::string(text.substr(6)));
    }
    const int hours = twoDigits(text, 0), minutes = twoDigits(text, 2), seconds = twoDigits(text, 4);
    // A second of 60 allows a leap second: "235960.5" gives 86400.5.
    if (hours > 23 || minutes > 59 || seconds > 60) return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds + fraction;
}

std::optional<long long> date(std::string_view text) {
    if (text.size() != 6 || !allDigits(text)) return std::nullopt;
    const int day = twoDigits(text, 0), month = twoDigits(text, 2), yy = twoDigits(text, 4);
    // "230394" gives 23 March 1994; "230379" gives 2079.
    const int year = yy >= 80 ? 1900 + yy : 2000 + yy;
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // In 1980-2079 the only century year is 2000, which is a leap year by the 400 rule.
    const int days = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > days) return std::nullopt;
    return DateFormat::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::optional<Date> dateTime(std::string_view dateText, std::string_view timeText) {
    const auto days = date(dateText);
    const auto seconds = timeOfDay(timeText);
    if (!days || !seconds) return std::nullopt;
    return Date::fromTimeIntervalSince1970(static_cast<double>(*days) * 86400.0 + *seconds);
}

} // namespace NmeaField

} // namespace velmora
