/*
 * Reads a keyed archive out of a parsed binary property list. fromPropertyList checks the outer
 * dictionary and starts a stack of frames with "$top". Each decode call finds its key in the
 * innermost frame with valueReference and turns the value into a Target with resolve. It then
 * checks the Target's class against the caller's ClassSet, and for a nested object it pushes a
 * frame with enter and pops it with leave. Errors are sticky: the first is kept and later calls
 * return defaults, so callers check failed() or finish instead of each value. Work and copied
 * bytes are charged against limits taken from the archive's size, and materialise turns any
 * accepted object into an ArchiveValue tree.
 */
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include "Platform/InputFile.hpp"
#include "Platform/MappedFile.hpp"
#include "Platform/detail/BinaryPropertyList.hpp"

#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace velmora {

using detail::BinaryPropertyList;
using Object = BinaryPropertyList::Object;
using PKind = BinaryPropertyList::Kind;

namespace {

// Marks the "$top" frame, which has no "$objects" index.
constexpr std::uint64_t kTopFrame = ~std::uint64_t{0};
// Only this "$version" is accepted.
constexpr std::int64_t kKeyedArchiveVersion = 100000;

// Budgets. A well-formed archive reaches each of its objects once, through a reference that takes
// at least one byte of the file, so its work stays below a small multiple of its size; these
// limits only stop archives that point at the same objects over and over (a few hundred bytes can
// otherwise stand for billions of objects). The copied-bytes floor leaves room for legitimately
// shared strings and data.
constexpr std::uint64_t kWorkPerByte = 8;
// A 1,000-byte archive may spend 65,536 + 8 × 1,000 = 73,536 units of work.
constexpr std::uint64_t kWorkFloor = 1u << 16;
constexpr std::uint64_t kCopiedBytesPerByte = 16;
// The same 1,000-byte archive may copy 64 MiB plus 16 × 1,000 bytes of text and data.
constexpr std::uint64_t kCopiedBytesFloor = 64u << 20;

// Guards the process-wide default class-name map, which every constructor reads and
// setDefaultClassName writes.
std::mutex gDefaultsMutex;
std::map<std::string, std::string, std::less<>>& defaultClassNames() {
    // A function-local static, built on first use.
    static std::map<std::string, std::string, std::less<>> names;
    return names;
}

Error malformed(std::string what, std::uint64_t offset) {
    // Each error carries the byte offset of the object that caused it.
    return Error{"malformed keyed archive: " + std::move(what), {}, 0, static_cast<std::int64_t>(offset)};
}

// The value reference under `key` in a property-list dictionary.
Result<std::optional<std::uint64_t>> lookup(const BinaryPropertyList& plist, const Object& dictionary,
                                            std::string_view key) {
    // A property-list dictionary stores its key references at 0 to count - 1 and its value
    // references at count to 2·count - 1, so key i pairs with value count + i. An absent key gives
    // an empty optional, which is distinct from an error.
    for (std::uint64_t i = 0; i < dictionary.count; ++i) {
        auto keyRef = plist.reference(dictionary, i);
        if (!keyRef) return keyRef.error();
        auto keyObject = plist.object(*keyRef);
        if (!keyObject) return keyObject.error();
        if (plist.stringEquals(*keyObject, key)) {
            auto valueRef = plist.reference(dictionary, dictionary.count + i);
            if (!valueRef) return valueRef.error();
            return std::optional<std::uint64_t>(*valueRef);
        }
    }
    return std::optional<std::uint64_t>();
}

Result<Object> lookupObject(const BinaryPropertyList& plist, const Object& dictionary, std::string_view key,
                            PKind kind, std::string_view what) {
    auto ref = lookup(plist, dictionary, key);
    if (!ref) return ref.error();
    // A missing outer key means the bytes are not a keyed archive at all. A key of the wrong kind
    // means the archive is malformed.
    if (!*ref)
        return Error{fmt::format("not a keyed archive: no \"{}\"", key),
                     {},
                     0,
                     static_cast<std::int64_t>(dictionary.offset)};
    auto object = plist.object(**ref);
    if (!object) return object.error();
    if (object->kind != kind) return malformed(fmt::format("\"{}\" is not {}", key, what), object->offset);
    return object;
}

// The class lists of the typed reads, made once.
const ClassSet& onlyNumber() {
    // Each set is a function-local static, built once on first call.
    static const ClassSet set{ArchiveClass::kNSNumber};
    return set;
}
const ClassSet& onlyString() {
    static const ClassSet set{ArchiveClass::kNSString};
    return set;
}
const ClassSet& onlyData() {
    static const ClassSet set{ArchiveClass::kNSData};
    return set;
}
const ClassSet& onlyDate() {
    static const ClassSet set{ArchiveClass::kNSDate};
    return set;
}

std::string storedKey(std::string_view key) {
    return key.starts_with('$') ? "$" + std::string(key) : std::string(key);
}

// An object reference: a UID, or the dictionary {"CF$UID": n} that stands for one in the text form
// of property lists (tools that convert archives to text and back leave it as a dictionary).
std::optional<std::uint64_t> uidOf(const BinaryPropertyList& plist, const Object& object) {
    // A binary UID is taken directly.
    if (object.kind == PKind::Uid) return object.uid;
    if (object.kind != PKind::Dictionary || object.count != 1) return std::nullopt;
    auto keyRef = plist.reference(object, 0);
    auto valueRef = plist.reference(object, 1);
    if (!keyRef || !valueRef) return std::nullopt;
    auto key = plist.object(*keyRef);
    auto value = plist.object(*valueRef);
    // {"CF$UID": 7} gives 7. A negative integer, another key, or a dictionary with more entries is
    // no reference.
    if (!key || !value || !plist.stringEquals(*key, "CF$UID") || value->kind != PKind::Integer ||
        value->integer < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value->integer);
}

} // namespace

