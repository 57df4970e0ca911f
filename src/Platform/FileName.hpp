#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// File names within what the file system allows: 255 bytes per name component on every file
// system the program runs on.
namespace FileName {

inline constexpr std::size_t kMaxComponentBytes = 255;

// The longest start of `text` of at most `maxBytes` bytes that ends on a whole UTF-8 character
// (a character is never cut in half; bytes that are not UTF-8 count one each).
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// `stem` shortened so that stem + suffix fits in one name component; the suffix (a counter, an
// extension) is kept whole.
std::string fitting(std::string_view stem, std::string_view suffix);

// A hidden name beside `path` for writing it before a rename: "." + its name + `suffix`, its name
// shortened when needed so that the temporary name fits too, with `reserve` bytes to spare for
// what a library adds to it (a ".XXXXXX" of its own).
std::filesystem::path temporaryBeside(const std::filesystem::path& path, std::string_view suffix,
                                      std::size_t reserve = 0);

} // namespace FileName

} // namespace velmora
