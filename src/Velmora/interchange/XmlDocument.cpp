/*
 * Builds a pugixml document from bytes or from a file after checking the encoding, and offers
 * accessors that tolerate empty handles and skip non-element nodes. initWithXMLData decides from
 * the first bytes and the XML declaration whether the text is meant as UTF-8, validates it if so,
 * then lets pugixml detect the encoding and parse. initWithContentsOfFile reads a size-bounded
 * file whole and passes it on. firstChild and nextSibling yield only element nodes, and
 * childElementNamed is built on them.
 */
#include "Velmora/interchange/XmlDocument.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/InputFile.hpp"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// The encoding named by the XML declaration, lower-cased; empty when none is named.
std::string declaredEncoding(std::span<const std::uint8_t> bytes) {
    // Only the first 200 bytes are searched, and the declaration must start at byte 0, so a
    // leading byte-order mark makes the encoding read as unnamed.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                std::min<std::size_t>(bytes.size(), 200));
    if (head.substr(0, 5) != "<?xml") return {};
    const auto end = head.find("?>");
    const auto at = head.find("encoding");
    // An "encoding" found after "?>" lies in the body and is ignored. If "?>" is not within the
    // 200 bytes, the first "encoding" is taken.
    if (at == std::string_view::npos || (end != std::string_view::npos && at > end)) return {};
    const auto quote = head.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return {};
    // The closing quote must match the opening one, so both encoding="x" and encoding='x' work.
    const auto close = head.find(head[quote], quote + 1);
    if (close == std::string_view::npos) return {};
    std::string name(head.substr(quote + 1, close - quote - 1));
    // Lower-casing lets "UTF-8" match the comparison against "utf-8".
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool startsWithUtf16Or32(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return false;
    if ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)) return true;
    // Any zero in the first two bytes means a wide encoding: "<" is 3C 00 in UTF-16LE and 00 3C in
    // UTF-16BE.
    return bytes[0] == 0 || bytes[1] == 0; // "<" in UTF-16 or UTF-32 without a mark
}

} // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The lead byte gives the sequence length and its payload bits: 110xxxxx starts two bytes,
        // 1110xxxx three, and 11110xxx four.
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07u;
        } else {
            // A stray continuation byte (10xxxxxx) or a lead byte of F8 or above is rejected.
            return false;
        }
        // A sequence cut off by the end of the data is invalid.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // This rejects overlong forms, such as C0 80 decoding to 0, which is below 0x80. It also
        // rejects surrogates, such as ED A0 80 giving D800, and anything above U+10FFFF.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

Result<XmlDocument> XmlDocument::initWithXMLData(std::span<const std::uint8_t> bytes,
                                                 const std::string& fileName) {
    const auto encoding = declaredEncoding(bytes);
    // Bytes count as UTF-8 when they show no UTF-16 or UTF-32 signs and name no encoding, or name
    // utf-8 or utf8. A declared "iso-8859-1" skips validation.
    const bool utf8 =
        !startsWithUtf16Or32(bytes) && (encoding.empty() || encoding == "utf-8" || encoding == "utf8");
    if (utf8 && !isValidUtf8(bytes)) return Error("XML: the text is not UTF-8", fileName);
    XmlDocument document;
    // Default parsing: no document type, so no entity declarations are read or expanded.
    const auto result =
        document.document_->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        return Error(std::string("XML: ") + result.description(), fileName, 0,
                     static_cast<std::int64_t>(result.offset));
    // Input that parses but holds no element, for example only a comment, is refused here.
    if (!document.rootXMLElement()) return Error("XML: no root element", fileName);
    return document;
}

Result<XmlDocument> XmlDocument::initWithContentsOfFile(const std::filesystem::path& path) {
    // A document is read whole (unlike a streamed GPX file): bounded like an archive.
    auto file = InputFile::open(path, InputFile::archiveLimit(), "document");
    // An open failure, such as a file over the limit, is returned unchanged.
    if (!file) return file.error();
    auto bytes = file->readAll();
    if (!bytes) return bytes.error();
    return initWithXMLData(*bytes, path.string());
}

std::optional<std::string> XmlDocument::textForElement(pugi::xml_node element) {
    if (!element) return std::nullopt;
    std::string text;
    // Only direct text and CDATA children are joined; text inside child elements is not included.
    for (auto child = element.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    return text;
}

std::optional<std::string> XmlDocument::valueOfAttributeNamed(const char* name, pugi::xml_node element) {
    // On an empty handle, pugixml returns an empty attribute, so the result is nullopt.
    const auto attribute = element.attribute(name);
    if (!attribute) return std::nullopt;
    return std::string(attribute.value());
}

pugi::xml_node XmlDocument::childElementNamed(const char* name, pugi::xml_node parent) {
    // Returns the first match in document order; later elements with the same name are not
    // reached.
    for (auto child = firstChild(parent); child; child = nextSibling(child))
        if (std::string_view(child.name()) == name) return child;
    return {};
}

pugi::xml_node XmlDocument::firstChild(pugi::xml_node element) {
    auto child = element.first_child();
    // Comments, text and processing instructions between elements are skipped.
    while (child && child.type() != pugi::node_element)
        child = child.next_sibling();
    return child;
}

pugi::xml_node XmlDocument::nextSibling(pugi::xml_node element) {
    auto next = element.next_sibling();
    while (next && next.type() != pugi::node_element)
        next = next.next_sibling();
    return next;
}

} // namespace velmora