struct KeyedUnarchiver::Target {
    bool null = true;         // absent or "$null"
    bool inlineValue = false; // stored in the dictionary itself, not behind a UID
    std::uint64_t uid = 0;    // the object's index in "$objects" when not inline
    Object object;            // the value or the object's dictionary
    std::string className;    // after legacy mapping
};

// Wraps a property-list object by reference, so materialiseInline can take raw objects found
// inside lists. The object must outlive the call.
struct KeyedUnarchiver::InlineObject {
    const Object& object;
};

struct KeyedUnarchiver::State {
    struct Frame {
        std::uint64_t uid; // ~0 for "$top"
        Object dictionary;
        std::uint64_t cursor; // where the next key search starts
    };

    explicit State(BinaryPropertyList list) : plist(std::move(list)) {}

    BinaryPropertyList plist;
    // The "$objects" array, which resolve and classNameOf index by UID.
    Object objects;            // "$objects"
    std::vector<Frame> frames; // objects being decoded; the first is "$top"
};

KeyedUnarchiver::KeyedUnarchiver(KeyedUnarchiver&&) noexcept = default;
KeyedUnarchiver& KeyedUnarchiver::operator=(KeyedUnarchiver&&) noexcept = default;
KeyedUnarchiver::~KeyedUnarchiver() = default;

KeyedUnarchiver::KeyedUnarchiver(BinaryPropertyList plist)
    : state_(std::make_unique<State>(std::move(plist))) {
    // The defaults are copied under the lock, so a later setDefaultClassName affects only coders
    // made after it.
    std::lock_guard lock(gDefaultsMutex);
    classNameMap_ = defaultClassNames();
}

Result<KeyedUnarchiver> KeyedUnarchiver::forReadingFromData(std::span<const std::uint8_t> bytes) {
    return fromPropertyList(BinaryPropertyList::parse(bytes));
}

namespace {
Result<InputFile> openArchiveFile(const std::filesystem::path& path) {
    auto file = InputFile::open(path, InputFile::archiveLimit(), "archive");
    if (!file) return file.error();
    // The header is checked before reading or mapping, so a file of another kind fails with a
    // clear message.
    if (auto s = file->expectHeader("bplist00", "a binary property list"); !s) return s.error();
    return file;
}
} // namespace

Result<KeyedUnarchiver::Bytes> KeyedUnarchiver::readArchiveFile(const std::filesystem::path& path) {
    auto file = openArchiveFile(path);
    if (!file) return file.error();
    return file->readAll();
}

Result<KeyedUnarchiver> KeyedUnarchiver::forReadingFromFile(const std::filesystem::path& path) {
    auto opened = openArchiveFile(path);
    if (!opened) return opened.error();
    auto file = MappedFile::map(*opened);
    if (!file) return file.error();
    auto coder = fromPropertyList(BinaryPropertyList::parseShared((*file)->bytes(), *file));
    if (!coder) {
        Error error = coder.error();
        // Errors that come from the content name the file.
        error.file = path.string();
        return error;
    }
    return coder;
}

Result<KeyedUnarchiver> KeyedUnarchiver::fromPropertyList(Result<BinaryPropertyList> plist) {
    if (!plist) return plist.error();
    // The checks run in this order: the top object is a dictionary, then "$archiver", "$version",
    // "$top" and "$objects". The first failure is returned with its offset.
    auto top = plist->object(plist->topObject());
    if (!top) return top.error();
    if (top->kind != PKind::Dictionary)
        return Error{"not a keyed archive: the top object is not a dictionary",
                     {},
                     0,
                     static_cast<std::int64_t>(top->offset)};

    auto archiver = lookupObject(*plist, *top, "$archiver", PKind::String, "text");
    if (!archiver) return archiver.error();
    if (!plist->stringEquals(*archiver, "NSKeyedArchiver"))
        return Error{fmt::format("not a keyed archive: \"$archiver\" is \"{}\"", plist->string(*archiver)),
                     {},
                     0,
                     static_cast<std::int64_t>(archiver->offset)};
    auto version = lookupObject(*plist, *top, "$version", PKind::Integer, "a number");
    if (!version) return version.error();
    if (version->integer != kKeyedArchiveVersion)
        return Error{fmt::format("unsupported keyed archive version {}", version->integer),
                     {},
                     0,
                     static_cast<std::int64_t>(version->offset)};
    auto topDictionary = lookupObject(*plist, *top, "$top", PKind::Dictionary, "a dictionary");
    if (!topDictionary) return topDictionary.error();
    auto objects = lookupObject(*plist, *top, "$objects", PKind::Array, "an array");
    if (!objects) return objects.error();
    // "$objects" must hold at least the "$null" string at index 0, since UID 0 always means null.
    if (objects->count == 0) return malformed("\"$objects\" is empty", objects->offset);
    auto first = plist->reference(*objects, 0);
    if (!first) return first.error();
    auto null = plist->object(*first);
    if (!null) return null.error();
    if (!plist->stringEquals(*null, "$null"))
        return malformed("\"$objects\" does not start with \"$null\"", null->offset);

    // The size is read before plist is moved into the coder.
    const std::uint64_t size = plist->size();
    KeyedUnarchiver coder(std::move(*plist));
    coder.state_->objects = *objects;
    // The cursor starts at 0, so the first lookup scans from the first key.
    coder.state_->frames.push_back(State::Frame{kTopFrame, *topDictionary, 0});
    // Both limits are fixed here and never reset, so one coder's budget covers every decode call
    // on it.
    coder.workLimit_ = kWorkFloor + kWorkPerByte * size;
    coder.bytesLimit_ = kCopiedBytesFloor + kCopiedBytesPerByte * size;
    return coder;
}

