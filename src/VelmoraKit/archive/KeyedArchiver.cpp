#include "VelmoraKit/archive/KeyedArchiver.hpp"

#include "VelmoraKit/archive/ArchiveClass.hpp"
#include "VelmoraKit/archive/detail/PlistNode.hpp"

#include <bit>
#include <cstdlib>
#include <fmt/format.h>

namespace velmora {

using detail::PlistNode;

namespace {

constexpr std::uint64_t kKeyedArchiveVersion = 100000;

// libplist takes C strings, so text with a NUL would be cut short without a word; and it expects
// UTF-8. Both are refused rather than written wrong.
std::optional<std::string> textProblem(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return "holds a NUL character";
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return "is not UTF-8";
        std::uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return "is not UTF-8";
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8 either.
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return "is not UTF-8";
        i += length;
    }
    return std::nullopt;
}

} // namespace

struct KeyedArchiver::State {
    PlistNode top{plist_new_dict()};
    std::vector<PlistNode> objects;
    std::vector<plist_t> open; // dictionaries being filled, innermost last; the first is "$top"
    std::map<std::string, std::uint64_t, std::less<>> strings;
    std::map<std::pair<int, std::uint64_t>, std::uint64_t> numbers;
    std::map<std::string, std::uint64_t, std::less<>> classes;
    bool finished = false;

    State() {
        objects.emplace_back(plist_new_string("$null"));
        open.push_back(top.get());
    }
};

