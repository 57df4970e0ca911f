#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::detail {

// A tile URL template cut into pieces: every "{" and "}" becomes "#", every upper-case X, Y and Z
// its lower-case letter, and the text is split at "#" (empty pieces kept). For
// "https://{a-c}.tile.example.org/{z}/{x}/{y}.png" the pieces are "https://", "a-c",
// ".tile.example.org/", "z", "/", "x", "/", "y", ".png".
std::vector<std::string> splitTileURLTemplate(std::string_view url);

// The server-index kind that the pieces announce: when the second piece is a range ("a-c",
// "1-4") rather than x, y or z, "number" for a range starting with decimal digits only and
// "letter" otherwise; absent when the pieces say nothing (the stored kind then stays).
std::optional<std::string> serverIndexTypeOfPieces(const std::vector<std::string>& pieces);

// "none" 0, "number" 1, "letter" 2; any other text or none at all 0.
std::int64_t serverIndexTypeNumber(const std::optional<std::string>& type);

} // namespace velmora::detail
