/*
 * Parses XML text with pugixml into nested Value dictionaries and reads them back by dot-separated
 * path. dictionaryForXMLString puts the root element's value under the root's name, and
 * elementValue recurses through each element, folding repeated child names into arrays.
 * valueAtPath walks the keys one by one, stepping into the first member of any array on the way.
 * listAtPath widens whatever sits at the end of the path into a list.
 */
#include "Velmora/interchange/XMLDictionaryReader.hpp"

#include <pugixml.hpp>

#include <string>

namespace velmora {

namespace {

// Depth-limited so that a hostile file of deeply nested elements cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// An empty view also counts as blank.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Value elementValue(const pugi::xml_node& node, int depth) {
    std::string text;
    bool hasChildren = false;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element)
            hasChildren = true;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    // An element at depth 256 keeps only its own text, so any child elements below it are dropped.
    if (!hasChildren || depth >= kMaxDepth) return Value(text);
    Value::Dictionary entries;
    for (const auto& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        Value value = elementValue(child, depth + 1);
        // Repeats fold in document order: for <a>1</a><a>2</a><a>3</a>, the first inserts "1", the
        // second turns it into ["1","2"], and the third appends "3".
        auto [it, inserted] = entries.try_emplace(child.name(), std::move(value));
        if (inserted) continue;
        // elementValue never returns an array itself, so an array here can only come from an
        // earlier repeat.
        if (auto* list = it->second.ifArray()) {
            list->push_back(std::move(value));
        } else {
            Value::Array both{std::move(it->second), std::move(value)};
            it->second = Value(std::move(both));
        }
    }
    // Mixed content keeps its non-blank text under "text". It is assigned last, so it replaces a
    // child element that is also named "text".
    if (!blank(text)) entries["text"] = Value(text);
    return Value(std::move(entries));
}

} // namespace

Result<Value> XMLDictionaryReader::dictionaryForXMLString(std::string_view text) {
    pugi::xml_document document;
    const auto parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    // The error carries the parser's description and byte offset, with no file name; callers that
    // know the file set it themselves.
    if (!parsed) return Error(parsed.description(), {}, 0, static_cast<std::int64_t>(parsed.offset));
    const auto root = document.document_element();
    if (!root) return Error("no root element");
    Value::Dictionary top;
    top[root.name()] = elementValue(root, 0);
    return Value(std::move(top));
}

const Value* XMLDictionaryReader::valueAtPath(const Value& root, std::string_view path) {
    const Value* at = &root;
    while (!path.empty()) {
        const auto dot = path.find('.');
        const std::string key(path.substr(0, dot));
        // For "a.b", the first pass takes key "a" and leaves "b". The second takes "b" and leaves
        // an empty path, which ends the loop.
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        // A repeated element on the way is read at its first occurrence.
        if (const auto* list = at->ifArray()) {
            // An empty array has no first occurrence to follow, so the path counts as absent.
            if (list->empty()) return nullptr;
            at = &list->front();
        }
        const auto* entries = at->ifDictionary();
        if (!entries) return nullptr;
        const auto found = entries->find(key);
        if (found == entries->end()) return nullptr;
        at = &found->second;
    }
    return at;
}

std::vector<const Value*> XMLDictionaryReader::listAtPath(const Value& root, std::string_view path) {
    std::vector<const Value*> out;
    const Value* value = valueAtPath(root, path);
    if (!value) return out;
    // A final array is not narrowed to its first member as intermediate arrays are; every member
    // is listed.
    if (const auto* list = value->ifArray()) {
        for (const auto& member : *list)
            out.push_back(&member);
    } else {
        out.push_back(value);
    }
    return out;
}

} // namespace velmora
