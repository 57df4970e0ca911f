/*
 * Shortens names to fit the 255-byte component limit without splitting a UTF-8 character.
 * utf8Prefix walks the text one character at a time, sizing each with sequenceLength and falling
 * back to single bytes where a sequence is malformed; fitting and temporaryBeside first work out
 * the room left after their fixed parts, then hand that room to utf8Prefix.
 */
#include "Platform/FileName.hpp"

#include <algorithm>

namespace velmora::FileName {

namespace {
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the UTF-8 character that starts with `lead`; 1 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Leads 0xE0 to 0xEF start three-byte characters; 0xF5 to 0xFF start none and count as one
    // byte.
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    // Continuation bytes and the leads 0xC0 and 0xC1 fall through to 1.
    if (lead >= 0xC2) return 2;
    return 1;
}
} // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const auto lead = static_cast<unsigned char>(text[end]);
        std::size_t length = sequenceLength(lead);
        // A sequence that is cut short or malformed is taken a byte at a time.
        if (length > 1 && (end + length > text.size() ||
                           !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(end + 1),
                                        text.begin() + static_cast<std::ptrdiff_t>(end + length), [](char c) {
                                            return isContinuation(static_cast<unsigned char>(c));
                                        })))
            length = 1;
        // With "aé" (61 C3 A9) and maxBytes 2, "a" ends at 1, then 1 + 2 > 2 stops the walk, so
        // "a" comes back.
        if (end + length > maxBytes) break;
        end += length;
    }
    return text.substr(0, end);
}

std::string fitting(std::string_view stem, std::string_view suffix) {
    const std::size_t room = suffix.size() < kMaxComponentBytes ? kMaxComponentBytes - suffix.size() : 0;
    return std::string(utf8Prefix(stem, room)) + std::string(suffix);
}

std::filesystem::path temporaryBeside(const std::filesystem::path& path, std::string_view suffix,
                                      std::size_t reserve) {
    const std::string name = path.filename().string();
    // The 1 is the leading dot: a ".tmp" suffix with reserve 7 makes fixed 12 and leaves 243 bytes
    // for the name.
    const std::size_t fixed = 1 + suffix.size() + reserve;
    const std::size_t room = fixed < kMaxComponentBytes ? kMaxComponentBytes - fixed : 0;
    return path.parent_path() / ("." + std::string(utf8Prefix(name, room)) + std::string(suffix));
}

} // namespace velmora::FileName
