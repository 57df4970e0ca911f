#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace velmora {

class XmlStreamParser;

// A streaming XML reader (expat) for files too long to hold as an element tree: a GPX track of
// a million points is 110 MB of text and would take over 250 MB as a tree, while a stream needs
// only the element being read.
//
// Documents that declare entities are refused, so neither nested ("billion laughs") nor external
// entities are ever expanded; external DTDs are never fetched. Text must be well-formed in one of
// the encodings XML requires of every reader (UTF-8, UTF-16) or the one it declares among
// ISO-8859-1 and US-ASCII.
//
// What is held stays bounded whatever the document: elements nested deeper than kMaxDepth and a
// tag, attribute or comment longer than kMaxMarkupBytes (`parseFile`) end the reading with an
// error; text comes to the handler in pieces, which bounds its own copies.
//
// Error contract: `parseFile` and `parseText` return an Error with the parser's message, the file
// and the line and byte offset of the fault; a handler may stop the reading with its own Error
// (`Handler::stop`), which comes back unchanged. Nothing throws.
class XmlStream {
  public:
    class Handler {
      public:
        virtual ~Handler() = default;
        // `attributes` alternate names and values and end with a null pointer.
        virtual void startElement(std::string_view name, const char* const* attributes) = 0;
        virtual void endElement(std::string_view name) = 0;
        // Text of the current element, in pieces of any size.
        virtual void characters(std::string_view text) = 0;

        // Ends the reading at once with `error`.
        void stop(Error error);

      private:
        friend class XmlStreamParser;
        std::function<void(Error)> stop_;
    };

    // Reads the file in pieces of `kChunkBytes`; `progress` hears the bytes read so far.
    static Status parseFile(const std::filesystem::path& path, Handler& handler,
                            const std::function<void(std::uint64_t)>& progress = {});
    static Status parseText(std::string_view text, Handler& handler, const std::string& name = {});

    static constexpr std::size_t kChunkBytes = 1 << 18;
    // No GPX or KML document nests past a few dozen levels; a million levels took expat's stack
    // of open elements to hundreds of MB.
    static constexpr int kMaxDepth = 1000;
    // The longest tag with its attributes (or comment) read; real start tags are below 1 KB.
    static constexpr std::uint64_t kMaxMarkupBytes = 1 << 20;
};

// The value of the attribute `name` among expat's name/value pairs, or null.
const char* xmlAttribute(const char* const* attributes, std::string_view name);

} // namespace velmora