Result<ArchiveValue> KeyedUnarchiver::unarchivedObjectOfClasses(std::span<const std::uint8_t> bytes,
                                                                const ClassSet& classes) {
    auto coder = forReadingFromData(bytes);
    if (!coder) return coder.error();
    // The root is decoded generically, as any object of the accepted classes.
    auto root = coder->decodeObjectOfClasses("root", classes);
    return coder->finish(std::move(root));
}

void KeyedUnarchiver::setClassName(std::string archivedName, std::string currentName) {
    classNameMap_[std::move(archivedName)] = std::move(currentName);
    // Cached names were mapped with the old table, so the cache is dropped.
    classNames_.clear();
}

void KeyedUnarchiver::setDefaultClassName(std::string archivedName, std::string currentName) {
    std::lock_guard lock(gDefaultsMutex);
    defaultClassNames()[std::move(archivedName)] = std::move(currentName);
}

void KeyedUnarchiver::failWithError(std::string message) {
    // The first error wins; later failures are dropped, so the message names the first problem.
    if (!error_) error_ = Error{std::move(message)};
}

void KeyedUnarchiver::failAt(std::string message, std::uint64_t offset) {
    if (!error_) error_ = Error{std::move(message), {}, 0, static_cast<std::int64_t>(offset)};
}

bool KeyedUnarchiver::charge(std::uint64_t work) {
    // work_ keeps growing past the limit, so once it is over, every later charge fails as well.
    work_ += work;
    if (work_ <= workLimit_) return true;
    failWithError("keyed archive refers to its objects more often than its size allows");
    return false;
}

bool KeyedUnarchiver::chargeBytes(std::uint64_t bytes) {
    bytes_ += bytes;
    if (bytes_ <= bytesLimit_) return true;
    failWithError("keyed archive expands to more text and data than its size allows");
    return false;
}

std::optional<std::uint64_t> KeyedUnarchiver::valueReference(std::string_view key) {
    if (failed()) return std::nullopt;
    State::Frame& frame = state_->frames.back();
    const Object& dictionary = frame.dictionary;
    // Each lookup costs its dictionary's key count plus one, the most it can scan.
    if (!charge(1 + dictionary.count)) return std::nullopt;
    // Keys of our own records never start with "$": no text is built for them (a million points
    // read sixteen keys each).
    std::string prefixed;
    std::string_view stored = key;
    // Only keys that start with "$" are rewritten, matching KeyedArchiver's storedKey: "$x" is
    // searched as "$$x".
    if (key.starts_with('$')) stored = prefixed = storedKey(key);
    // Records read their keys in the order they wrote them, so the search starts after the key
    // found last and usually ends at its first step.
    for (std::uint64_t step = 0; step < dictionary.count; ++step) {
        // Take keys [a, b, c] read as a, b, c. After a, the cursor is 1, so b is found at its
        // first step; after c, the cursor 3 wraps to 0 through the modulo. A dictionary with no
        // keys skips the loop, so the modulo never divides by zero.
        const std::uint64_t i = (frame.cursor + step) % dictionary.count;
        auto keyRef = state_->plist.reference(dictionary, i);
        if (!keyRef) return error_ = keyRef.error(), std::nullopt;
        auto keyObject = state_->plist.object(*keyRef);
        if (!keyObject) return error_ = keyObject.error(), std::nullopt;
        if (!state_->plist.stringEquals(*keyObject, stored)) continue;
        auto valueRef = state_->plist.reference(dictionary, dictionary.count + i);
        if (!valueRef) return error_ = valueRef.error(), std::nullopt;
        frame.cursor = i + 1;
        return *valueRef;
    }
    // An absent key and a failure both return empty, so containsValueForKey cannot tell them
    // apart; failed() can.
    return std::nullopt;
}

std::optional<std::string> KeyedUnarchiver::classNameOf(std::uint64_t classUid, std::uint64_t at) {
    // The cache is keyed by class UID, so many objects of one class look their name up once.
    if (auto cached = classNames_.find(classUid); cached != classNames_.end()) return cached->second;
    // UID 0 is "$null" and cannot be a class description.
    if (classUid == 0 || classUid >= state_->objects.count) {
        failAt(fmt::format("malformed keyed archive: class reference {} out of range", classUid), at);
        return std::nullopt;
    }
    auto ref = state_->plist.reference(state_->objects, classUid);
    if (!ref) return error_ = ref.error(), std::nullopt;
    auto description = state_->plist.object(*ref);
    if (!description) return error_ = description.error(), std::nullopt;
    if (description->kind != PKind::Dictionary) {
        failAt(fmt::format("malformed keyed archive: object {} is not a class description", classUid),
               description->offset);
        return std::nullopt;
    }
    auto nameRef = lookup(state_->plist, *description, "$classname");
    if (!nameRef) return error_ = nameRef.error(), std::nullopt;
    std::optional<Object> name;
    if (*nameRef) {
        auto object = state_->plist.object(**nameRef);
        if (!object) return error_ = object.error(), std::nullopt;
        if (object->kind == PKind::String) name = *object;
    }
    if (!name) {
        failAt(
            fmt::format("malformed keyed archive: class description {} has no \"$classname\" text", classUid),
            description->offset);
        return std::nullopt;
    }
    // The name is charged once per class UID, since later lookups hit the cache.
    if (!chargeBytes(name->count)) return std::nullopt;
    std::string className = state_->plist.string(*name);
    // The legacy mapping is applied before caching, so the cache holds current names.
    if (auto mapped = classNameMap_.find(className); mapped != classNameMap_.end())
        className = mapped->second;
    classNames_.emplace(classUid, className);
    return className;
}

