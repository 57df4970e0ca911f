#pragma once

#include "Velmora/formats/NmeaSentence.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::testing {

// The properties every input must keep, for the fuzz target and the random-input test: parsing
// never crashes, and a sentence that parses with a checksum writes back to exactly the line it came
// from (so no byte is lost, invented or moved between fields). Returns an empty text or what broke.
inline std::string checkNmeaSentence(std::string_view line) {
    for (auto rule : {NmeaSentence::ChecksumRule::required, NmeaSentence::ChecksumRule::optional}) {
        const auto parsed = NmeaSentence::parse(line, rule);
        if (!parsed) {
            if (parsed.message.empty()) return "a fault without a message";
            continue;
        }
        const NmeaSentence& s = parsed.sentence;
        if (rule == NmeaSentence::ChecksumRule::required && !s.checksum) return "accepted without checksum";
        std::string body = s.address();
        for (const auto& field : s.fields)
            body += "," + field;
        std::string rebuilt = std::string(1, s.start) + body;
        if (s.checksum) {
            if (*s.checksum != NmeaSentence::checksumOf(body)) return "checksum does not match the fields";
            char digits[4];
            std::snprintf(digits, sizeof digits, "%02X", *s.checksum);
            rebuilt += std::string("*") + digits;
        }
        std::string_view trimmed = line;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
            trimmed.remove_suffix(1);
        std::string upper(trimmed);
        if (s.checksum && upper.size() >= 2) {
            for (auto i = upper.size() - 2; i < upper.size(); ++i)
                if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
        }
        if (rebuilt != upper) return "fields do not write back to the line: " + rebuilt;
        // The field readers take any text.
        for (const auto& field : s.fields) {
            (void)NmeaField::number(field);
            (void)NmeaField::timeOfDay(field);
            (void)NmeaField::date(field);
            (void)NmeaField::latitude(field, s.field(1));
            (void)NmeaField::longitude(field, s.field(1));
        }
    }
    return {};
}

} // namespace velmora::testing