namespace {

// Number objects are shared by kind and bit pattern, as the platform shares equal small numbers.
enum NumberKind { kBoolNumber, kIntegerNumber, kRealNumber };

std::string storedKey(std::string_view key) {
    return key.starts_with('$') ? "$" + std::string(key) : std::string(key);
}

plist_t uidList(const std::vector<std::uint64_t> &uids) {
    plist_t list = plist_new_array();
    for (auto uid : uids)
        plist_array_append_item(list, plist_new_uid(uid));
    return list;
}

plist_t dataNode(const std::vector<std::uint8_t> &bytes) {
    return plist_new_data(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

} // namespace

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::failWithError(std::string message) {
    if (!error_) error_ = Error{"cannot archive: " + std::move(message)};
}

bool KeyedArchiver::checkText(std::string_view what, std::string_view text) {
    if (auto problem = textProblem(text)) {
        failWithError(fmt::format("{} {}", what, *problem));
        return false;
    }
    return true;
}

void KeyedArchiver::setInline(std::string_view key, void *node) {
    PlistNode owned(node);
    if (!checkText("key", key) || failed() || state_->finished) return;
    plist_dict_set_item(state_->open.back(), storedKey(key).c_str(), owned.release());
}

void KeyedArchiver::setObjectReference(std::string_view key, std::uint64_t uid) {
    if (uid != 0) setInline(key, plist_new_uid(uid));
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
    setInline(key, plist_new_bool(value ? 1 : 0));
}

void KeyedArchiver::encodeInteger(std::string_view key, std::int64_t value) {
    setInline(key, plist_new_uint(static_cast<std::uint64_t>(value)));
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) {
    setInline(key, plist_new_real(value));
}

void KeyedArchiver::encodeBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
    setInline(key, plist_new_data(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::uint64_t KeyedArchiver::numberObject(int kind, std::uint64_t bits) {
    auto [it, inserted] = state_->numbers.try_emplace({kind, bits}, state_->objects.size());
    if (inserted) {
        plist_t node = kind == kBoolNumber      ? plist_new_bool(bits != 0 ? 1 : 0)
                       : kind == kIntegerNumber ? plist_new_uint(bits)
                                                : plist_new_real(std::bit_cast<double>(bits));
        state_->objects.emplace_back(node);
    }
    return it->second;
}

std::uint64_t KeyedArchiver::stringObject(const std::string &text) {
    if (!checkText("text", text)) return 0;
    auto [it, inserted] = state_->strings.try_emplace(text, state_->objects.size());
    if (inserted) state_->objects.emplace_back(plist_new_string(text.c_str()));
    return it->second;
}

void KeyedArchiver::encodeNumber(std::string_view key, std::optional<double> value) {
    if (value) setObjectReference(key, numberObject(kRealNumber, std::bit_cast<std::uint64_t>(*value)));
}

void KeyedArchiver::encodeIntegerNumber(std::string_view key, std::optional<std::int64_t> value) {
    if (value) setObjectReference(key, numberObject(kIntegerNumber, static_cast<std::uint64_t>(*value)));
}

void KeyedArchiver::encodeBoolNumber(std::string_view key, std::optional<bool> value) {
    if (value) setObjectReference(key, numberObject(kBoolNumber, *value ? 1 : 0));
}

void KeyedArchiver::encodeString(std::string_view key, const std::optional<std::string> &value) {
    if (value) setObjectReference(key, stringObject(*value));
}

void KeyedArchiver::encodeDate(std::string_view key, std::optional<Date> value) {
    if (value) encodeObject(key, ArchiveValue::date(*value));
}

void KeyedArchiver::encodeData(std::string_view key, const std::optional<Bytes> &value) {
    if (value) encodeObject(key, ArchiveValue::data(*value));
}

void KeyedArchiver::encodeObject(std::string_view key, const ArchiveValue &value) {
    setObjectReference(key, encodeValue(value));
}

std::uint64_t KeyedArchiver::reserveObject() {
    state_->objects.emplace_back(nullptr);
    return state_->objects.size() - 1;
}

std::uint64_t KeyedArchiver::beginObject() {
    const std::uint64_t uid = reserveObject();
    state_->objects[uid] = PlistNode(plist_new_dict());
    state_->open.push_back(state_->objects[uid].get());
    return uid;
}

void KeyedArchiver::endObject(std::uint64_t uid, std::string_view className) {
    state_->open.pop_back();
    // The class description follows the object's contents, as in the platform's archives.
    auto it = state_->classes.find(className);
    if (it == state_->classes.end()) {
        PlistNode description(plist_new_dict());
        plist_dict_set_item(description.get(), "$classname",
                            plist_new_string(std::string(className).c_str()));
        plist_t chain = plist_new_array();
        for (const auto &name : ArchiveClass::hierarchy(className))
            plist_array_append_item(chain, plist_new_string(name.c_str()));
        plist_dict_set_item(description.get(), "$classes", chain);
        it = state_->classes.emplace(std::string(className), state_->objects.size()).first;
        state_->objects.push_back(std::move(description));
    }
    plist_dict_set_item(state_->objects[uid].get(), "$class", plist_new_uid(it->second));
}

void KeyedArchiver::finishCollection(std::uint64_t uid, const std::vector<std::uint64_t> &members,
                                     bool isSet) {
    state_->objects[uid] = PlistNode(plist_new_dict());
    plist_dict_set_item(state_->objects[uid].get(), "NS.objects", uidList(members));
    state_->open.push_back(state_->objects[uid].get());
    endObject(uid, isSet ? ArchiveClass::kNSSet : ArchiveClass::kNSArray);
}

// Writes a plain value as an object of "$objects" and returns its UID (0, "$null", for null).
std::uint64_t KeyedArchiver::encodeValue(const ArchiveValue &value) {
    using Kind = ArchiveValue::Kind;
    switch (value.kind()) {
    case Kind::Null:
        return 0;
    case Kind::Bool:
        return numberObject(kBoolNumber, *value.ifBool() ? 1 : 0);
    case Kind::Integer:
        return numberObject(kIntegerNumber, static_cast<std::uint64_t>(*value.ifInteger()));
    case Kind::Real:
        return numberObject(kRealNumber, std::bit_cast<std::uint64_t>(*value.ifReal()));
    case Kind::String: {
        if (!value.isMutable()) return stringObject(*value.ifString());
        if (!checkText("text", *value.ifString())) return 0;
        const auto uid = beginObject();
        setInline("NS.string", plist_new_string(value.ifString()->c_str()));
        endObject(uid, ArchiveClass::kNSMutableString);
        return uid;
    }
    case Kind::Date: {
        const auto uid = beginObject();
        setInline("NS.time", plist_new_real(value.ifDate()->timeIntervalSinceReferenceDate()));
        endObject(uid, ArchiveClass::kNSDate);
        return uid;
    }
    case Kind::Data: {
        // Immutable data is a plain data object; the mutable buffer is an object of its class.
        if (!value.isMutable()) {
            state_->objects.emplace_back(dataNode(*value.ifData()));
            return state_->objects.size() - 1;
        }
        const auto uid = beginObject();
        setInline("NS.data", dataNode(*value.ifData()));
        endObject(uid, ArchiveClass::kNSMutableData);
        return uid;
    }
    case Kind::Array:
    case Kind::Set: {
        const auto uid = beginObject();
        std::vector<std::uint64_t> members;
        for (const auto &member : *value.members())
            members.push_back(encodeValue(member));
        setInline("NS.objects", uidList(members));
        endObject(uid, value.className());
        return uid;
    }
    case Kind::Dictionary: {
        const auto uid = beginObject();
        std::vector<std::uint64_t> keys, objects;
        for (const auto &entry : *value.entries()) {
            keys.push_back(encodeValue(entry.key));
            objects.push_back(encodeValue(entry.value));
        }
        setInline("NS.keys", uidList(keys));
        setInline("NS.objects", uidList(objects));
        endObject(uid, value.className());
        return uid;
    }
    case Kind::Object: {
        const auto &object = *value.ifObject();
        if (object.className.empty()) {
            failWithError("an object without a class name");
            return 0;
        }
        const auto uid = beginObject();
        for (const auto &field : object.fields) {
            const auto &v = field.value;
            if (field.inlineValue && v.kind() == Kind::Bool)
                encodeBool(field.key, *v.ifBool());
            else if (field.inlineValue && v.kind() == Kind::Integer)
                encodeInteger(field.key, *v.ifInteger());
            else if (field.inlineValue && v.kind() == Kind::Real)
                encodeDouble(field.key, *v.ifReal());
            else if (field.inlineValue && v.kind() == Kind::Data && !v.isMutable())
                encodeBytes(field.key, *v.ifData());
            else
                encodeObject(field.key, v);
        }
        endObject(uid, object.className);
        return uid;
    }
    }
    return 0;
}

Result<KeyedArchiver::Bytes> KeyedArchiver::archivedDataWithRootObject(const ArchiveValue &root) {
    KeyedArchiver archiver;
    archiver.encodeObject("root", root);
    return archiver.encodedData();
}

Result<KeyedArchiver::Bytes> KeyedArchiver::encodedData() {
    if (state_->finished) return Error{"cannot archive: the archive is already finished"};
    state_->finished = true;
    if (error_) return *error_;

    PlistNode root(plist_new_dict());
    plist_dict_set_item(root.get(), "$version", plist_new_uint(kKeyedArchiveVersion));
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root.get(), "$top", state_->top.release());
    plist_t objects = plist_new_array();
    for (auto &object : state_->objects)
        plist_array_append_item(objects, object ? object.release() : plist_new_string("$null"));
    plist_dict_set_item(root.get(), "$objects", objects);

    char *bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes) return Error{"cannot archive: the property list writer failed"};
    Bytes out(reinterpret_cast<std::uint8_t *>(bytes), reinterpret_cast<std::uint8_t *>(bytes) + length);
    std::free(bytes);
    return out;
}

} // namespace velmora