std::optional<KeyedUnarchiver::Target> KeyedUnarchiver::resolve(std::uint64_t ref, std::string_view key) {
    // Every resolve costs one unit, so a list that repeats one reference still runs out of budget.
    if (failed() || !charge(1)) return std::nullopt;
    auto value = state_->plist.object(ref);
    if (!value) return error_ = value.error(), std::nullopt;
    Target target;
    const auto uid = uidOf(state_->plist, *value);
    if (!uid) {
        // A primitive stored in the dictionary itself.
        target.inlineValue = true;
        target.object = *value;
        target.null = value->kind == PKind::Null;
        // Inline primitives get the class their kind stands for. An inline array, set or
        // dictionary keeps an empty class name, which checkClass refuses and materialise sends to
        // materialiseInline.
        switch (value->kind) {
        case PKind::Bool:
        case PKind::Integer:
        case PKind::Real:
            target.className = ArchiveClass::kNSNumber;
            break;
        case PKind::String:
            target.className = ArchiveClass::kNSString;
            break;
        case PKind::Data:
            target.className = ArchiveClass::kNSData;
            break;
        case PKind::Date:
            target.className = ArchiveClass::kNSDate;
            break;
        default:
            break; // property-list containers have no class
        }
        return target;
    }
    // A "$null" reference returns the default Target, whose null flag is set.
    if (*uid == 0) return target; // "$null"
    if (*uid >= state_->objects.count) {
        failAt(
            fmt::format("malformed keyed archive: object reference {} out of range (key \"{}\")", *uid, key),
            value->offset);
        return std::nullopt;
    }
    auto objectRef = state_->plist.reference(state_->objects, *uid);
    if (!objectRef) return error_ = objectRef.error(), std::nullopt;
    auto object = state_->plist.object(*objectRef);
    if (!object) return error_ = object.error(), std::nullopt;
    target.null = false;
    target.uid = *uid;
    target.object = *object;
    // An "$objects" entry may itself be a primitive, as numberObject and stringObject write them;
    // only dictionaries carry "$class".
    switch (object->kind) {
    case PKind::Bool:
    case PKind::Integer:
    case PKind::Real:
        target.className = ArchiveClass::kNSNumber;
        return target;
    case PKind::String:
        target.className = ArchiveClass::kNSString;
        return target;
    case PKind::Data:
        target.className = ArchiveClass::kNSData;
        return target;
    case PKind::Date:
        target.className = ArchiveClass::kNSDate;
        return target;
    case PKind::Dictionary: {
        auto classRef = lookup(state_->plist, *object, "$class");
        if (!classRef) return error_ = classRef.error(), std::nullopt;
        std::optional<std::uint64_t> classUid;
        // The error offset points at the "$class" value when there is one, otherwise at the
        // object.
        std::uint64_t classAt = object->offset;
        if (*classRef) {
            auto reference = state_->plist.object(**classRef);
            if (!reference) return error_ = reference.error(), std::nullopt;
            classUid = uidOf(state_->plist, *reference);
            classAt = reference->offset;
        }
        if (!classUid) {
            failAt(fmt::format("malformed keyed archive: object {} has no class", *uid), object->offset);
            return std::nullopt;
        }
        auto name = classNameOf(*classUid, classAt);
        if (!name) return std::nullopt;
        target.className = std::move(*name);
        return target;
    }
    // An array, set or UID placed directly in "$objects" is not an archived object.
    default:
        failAt(fmt::format("malformed keyed archive: object {} is not an archived object", *uid),
               object->offset);
        return std::nullopt;
    }
}

bool KeyedUnarchiver::checkClass(const Target& target, const ClassSet& classes, std::string_view key) {
    if (failed()) return false;
    // An empty name means an inline container, which no class set can accept.
    if (target.className.empty()) {
        failAt(fmt::format("the value under key \"{}\" is not an object", key), target.object.offset);
        return false;
    }
    if (classes.accepts(target.className)) return true;
    failAt(fmt::format("class \"{}\" is not accepted for key \"{}\" (accepted: {})", target.className, key,
                       classes.describe()),
           target.object.offset);
    return false;
}

bool KeyedUnarchiver::enter(const Target& target, std::string_view key) {
    if (failed()) return false;
    // Only a dictionary from "$objects" can become a frame; inline values and primitives cannot.
    if (target.inlineValue || target.object.kind != PKind::Dictionary) {
        failAt(fmt::format("the {} under key \"{}\" is not a keyed object", target.className, key),
               target.object.offset);
        return false;
    }
    // An object already on the frame stack would contain itself, so a cycle fails here instead of
    // recursing without end.
    for (const auto& frame : state_->frames) {
        if (frame.uid == target.uid) {
            failAt(fmt::format("malformed keyed archive: object {} contains itself", target.uid),
                   target.object.offset);
            return false;
        }
    }
    if (state_->frames.size() > kMaxNesting) {
        failAt(fmt::format("malformed keyed archive: objects nested more than {} deep", kMaxNesting),
               target.object.offset);
        return false;
    }
    // Entering charges for every key that lookups in the object may scan.
    if (!charge(1 + target.object.count)) return false;
    state_->frames.push_back(State::Frame{target.uid, target.object, 0});
    return true;
}

void KeyedUnarchiver::leave() {
    // The "$top" frame is never popped, so an extra leave cannot empty the stack.
    if (state_->frames.size() > 1) state_->frames.pop_back();
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) { return valueReference(key).has_value(); }

// -- Plain values -------------------------------------------------------------------------------

