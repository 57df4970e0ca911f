#pragma once

#include "Platform/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Why a line is not a usable NMEA 0183 sentence.
enum class NmeaFault {
    none,
    notASentence,    // empty, a comment, or not starting with '$' or '!'
    badCharacter,    // a control byte, a byte above 0x7E, or a '$', '!' or '*' inside the body
    badAddress,      // the address field is not a talker and sentence type
    missingChecksum, // no "*HH" where one is required
    badChecksum,     // the "*HH" is malformed or does not match the body
};

// One NMEA 0183 sentence taken apart: talker, sentence type, data fields and checksum. Pure text
// work without I/O, shared by the log replay location source and the NMEA file reader.
//
// Error contract: `parse` never throws and never reads past the text it is given; every fault
// comes back as an NmeaFault with a message.
struct NmeaParseResult;

struct NmeaSentence {
    char start = '$';                     // '$' parametric sentence, '!' encapsulated sentence
    std::string talker;                   // "GP", "GN", "GL" ...; "P" for proprietary sentences
    std::string type;                     // "RMC", "GGA" ...; for proprietary ones the rest of the address
    std::vector<std::string> fields;      // the data fields after the address, checksum removed
    std::optional<std::uint8_t> checksum; // as transmitted; absent when the sentence has none

    std::string address() const { return talker + type; }
    // Data field `index` (0 = the first field after the address), empty when absent.
    std::string_view field(std::size_t index) const {
        return index < fields.size() ? std::string_view(fields[index]) : std::string_view();
    }

    enum class ChecksumRule { required, optional };

    // The longest sentence, from its start character to its checksum, line break excluded: the
    // standard allows 82 characters with the line break; 2 more are tolerated for receivers that
    // overrun it. Readers of logs skip longer lines without holding them.
    static constexpr std::size_t kMaxLineLength = 82;

    // Parses one line; a trailing CR and/or LF is ignored. Checksums are two hexadecimal digits
    // of either case.
    static NmeaParseResult parse(std::string_view line, ChecksumRule rule = ChecksumRule::required);

    // XOR of the bytes between the start character and the '*' (the body).
    static std::uint8_t checksumOf(std::string_view body);
};

// A parsed sentence or the reason there is none.
struct NmeaParseResult {
    NmeaFault fault = NmeaFault::none;
    std::string message; // empty on success
    NmeaSentence sentence;
    explicit operator bool() const { return fault == NmeaFault::none; }
};

// Readers of the field layouts that NMEA sentences share. Each returns absent for an empty
// field, text that is not in the layout, or a value that cannot be (minutes of 60, month 13).
namespace NmeaField {

// A decimal number: optional sign, digits, optional fraction. No exponent, no "nan" or "inf".
std::optional<double> number(std::string_view text);
// ddmm.mmmm with hemisphere "N" or "S": degrees, -90..90.
std::optional<double> latitude(std::string_view value, std::string_view hemisphere);
// dddmm.mmmm with hemisphere "E" or "W": degrees, -180..180.
std::optional<double> longitude(std::string_view value, std::string_view hemisphere);
// hhmmss or hhmmss.sss (UTC): seconds since midnight, 0..<86401 (a leap second is allowed).
std::optional<double> timeOfDay(std::string_view text);
// ddmmyy (UTC): days since 1970-01-01. Two-digit years 80-99 are 1980-1999, 00-79 are
// 2000-2079: receivers count from the start of GPS time in 1980.
std::optional<long long> date(std::string_view text);
// The instant of a date field and a time field together.
std::optional<Date> dateTime(std::string_view dateText, std::string_view timeText);

} // namespace NmeaField

} // namespace velmora
