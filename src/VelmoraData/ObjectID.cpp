/*
 * Accepts a text only when it has exactly 24 characters, each a hexadecimal digit in either case;
 * empty text fails.
 */
#include "VelmoraData/ObjectID.hpp"

#include <algorithm>

namespace velmora::data {

bool ObjectID::isValid(std::string_view text) {
    return text.size() == 24 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace velmora::data