std::optional<double> KeyedUnarchiver::numberOf(const Target& target, std::string_view key,
                                                const char* wanted) {
    // Booleans read as 1 or 0, and integers convert to double, so an integer beyond 2^53 is
    // rounded.
    switch (target.object.kind) {
    case PKind::Bool:
        return target.object.boolValue ? 1.0 : 0.0;
    case PKind::Integer:
        return static_cast<double>(target.object.integer);
    case PKind::Real:
        return target.object.real;
    default:
        // The message says "a container" for an inline container and "an" followed by the class
        // name otherwise.
        failAt(fmt::format("key \"{}\" holds {} {}, not {}", key, target.className.empty() ? "a" : "an",
                           target.className.empty() ? "container" : target.className, wanted),
               target.object.offset);
        return std::nullopt;
    }
}

std::optional<std::int64_t> KeyedUnarchiver::integerOf(const Target& target, std::string_view key) {
    // Integers pass through exactly; only bools and reals go through the double.
    if (target.object.kind == PKind::Integer) return target.object.integer;
    auto number = numberOf(target, key, "a number");
    if (!number) return std::nullopt;
    // 2^63 is the first double beyond the integer range.
    if (!std::isfinite(*number) || *number >= 9223372036854775808.0 || *number < -9223372036854775808.0) {
        failAt(fmt::format("the number under key \"{}\" is not a 64-bit integer", key), target.object.offset);
        return std::nullopt;
    }
    // static_cast truncates toward zero, so 1.9 gives 1 and -1.9 gives -1. 1e19 was refused above,
    // because converting an out-of-range double is undefined.
    return static_cast<std::int64_t>(*number);
}

std::optional<std::string> KeyedUnarchiver::stringOf(const Target& target, std::string_view key) {
    Object text = target.object;
    // An NSMutableString is a dictionary and keeps its text under "NS.string"; an NSString is the
    // text itself.
    if (!target.inlineValue && text.kind == PKind::Dictionary) {
        // NSMutableString keeps its text under "NS.string".
        auto ref = lookup(state_->plist, target.object, "NS.string");
        if (!ref) return error_ = ref.error(), std::nullopt;
        // An NSMutableString without "NS.string" reads as empty text, not as an error.
        if (!*ref) return std::string();
        auto inner = resolve(**ref, key);
        if (!inner) return std::nullopt;
        text = inner->object;
    }
    if (text.kind != PKind::String) {
        failAt(fmt::format("the {} under key \"{}\" holds no text", target.className, key), text.offset);
        return std::nullopt;
    }
    // Text is charged at two bytes per unit of its count.
    if (!chargeBytes(text.count * 2)) return std::nullopt;
    return state_->plist.string(text);
}

std::optional<KeyedUnarchiver::Bytes> KeyedUnarchiver::dataOf(const Target& target, std::string_view key) {
    Object data = target.object;
    if (!target.inlineValue && data.kind == PKind::Dictionary) {
        // NSMutableData keeps its bytes under "NS.data".
        auto ref = lookup(state_->plist, target.object, "NS.data");
        if (!ref) return error_ = ref.error(), std::nullopt;
        // An NSMutableData without "NS.data" reads as empty bytes.
        if (!*ref) return Bytes();
        auto inner = resolve(**ref, key);
        if (!inner) return std::nullopt;
        data = inner->object;
    }
    if (data.kind != PKind::Data) {
        failAt(fmt::format("the {} under key \"{}\" holds no data", target.className, key), data.offset);
        return std::nullopt;
    }
    if (!chargeBytes(data.count)) return std::nullopt;
    auto bytes = state_->plist.data(data);
    return Bytes(bytes.begin(), bytes.end());
}

namespace {
std::optional<Date> finiteDate(double seconds) {
    // NaN and infinities give no date; each caller turns that into an error.
    if (!std::isfinite(seconds)) return std::nullopt;
    return Date::fromTimeIntervalSinceReferenceDate(seconds);
}
} // namespace

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    auto ref = valueReference(key);
    // Every decode method follows the same steps: look up, resolve, refuse null and wrong classes,
    // then convert. The plain forms return 0, false or empty for an absent key, a null and an
    // error alike; the optional forms return nothing instead.
    if (!ref) return false;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyNumber(), key)) return false;
    auto number = numberOf(*target, key, "a boolean");
    // Any nonzero number, such as 2 or 0.5, decodes as true.
    return number && *number != 0.0;
}

std::int64_t KeyedUnarchiver::decodeInteger(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return 0;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyNumber(), key)) return 0;
    return integerOf(*target, key).value_or(0);
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return 0.0;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyNumber(), key)) return 0.0;
    return numberOf(*target, key, "a number").value_or(0.0);
}

KeyedUnarchiver::Bytes KeyedUnarchiver::decodeBytes(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return {};
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyData(), key)) return {};
    return dataOf(*target, key).value_or(Bytes());
}

std::optional<double> KeyedUnarchiver::decodeNumber(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyNumber(), key)) return std::nullopt;
    return numberOf(*target, key, "a number");
}

std::optional<std::int64_t> KeyedUnarchiver::decodeIntegerNumber(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyNumber(), key)) return std::nullopt;
    return integerOf(*target, key);
}

std::optional<bool> KeyedUnarchiver::decodeBoolNumber(std::string_view key) {
    auto number = decodeNumber(key);
    if (!number) return std::nullopt;
    return *number != 0.0;
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyString(), key)) return std::nullopt;
    return stringOf(*target, key);
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyDate(), key)) return std::nullopt;
    // An inline or primitive date holds its seconds directly; an NSDate object holds them under
    // "NS.time".
    double seconds = target->object.real;
    if (target->object.kind == PKind::Dictionary) {
        auto timeRef = lookup(state_->plist, target->object, "NS.time");
        if (!timeRef) return error_ = timeRef.error(), std::nullopt;
        if (!*timeRef) {
            failAt(fmt::format("the date under key \"{}\" has no \"NS.time\"", key), target->object.offset);
            return std::nullopt;
        }
        auto time = resolve(**timeRef, key);
        if (!time) return std::nullopt;
        auto number = numberOf(*time, key, "a time");
        if (!number) return std::nullopt;
        seconds = *number;
    }
    // Both forms end in the same finiteness check.
    auto date = finiteDate(seconds);
    if (!date)
        failAt(fmt::format("the date under key \"{}\" is not a finite time", key), target->object.offset);
    return date;
}

