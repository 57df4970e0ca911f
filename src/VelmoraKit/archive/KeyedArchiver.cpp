/*
 * Builds a keyed archive in a BinaryPropertyListWriter. State keeps the "$objects" table of
 * property-list references, a stack of dictionaries being filled, and maps that share keys,
 * strings and class descriptions. beginObject reserves an object's "$objects" slot and opens its
 * dictionary. Each encode call then adds one key to the innermost open dictionary through
 * setInline. endObject appends "$class" and writes the dictionary into the reserved slot, so begin
 * and end calls must nest. The first error is kept and turns later writes into no-ops; encodedData
 * builds the outer dictionary, and only its first call can succeed.
 */
#include "VelmoraKit/archive/KeyedArchiver.hpp"

#include "Platform/detail/BinaryPropertyListWriter.hpp"
#include "VelmoraKit/archive/ArchiveClass.hpp"

#include <bit>
#include <fmt/format.h>

namespace velmora {

using Ref = detail::BinaryPropertyListWriter::Ref;

namespace {

// Written as "$version"; KeyedUnarchiver accepts only this value.
constexpr std::int64_t kKeyedArchiveVersion = 100000;

// Text is stored as ASCII or UTF-16, so it has to be UTF-8 to be converted faithfully.
std::optional<std::string> textProblem(std::string_view text) {
    // Walks the text one UTF-8 sequence at a time, taking the length from the lead byte. Below
    // 0x80 is one byte, 110xxxxx two, 1110xxxx three and 11110xxx four. A stray continuation byte,
    // or 0xF8 and above, gives 0 and is refused.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return "is not UTF-8";
        // The lead byte keeps its payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
        // four. For "é", stored as C3 A9, the code is 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return "is not UTF-8";
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8 either.
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        // C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so it fails as
        // overlong. ED A0 80 decodes to 0xD800, a surrogate, and fails too.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return "is not UTF-8";
        i += length;
    }
    return std::nullopt;
}

} // namespace

// All mutable archive state sits behind state_, so the header needs only a forward declaration.
struct KeyedArchiver::State {
    struct Open {
        std::uint64_t uid; // the object's index in "$objects"; unused for "$top"
        // Key and value references in the order they were set; endObject adds "$class" as the last
        // entry.
        std::vector<std::pair<Ref, Ref>> entries;
    };
    detail::BinaryPropertyListWriter writer;
    // "$objects": archive UID -> property-list object, 4 bytes each (a streamed track archive has
    // tens of millions).
    std::vector<std::uint32_t> objects;
    std::vector<Open> open; // dictionaries being filled, innermost last; the first is "$top"
    // Text maps to the UID of its one shared string object in "$objects", so equal texts encoded
    // with encodeString share a UID.
    std::map<std::string, std::uint64_t, std::less<>> strings;
    // Class name maps to the UID of its class description, which is built once per archive.
    std::map<std::string, std::uint64_t, std::less<>> classes;
    std::map<std::string, Ref, std::less<>> keys; // key text -> its property-list string
    // Sentinel for a "$class" key string that has not been added yet.
    static constexpr Ref kNoRef = ~Ref{0};
    Ref classKey = kNoRef;
    bool finished = false;

    State() { start(); }
    State(KeyedArchiver::Sink sink, std::uint64_t maximumObjects) : writer(std::move(sink), maximumObjects) {
        start();
    }
    // UID 0 is always the "$null" string. The first open dictionary is "$top", and its uid field
    // is never used to write into "$objects".
    void start() {
        push(writer.addString("$null"));
        open.push_back(Open{0, {}});
    }
    std::uint64_t push(Ref ref) {
        // Each ref is narrowed to 32 bits to keep the table at four bytes per object.
        objects.push_back(static_cast<std::uint32_t>(ref));
        return objects.size() - 1;
    }
};

namespace {

enum NumberKind { kBoolNumber, kIntegerNumber, kRealNumber };

std::string storedKey(std::string_view key) {
    // "$foo" is stored as "$$foo", so a record key can never equal "$class" or another archive
    // key. KeyedUnarchiver strips the extra "$" when it lists an object's fields.
    return key.starts_with('$') ? "$" + std::string(key) : std::string(key);
}

} // namespace

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::KeyedArchiver(Sink sink, std::uint64_t maximumObjects)
    : state_(std::make_unique<State>(std::move(sink), maximumObjects)) {}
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

void KeyedArchiver::setInline(std::string_view key, Ref valueRef) {
    // After a failure, or after encodedData, every encode call does nothing.
    if (failed() || state_->finished) return;
    // Keys repeat in every object: looked up by their text, without building it again.
    auto known = state_->keys.find(key);
    // Only a key not seen before is checked. A bad key fails the archive and is never cached.
    if (known == state_->keys.end()) {
        if (!checkText("key", key)) return;
        known = state_->keys.emplace(std::string(key), state_->writer.addString(storedKey(key))).first;
    }
    const Ref keyRef = known->second;
    auto& entries = state_->open.back().entries;
    // Encoding a key twice keeps the later value; equal texts share one object, so refs compare.
    for (auto& entry : entries) {
        // The search is linear in the object's key count and compares refs, not texts.
        if (entry.first == keyRef) {
            entry.second = valueRef;
            return;
        }
    }
    entries.emplace_back(keyRef, valueRef);
}

