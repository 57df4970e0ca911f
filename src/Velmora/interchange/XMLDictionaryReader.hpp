#pragma once

#include "Platform/Result.hpp"
#include "Platform/Value.hpp"

#include <string_view>
#include <vector>

namespace velmora {

// Reads XML into nested dictionaries addressed by element path: an element with child elements
// becomes a dictionary of child name to value (a name that repeats holds an array, in document
// order), an element without children becomes its text. Attributes are not kept. No DTD is read
// and no entity beyond the five predefined ones is expanded.
class XMLDictionaryReader {
  public:
    // {"root name": value of the root element}, or the parser's error with its byte offset.
    static Result<Value> dictionaryForXMLString(std::string_view text);

    // The value at a dot-separated path ("xml.Document.Track.name"), or null when absent.
    static const Value* valueAtPath(const Value& root, std::string_view path);
    // The entries at a path as a list: an array's members, a single value as a list of one,
    // nothing as an empty list.
    static std::vector<const Value*> listAtPath(const Value& root, std::string_view path);
};

} // namespace velmora