std::optional<KeyedUnarchiver::Bytes> KeyedUnarchiver::decodeData(std::string_view key) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, onlyData(), key)) return std::nullopt;
    return dataOf(*target, key);
}

// Resolves the value and checks its class without entering or decoding it, so a caller can choose
// how to decode by class first.
std::optional<std::string> KeyedUnarchiver::classNameForKey(std::string_view key, const ClassSet& classes) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null || !checkClass(*target, classes, key)) return std::nullopt;
    return target->className;
}

// -- Collections and plain values of any class ------------------------------------------------

bool KeyedUnarchiver::forEachMember(const Target& target, std::string_view key,
                                    const std::function<bool(std::uint64_t)>& member) {
    // enter applies the cycle, depth and budget checks to the collection itself.
    if (!enter(target, key)) return false;
    auto listRef = lookup(state_->plist, target.object, "NS.objects");
    // ok stays true when the collection has no "NS.objects", which reads as having no members.
    bool ok = true;
    if (!listRef) {
        error_ = listRef.error();
        ok = false;
    } else if (*listRef) {
        auto list = state_->plist.object(**listRef);
        if (!list) {
            error_ = list.error();
            ok = false;
        } else if (list->kind != PKind::Array) {
            failAt(fmt::format("malformed keyed archive: the {} under key \"{}\" has no member list",
                               target.className, key),
                   list->offset);
            ok = false;
        } else {
            // The walk stops at the first member for which the callback returns false.
            for (std::uint64_t i = 0; ok && i < list->count; ++i) {
                auto ref = state_->plist.reference(*list, i);
                if (!ref) {
                    error_ = ref.error();
                    ok = false;
                } else {
                    ok = member(*ref);
                }
            }
        }
    }
    // leave runs on every path after a successful enter, so the frame stack stays balanced.
    leave();
    return ok && !failed();
}

bool KeyedUnarchiver::enterObject(std::uint64_t ref, std::string_view key, const ClassSet& accepted) {
    auto target = resolve(ref, key);
    // A null or absent object returns false without setting an error. On true, the object's frame
    // is entered, and a matching leave call is needed.
    if (!target || target->null) return false;
    return checkClass(*target, accepted, key) && enter(*target, key);
}

bool KeyedUnarchiver::forEachRecordMember(std::string_view key, std::string_view collectionClass,
                                          const ClassSet& members, std::string_view className,
                                          const std::function<bool()>& decodeEntered) {
    auto ref = valueReference(key);
    if (!ref) return false;
    auto target = resolve(*ref, key);
    if (!target || target->null) return false;
    // The collection must be exactly of collectionClass.
    if (!checkClass(*target, ClassSet{collectionClass}, key)) return false;
    return forEachMember(*target, key, [&](std::uint64_t memberRef) {
        auto member = resolve(memberRef, key);
        if (!member) return false;
        if (member->null) return true;
        if (!checkClass(*member, members, key)) return false;
        // Members of another accepted class are skipped without being entered.
        if (member->className != className) return true; // accepted, not ours
        if (!enter(*member, key)) return false;
        return decodeEntered();
    });
}

bool KeyedUnarchiver::decodeObjectOfClassesWith(
    std::string_view key, const ClassSet& classes,
    const std::function<void(KeyedUnarchiver&, const std::string&)>& body) {
    auto ref = valueReference(key);
    if (!ref) return false;
    auto target = resolve(*ref, key);
    if (!target || target->null) return false;
    if (!checkClass(*target, classes, key) || !enter(*target, key)) return false;
    // body runs with the object's frame innermost, so its decode calls read this object's keys.
    body(*this, target->className);
    leave();
    return !failed();
}

std::optional<std::uint64_t> KeyedUnarchiver::forEachObjectInCollection(
    std::string_view key, const ClassSet& collections, const ClassSet& decoded, const ClassSet& alsoAccepted,
    const std::function<bool(KeyedUnarchiver&, const std::string&)>& member) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null) return std::nullopt;
    if (!checkClass(*target, collections, key)) return std::nullopt;
    // Members may be of either set, but only members of decoded are entered and counted.
    const ClassSet accepted = decoded.united(alsoAccepted);
    std::uint64_t visited = 0;
    const bool ok = forEachMember(*target, key, [&](std::uint64_t memberRef) {
        auto item = resolve(memberRef, key);
        if (!item) return false;
        if (item->null) return true;
        if (!checkClass(*item, accepted, key)) return false;
        // Classes in alsoAccepted are allowed in the collection, but they are neither walked nor
        // counted.
        if (!decoded.accepts(item->className)) return true; // accepted, not walked
        if (!enter(*item, key)) return false;
        const bool going = member(*this, item->className);
        leave();
        if (failed()) return false;
        // A callback that returns false without setting an error still fails the whole read, with
        // a message that names the class.
        if (!going) {
            failWithError("cannot decode a " + item->className + " under key \"" + std::string(key) + "\"");
            return false;
        }
        // Members [null, an alsoAccepted object, two decoded objects] give 2.
        ++visited;
        return true;
    });
    if (!ok || failed()) return std::nullopt;
    return visited;
}

std::optional<ArchiveValue> KeyedUnarchiver::decodeObjectOfClasses(std::string_view key,
                                                                   const ClassSet& classes) {
    auto ref = valueReference(key);
    if (!ref) return std::nullopt;
    auto target = resolve(*ref, key);
    if (!target || target->null) return std::nullopt;
    return materialise(*target, classes, key);
}

