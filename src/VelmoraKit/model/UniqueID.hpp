#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A fresh random (version 4) UUID as upper-case text of 36 characters, 8-4-4-4-12 hexadecimal
// digits with hyphens: the identity of a stored object across devices, files and the server.
std::string makeUniqueID();

// True for text of that form (upper-case digits only).
bool isUniqueID(std::string_view text);

} // namespace velmora