void KeyedArchiver::setObjectReference(std::string_view key, std::uint64_t uid) {
    // UID 0 stands both for null and for a failed write, since stringObject returns 0 on bad text;
    // neither adds a key.
    if (uid != 0) setInline(key, state_->writer.addUid(uid));
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
    setInline(key, state_->writer.addBool(value));
}

void KeyedArchiver::encodeInteger(std::string_view key, std::int64_t value) {
    setInline(key, state_->writer.addInteger(value));
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) {
    setInline(key, state_->writer.addReal(value));
}

void KeyedArchiver::encodeBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
    setInline(key, state_->writer.addData(bytes));
}

// Each number object gets its own UID; equal numbers still share one property-list object.
std::uint64_t KeyedArchiver::numberObject(int kind, std::uint64_t bits) {
    auto& writer = state_->writer;
    // The kind decides how the 64 bits are read back: 0 or 1 for a bool, a two's-complement
    // integer, or the raw bits of a double. So -1 and -0.0 come through unchanged.
    return state_->push(kind == kBoolNumber      ? writer.addBool(bits != 0)
                        : kind == kIntegerNumber ? writer.addInteger(static_cast<std::int64_t>(bits))
                                                 : writer.addReal(std::bit_cast<double>(bits)));
}

std::uint64_t KeyedArchiver::stringObject(const std::string& text) {
    if (!checkText("text", text)) return 0;
    // A new string's UID is the current table size, because push appends at that index. With five
    // objects, the first "abc" becomes UID 5, and a later "abc" returns 5 without adding an entry.
    auto [it, inserted] = state_->strings.try_emplace(text, state_->objects.size());
    if (inserted) state_->push(state_->writer.addString(text));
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

void KeyedArchiver::encodeString(std::string_view key, const std::optional<std::string>& value) {
    if (value) setObjectReference(key, stringObject(*value));
}

void KeyedArchiver::encodeDate(std::string_view key, std::optional<Date> value) {
    if (value) encodeObject(key, ArchiveValue::date(*value));
}

void KeyedArchiver::encodeData(std::string_view key, const std::optional<Bytes>& value) {
    if (value) encodeObject(key, ArchiveValue::data(*value));
}

void KeyedArchiver::encodeObject(std::string_view key, const ArchiveValue& value) {
    setObjectReference(key, encodeValue(value));
}

// The writer holds a placeholder until endObject fills it with setDictionary. Reserving first
// gives a container a lower UID than the objects encoded inside it.
std::uint64_t KeyedArchiver::reserveObject() { return state_->push(state_->writer.reserve()); }

std::uint64_t KeyedArchiver::beginObject() {
    const std::uint64_t uid = reserveObject();
    state_->open.push_back(State::Open{uid, {}});
    return uid;
}

void KeyedArchiver::endObject(std::uint64_t uid, std::string_view className) {
    auto& writer = state_->writer;
    // The class description follows the object's contents, as in the platform's archives.
    auto it = state_->classes.find(className);
    if (it == state_->classes.end()) {
        // The class description lists the names from ArchiveClass::hierarchy under "$classes" and
        // is pushed once per class name. Later objects of the class refer to the same UID.
        std::vector<Ref> chain;
        for (const auto& name : ArchiveClass::hierarchy(className))
            chain.push_back(writer.addString(name));
        const Ref description =
            writer.addDictionary({{writer.addString("$classname"), writer.addString(className)},
                                  {writer.addString("$classes"), writer.addArray(std::move(chain))}});
        it = state_->classes.emplace(std::string(className), state_->push(description)).first;
    }
    // The entries are moved out before pop_back, because popping destroys the Open that holds
    // them.
    auto entries = std::move(state_->open.back().entries);
    state_->open.pop_back();
    if (state_->classKey == State::kNoRef) state_->classKey = writer.addString("$class");
    // "$class" is created once per archive and always goes last in the object's dictionary.
    entries.emplace_back(state_->classKey, writer.addUid(it->second));
    // objects[uid] still holds the reference reserved by beginObject or reserveObject, and that is
    // the one filled here.
    writer.setDictionary(state_->objects[uid], std::move(entries));
}

void KeyedArchiver::finishCollection(std::uint64_t uid, const std::vector<std::uint64_t>& members,
                                     bool isSet) {
    // The collection's dictionary is opened only now, after each member has opened and closed its
    // own. So "NS.objects" lands in the collection and not in whatever dictionary was innermost
    // meanwhile.
    state_->open.push_back(State::Open{uid, {}});
    std::vector<Ref> list;
    list.reserve(members.size());
    for (auto member : members)
        list.push_back(state_->writer.addUid(member));
    setInline("NS.objects", state_->writer.addArray(std::move(list)));
    endObject(uid, isSet ? ArchiveClass::kNSSet : ArchiveClass::kNSArray);
}

// Writes a plain value as an object of "$objects" and returns its UID (0, "$null", for null).
std::uint64_t KeyedArchiver::encodeValue(const ArchiveValue& value) {
    using Kind = ArchiveValue::Kind;
    auto& writer = state_->writer;
    // Builds the array of UID references used for "NS.objects" and "NS.keys".
    auto uidList = [&](const std::vector<std::uint64_t>& uids) {
        std::vector<Ref> list;
        list.reserve(uids.size());
        for (auto uid : uids)
            list.push_back(writer.addUid(uid));
        return writer.addArray(std::move(list));
    };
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
        // Immutable text is shared by content through stringObject. Mutable text becomes its own
        // NSMutableString object with the text under "NS.string", so two equal mutable strings are
        // two objects.
        if (!value.isMutable()) return stringObject(*value.ifString());
        if (!checkText("text", *value.ifString())) return 0;
        const auto uid = beginObject();
        setInline("NS.string", writer.addString(*value.ifString()));
        endObject(uid, ArchiveClass::kNSMutableString);
        return uid;
    }
    case Kind::Date: {
        const auto uid = beginObject();
        // A date is stored as seconds since the reference date, a real under "NS.time".
        setInline("NS.time", writer.addReal(value.ifDate()->timeIntervalSinceReferenceDate()));
        endObject(uid, ArchiveClass::kNSDate);
        return uid;
    }
    case Kind::Data: {
        // Immutable data is a plain data object; the mutable buffer is an object of its class.
        if (!value.isMutable()) return state_->push(writer.addData(*value.ifData()));
        const auto uid = beginObject();
        setInline("NS.data", writer.addData(*value.ifData()));
        endObject(uid, ArchiveClass::kNSMutableData);
        return uid;
    }
    case Kind::Array:
    case Kind::Set: {
        const auto uid = beginObject();
        // Each member is encoded in full, and its own dictionary closed, before "NS.objects" is
        // set below. That key therefore goes into this collection's still-open dictionary.
        std::vector<std::uint64_t> members;
        for (const auto& member : *value.members())
            members.push_back(encodeValue(member));
        setInline("NS.objects", uidList(members));
        endObject(uid, value.className());
        return uid;
    }
    case Kind::Dictionary: {
        const auto uid = beginObject();
        std::vector<std::uint64_t> keys, objects;
        for (const auto& entry : *value.entries()) {
            // Keys and values are encoded in pairs, so key i and value i share an index in
            // "NS.keys" and "NS.objects".
            keys.push_back(encodeValue(entry.key));
            objects.push_back(encodeValue(entry.value));
        }
        setInline("NS.keys", uidList(keys));
        setInline("NS.objects", uidList(objects));
        endObject(uid, value.className());
        return uid;
    }
    case Kind::Object: {
        const auto& object = *value.ifObject();
        // A nameless object fails the archive; 0 then makes the caller's reference write nothing.
        if (object.className.empty()) {
            failWithError("an object without a class name");
            return 0;
        }
        const auto uid = beginObject();
        for (const auto& field : object.fields) {
            const auto& v = field.value;
            // A field marked inline keeps its primitive form in the record's dictionary. Mutable
            // data, text, dates and any unmarked value become separate objects referred to by UID.
            // KeyedUnarchiver::materialise sets the same flag, so a decoded object encodes back to
            // the same layout.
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
    // Only a kind missing from the switch gets here; it is written as null.
    return 0;
}

Result<KeyedArchiver::Bytes> KeyedArchiver::archivedDataWithRootObject(const ArchiveValue& root) {
    KeyedArchiver archiver;
    archiver.encodeObject("root", root);
    return archiver.encodedData();
}

Result<KeyedArchiver::Bytes> KeyedArchiver::encodedData() {
    // finished is set before the error check, so a second call fails even when the first one
    // returned an error.
    if (state_->finished) return Error{"cannot archive: the archive is already finished"};
    state_->finished = true;
    if (error_) return *error_;

    auto& writer = state_->writer;
    // The entries of the first open dictionary, "$top", are moved into the archive here; it still
    // holds every key encoded at the top level, such as "root".
    const Ref top = writer.addDictionary(std::move(state_->open.front().entries));
    const Ref objects = writer.addArray(std::span<const std::uint32_t>(state_->objects));
    const Ref root =
        writer.addDictionary({{writer.addString("$version"), writer.addInteger(kKeyedArchiveVersion)},
                              {writer.addString("$archiver"), writer.addString("NSKeyedArchiver")},
                              {writer.addString("$top"), top},
                              {writer.addString("$objects"), objects}});
    auto bytes = writer.finish(root);
    // The streamed writer's overflow turns the result into an error instead of the bytes.
    if (writer.overflowed()) return Error{"cannot archive: more objects than the archive was sized for"};
    return bytes;
}

} // namespace velmora