std::optional<ArchiveValue> KeyedUnarchiver::materialiseInline(const InlineObject& inlineObject,
                                                               const ClassSet& classes,
                                                               std::string_view key) {
    const Object& object = inlineObject.object;
    // A UID inside a plain list points into "$objects" and is resolved like any reference.
    if (uidOf(state_->plist, object)) {
        auto target = resolve(object.index, key);
        if (!target) return std::nullopt;
        if (target->null) return ArchiveValue();
        return materialise(*target, classes, key);
    }
    switch (object.kind) {
    case PKind::Null:
        return ArchiveValue();
    case PKind::Bool:
        return ArchiveValue::boolean(object.boolValue);
    case PKind::Integer:
        return ArchiveValue::integer(object.integer);
    case PKind::Real:
        return ArchiveValue::real(object.real);
    case PKind::Date: {
        auto date = finiteDate(object.real);
        if (!date) {
            failAt(fmt::format("the date under key \"{}\" is not a finite time", key), object.offset);
            return std::nullopt;
        }
        return ArchiveValue::date(*date);
    }
    case PKind::String:
        if (!chargeBytes(object.count * 2)) return std::nullopt;
        return ArchiveValue::string(state_->plist.string(object));
    case PKind::Data: {
        if (!chargeBytes(object.count)) return std::nullopt;
        auto bytes = state_->plist.data(object);
        return ArchiveValue::data(ArchiveValue::Bytes(bytes.begin(), bytes.end()));
    }
    case PKind::Uid:
        break; // handled above
    case PKind::Array:
    case PKind::Set: {
        // A plain list inside an object's dictionary. Its members are walked like nested objects
        // so that a list that contains itself ends at the nesting limit.
        if (state_->frames.size() > kMaxNesting) {
            failAt(fmt::format("malformed keyed archive: objects nested more than {} deep", kMaxNesting),
                   object.offset);
            return std::nullopt;
        }
        // The pushed frame reuses the current dictionary, so key lookups inside still work. Its
        // uid, kTopFrame - 1, marks it as a list rather than an archived object. It counts toward
        // depth, so a list that contains itself stops at kMaxNesting.
        state_->frames.push_back(State::Frame{kTopFrame - 1, state_->frames.back().dictionary, 0});
        ArchiveValue::List members;
        for (std::uint64_t i = 0; i < object.count && !failed(); ++i) {
            // Each member costs one unit of work.
            if (!charge(1)) break;
            auto ref = state_->plist.reference(object, i);
            if (!ref) {
                error_ = ref.error();
                break;
            }
            auto memberObject = state_->plist.object(*ref);
            if (!memberObject) {
                error_ = memberObject.error();
                break;
            }
            auto member = materialiseInline(InlineObject{*memberObject}, classes, key);
            if (!member) break;
            members.push_back(std::move(*member));
        }
        // The frame is popped on every path, errors included.
        state_->frames.pop_back();
        if (failed()) return std::nullopt;
        // Inline sets are returned as arrays too.
        return ArchiveValue::array(std::move(members));
    }
    case PKind::Dictionary:
        break;
    }
    // An inline property-list dictionary is no archived object and is refused.
    failAt(fmt::format("malformed keyed archive: a property-list dictionary under key \"{}\"", key),
           object.offset);
    return std::nullopt;
}

