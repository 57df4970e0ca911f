#pragma once

#include "Platform/Result.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// An XML document as a tree of elements (pugixml), for documents a reader walks back and forth
// (KML). Entities are never expanded beyond XML's five and character references: the document
// type is skipped, so neither nested nor external entities can grow or leak anything.
//
// The accessors never fail on missing data: an absent element is an empty handle, its text and
// attributes absent values, as with the element-tree reader the importers were written against.
//
// Error contract: `initWithXMLData` returns an Error naming the file, with the byte offset, when
// the bytes are not well-formed XML with a root element, or are not UTF-8 while declaring no
// other encoding. Nothing throws.
class XmlDocument {
  public:
    static Result<XmlDocument> initWithXMLData(std::span<const std::uint8_t> bytes,
                                               const std::string& fileName);
    static Result<XmlDocument> initWithContentsOfFile(const std::filesystem::path& path);

    pugi::xml_node rootXMLElement() const { return document_->document_element(); }

    // The element's name ("" for an empty handle).
    static std::string_view elementName(pugi::xml_node element) { return element.name(); }
    // The text directly inside the element (its text and CDATA pieces joined); absent for an
    // absent element.
    static std::optional<std::string> textForElement(pugi::xml_node element);
    static std::optional<std::string> valueOfAttributeNamed(const char* name, pugi::xml_node element);
    // The first child element named `name`, or an empty handle.
    static pugi::xml_node childElementNamed(const char* name, pugi::xml_node parent);
    // The first child element and the next sibling element, or empty handles.
    static pugi::xml_node firstChild(pugi::xml_node element);
    static pugi::xml_node nextSibling(pugi::xml_node element);

  private:
    XmlDocument() : document_(std::make_unique<pugi::xml_document>()) {}
    std::unique_ptr<pugi::xml_document> document_;
};

// True when `bytes` are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::span<const std::uint8_t> bytes);

} // namespace velmora