std::optional<ArchiveValue> KeyedUnarchiver::materialise(const Target& target, const ClassSet& classes,
                                                         std::string_view key) {
    // Inline containers carry no class to check and go straight to the inline path.
    if (target.inlineValue && target.className.empty())
        return materialiseInline(InlineObject{target.object}, classes, key);
    if (!checkClass(target, classes, key)) return std::nullopt;
    const std::string& name = target.className;
    using namespace ArchiveClass;

    if (name == kNSNumber) {
        // Bool and integer keep their kinds, so they encode back the same way; every other number
        // becomes a real.
        if (target.object.kind == PKind::Bool) return ArchiveValue::boolean(target.object.boolValue);
        if (target.object.kind == PKind::Integer) return ArchiveValue::integer(target.object.integer);
        auto number = numberOf(target, key, "a number");
        if (!number) return std::nullopt;
        return ArchiveValue::real(*number);
    }
    if (name == kNSString || name == kNSMutableString) {
        auto text = stringOf(target, key);
        if (!text) return std::nullopt;
        // The mutable flag lets KeyedArchiver write the value back as NSMutableString.
        return ArchiveValue::string(std::move(*text), name == kNSMutableString);
    }
    if (name == kNSData || name == kNSMutableData) {
        auto data = dataOf(target, key);
        if (!data) return std::nullopt;
        return ArchiveValue::data(std::move(*data), name == kNSMutableData);
    }
    if (name == kNSDate) {
        // Read through the typed path, which knows both forms of a date.
        double seconds = target.object.real;
        if (target.object.kind == PKind::Dictionary) {
            auto timeRef = lookup(state_->plist, target.object, "NS.time");
            if (!timeRef) return error_ = timeRef.error(), std::nullopt;
            std::optional<double> number;
            if (*timeRef) {
                auto time = resolve(**timeRef, key);
                if (!time) return std::nullopt;
                number = numberOf(*time, key, "a time");
                if (!number) return std::nullopt;
            }
            // A dictionary without "NS.time" is an error here, as it is in decodeDate.
            if (!number) {
                failAt(fmt::format("the date under key \"{}\" has no \"NS.time\"", key),
                       target.object.offset);
                return std::nullopt;
            }
            seconds = *number;
        }
        auto date = finiteDate(seconds);
        if (!date) {
            failAt(fmt::format("the date under key \"{}\" is not a finite time", key), target.object.offset);
            return std::nullopt;
        }
        return ArchiveValue::date(*date);
    }
    if (name == kNSArray || name == kNSMutableArray || name == kNSSet || name == kNSMutableSet) {
        ArchiveValue::List members;
        const bool ok = forEachMember(target, key, [&](std::uint64_t ref) {
            auto member = resolve(ref, key);
            if (!member) return false;
            // Null members become null values and keep their positions; forEachObjectInCollection
            // skips them instead.
            if (member->null) {
                members.emplace_back();
                return true;
            }
            // Members are checked against the same class set as the collection.
            auto value = materialise(*member, classes, key);
            if (!value) return false;
            members.push_back(std::move(*value));
            return true;
        });
        if (!ok) return std::nullopt;
        const bool isMutable = name == kNSMutableArray || name == kNSMutableSet;
        return name == kNSArray || name == kNSMutableArray
                   ? ArchiveValue::array(std::move(members), isMutable)
                   : ArchiveValue::set(std::move(members), isMutable);
    }
    if (name == kNSDictionary || name == kNSMutableDictionary) {
        // Entering first applies the cycle, depth and budget checks before any key is read.
        if (!enter(target, key)) return std::nullopt;
        ArchiveValue::Entries entries;
        auto keysRef = lookup(state_->plist, target.object, "NS.keys");
        auto valuesRef = lookup(state_->plist, target.object, "NS.objects");
        if (!keysRef)
            error_ = keysRef.error();
        else if (!valuesRef)
            error_ = valuesRef.error();
        else if (*keysRef || *valuesRef) {
            // If both lists are absent, the dictionary is empty. If one is absent, either is not
            // an array, or their counts differ, the dictionary is malformed.
            auto keys = *keysRef ? state_->plist.object(**keysRef) : Result<Object>(Error{"no \"NS.keys\""});
            auto values =
                *valuesRef ? state_->plist.object(**valuesRef) : Result<Object>(Error{"no \"NS.objects\""});
            if (!keys || !values || keys->kind != PKind::Array || values->kind != PKind::Array ||
                keys->count != values->count) {
                failAt(fmt::format(
                           "malformed keyed archive: the dictionary under key \"{}\" has unmatched keys and "
                           "values",
                           key),
                       target.object.offset);
            } else {
                for (std::uint64_t i = 0; i < keys->count && !failed(); ++i) {
                    auto k = state_->plist.reference(*keys, i);
                    auto v = state_->plist.reference(*values, i);
                    if (!k || !v) {
                        error_ = !k ? k.error() : v.error();
                        break;
                    }
                    auto keyTarget = resolve(*k, key);
                    if (!keyTarget) break;
                    // Null keys and null values become null ArchiveValues.
                    auto keyValue = keyTarget->null ? std::optional<ArchiveValue>(ArchiveValue())
                                                    : materialise(*keyTarget, classes, key);
                    if (!keyValue) break;
                    auto valueTarget = resolve(*v, key);
                    if (!valueTarget) break;
                    auto value = valueTarget->null ? std::optional<ArchiveValue>(ArchiveValue())
                                                   : materialise(*valueTarget, classes, key);
                    if (!value) break;
                    entries.push_back(ArchiveValue::Entry{std::move(*keyValue), std::move(*value)});
                }
            }
        }
        // The frame entered above is left even after an error.
        leave();
        if (failed()) return std::nullopt;
        return ArchiveValue::dictionary(std::move(entries), name == kNSMutableDictionary);
    }

    // An object of any other class: its fields, in archive order.
    if (!enter(target, key)) return std::nullopt;
    ArchiveValue::Object object{name, {}};
    // Keys are read in archive order by index, not through valueReference, so the frame's cursor
    // is not used here.
    for (std::uint64_t i = 0; i < target.object.count && !failed(); ++i) {
        auto keyRef = state_->plist.reference(target.object, i);
        auto valueRef = state_->plist.reference(target.object, target.object.count + i);
        if (!keyRef || !valueRef) {
            error_ = !keyRef ? keyRef.error() : valueRef.error();
            break;
        }
        auto keyObject = state_->plist.object(*keyRef);
        if (!keyObject) {
            error_ = keyObject.error();
            break;
        }
        if (keyObject->kind != PKind::String) {
            failAt(fmt::format("malformed keyed archive: a key of the {} under key \"{}\" is not text", name,
                               key),
                   keyObject->offset);
            break;
        }
        if (!chargeBytes(keyObject->count * 2)) break;
        std::string fieldKey = state_->plist.string(*keyObject);
        // "$class" is the archive's own key and is skipped. "$$name" turns back into the record's
        // "$name", undoing KeyedArchiver's storedKey.
        if (fieldKey == "$class") continue;
        if (fieldKey.starts_with("$$")) fieldKey.erase(0, 1);
        auto fieldTarget = resolve(*valueRef, fieldKey);
        if (!fieldTarget) break;
        std::optional<ArchiveValue> value;
        // Primitives in the object's own dictionary are not objects and carry no class to check.
        if (fieldTarget->inlineValue)
            value = materialiseInline(InlineObject{fieldTarget->object}, classes, fieldKey);
        else if (fieldTarget->null)
            value = ArchiveValue();
        else
            value = materialise(*fieldTarget, classes, fieldKey);
        if (!value) break;
        // inlineValue is kept for each field, so KeyedArchiver::encodeValue writes that field
        // inline again.
        object.fields.push_back(
            ArchiveValue::Field{std::move(fieldKey), std::move(*value), fieldTarget->inlineValue});
    }
    // The object's frame is popped before the result or the error is returned.
    leave();
    if (failed()) return std::nullopt;
    return ArchiveValue::object(std::move(object));
}

} // namespace velmora
