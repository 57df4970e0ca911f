#pragma once

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/archive/ArchiveClass.hpp"
#include "VelmoraKit/archive/ArchiveCoding.hpp"
#include "VelmoraKit/archive/ArchiveValue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

namespace detail {
class BinaryPropertyList;
}

// Reads keyed archives (the platform's layout, see KeyedArchiver) with secure coding: every read
// names the classes it accepts, and an object of any other class fails the whole read. Strings,
// numbers, data and dates are read in every form the platform's archiver writes them (inline in
// the object's dictionary or as objects referred to by UID, 1- to 8-byte integers, 4- or 8-byte
// reals, ASCII or UTF-16 text), so archives written by other keyed archivers are read too.
//
// The unarchiver is also the coder handed to initWithCoder: decode calls read keys of the object
// being decoded. At the top level that is "$top", whose "root" is the archive's root object:
//
//     auto track = KeyedUnarchiver::unarchivedObjectOfClass<TrackObject>(bytes);
//
//     // inside TrackObject::initWithCoder(KeyedUnarchiver& coder):
//     track.time = coder.decodeNumber("time");                       // absent stays absent
//     track.name = coder.decodeString("name");
//     track.coursePoints = coder.decodeSetOfObjectsOfClass<CoursePointObject>(
//         "coursePoints", {ArchiveClass::kNSNumber, ArchiveClass::kNSDate});
//
// Error contract: nothing throws on bad input. The first failure (a class not accepted, a value of
// the wrong type, a malformed or hostile archive) is kept; from then on every decode call returns
// an absent value and the one-call helpers return that failure as the Error of the whole read.
// The read is bounded whatever the input: object references are checked, reference cycles and
// nesting beyond kMaxNesting fail, and the work done and bytes copied are limited to a multiple
// of the archive's size, so an archive whose objects refer to shared objects over and over fails
// instead of expanding.
class KeyedUnarchiver {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Objects nested deeper than this fail the read (a track archive nests four deep).
    static constexpr std::size_t kMaxNesting = 128;

    KeyedUnarchiver(KeyedUnarchiver&&) noexcept;
    KeyedUnarchiver& operator=(KeyedUnarchiver&&) noexcept;
    ~KeyedUnarchiver();

    static Result<KeyedUnarchiver> forReadingFromData(std::span<const std::uint8_t> bytes);
    // Reads a file mapped into memory instead of copied (track archives of hundreds of megabytes).
    static Result<KeyedUnarchiver> forReadingFromFile(const std::filesystem::path& path);
    // An archive file from outside, whole: a regular file within InputFile::archiveLimit() that
    // starts with the property-list header, checked before the rest is read.
    static Result<Bytes> readArchiveFile(const std::filesystem::path& path);

    // One call: the root object of `bytes`, which must be of class T.
    template <KeyedArchivable T>
    static Result<T> unarchivedObjectOfClass(std::span<const std::uint8_t> bytes) {
        auto coder = forReadingFromData(bytes);
        if (!coder) return coder.error();
        auto root = coder->decodeObjectOfClass<T>("root");
        return coder->finish(std::move(root));
    }
    // The root NSArray of records of class T (the packed point lists).
    template <KeyedArchivable T>
    static Result<std::vector<T>> unarchivedArrayOfObjectsOfClass(std::span<const std::uint8_t> bytes) {
        auto coder = forReadingFromData(bytes);
        if (!coder) return coder.error();
        auto root = coder->decodeArrayOfObjectsOfClass<T>("root");
        return coder->finish(std::move(root));
    }
    // The root as a plain value; every object in it must be of one of `classes`.
    static Result<ArchiveValue> unarchivedObjectOfClasses(std::span<const std::uint8_t> bytes,
                                                          const ClassSet& classes);

    // Legacy class names: an object archived as `archivedName` is read as `currentName`. The
    // mapping applies before any class is checked. Per unarchiver, and process-wide defaults
    // that every unarchiver made afterwards starts with (record classes install theirs once).
    void setClassName(std::string archivedName, std::string currentName);
    static void setDefaultClassName(std::string archivedName, std::string currentName);

    // -- Reading keys of the object being decoded --------------------------------------------

    bool containsValueForKey(std::string_view key);

    // Primitive values (encodeBool, encodeInteger, encodeDouble, encodeBytes). A number object
    // is read as well. Absent keys read false, 0, 0.0 and no bytes; any other class fails.
    bool decodeBool(std::string_view key);
    std::int64_t decodeInteger(std::string_view key);
    double decodeDouble(std::string_view key);
    Bytes decodeBytes(std::string_view key);

    // Objects of the platform classes. Absent (no key, or "$null") is no value; an object of
    // another class fails the read.
    std::optional<double> decodeNumber(std::string_view key);              // NSNumber, as a double
    std::optional<std::int64_t> decodeIntegerNumber(std::string_view key); // NSNumber, reals truncated
    std::optional<bool> decodeBoolNumber(std::string_view key);            // NSNumber, non-zero is true
    std::optional<std::string> decodeString(std::string_view key);         // NSString
    std::optional<Date> decodeDate(std::string_view key);                  // NSDate
    std::optional<Bytes> decodeData(std::string_view key);                 // NSData, NSMutableData

    // Any object as a plain value; it and everything inside it must be of one of `classes`.
    std::optional<ArchiveValue> decodeObjectOfClasses(std::string_view key, const ClassSet& classes);

    // The class of the object under `key` (after legacy mapping), checked against `classes`
    // without decoding it; for keys that may hold one of several record classes.
    std::optional<std::string> classNameForKey(std::string_view key, const ClassSet& classes);

    // A record (or the colour) of class T.
    template <KeyedArchivable T> std::optional<T> decodeObjectOfClass(std::string_view key) {
        auto ref = valueReference(key);
        if (!ref) return std::nullopt;
        return decodeRecordAt<T>(*ref, key);
    }
    // An NSArray / NSSet of records of class T. Members of the classes in `alsoAccepted` are
    // accepted by the security check and left out of the result ("$null" members too); any other
    // member class fails the read.
    template <KeyedArchivable T>
    std::optional<std::vector<T>> decodeArrayOfObjectsOfClass(std::string_view key,
                                                              const ClassSet& alsoAccepted = {}) {
        return decodeRecordCollection<T>(key, ArchiveClass::kNSArray, alsoAccepted);
    }
    template <KeyedArchivable T>
    std::optional<std::vector<T>> decodeSetOfObjectsOfClass(std::string_view key,
                                                            const ClassSet& alsoAccepted = {}) {
        return decodeRecordCollection<T>(key, ArchiveClass::kNSSet, alsoAccepted);
    }

    // For readers that stream an object's contents instead of building it (the points of a long
    // track): runs `body` with the coder reading the keys of the object under `key`, whose class
    // must be one of `classes`. False when the key is absent or the read failed.
    bool decodeObjectOfClassesWith(std::string_view key, const ClassSet& classes,
                                   const std::function<void(KeyedUnarchiver&, const std::string&)>& body);
    // Walks the NSArray / NSSet (one of `collections`) under `key` one member at a time, building
    // nothing: `member` runs with the coder reading the keys of every member whose class is in
    // `decoded` and gets that class's name; "$null" members and members of `alsoAccepted` are
    // passed over; any other class fails the read. `member` returns false (after failWithError)
    // to end the read. The number of members visited; nothing when the key is absent or the read
    // failed (see failed()).
    std::optional<std::uint64_t>
    forEachObjectInCollection(std::string_view key, const ClassSet& collections, const ClassSet& decoded,
                              const ClassSet& alsoAccepted,
                              const std::function<bool(KeyedUnarchiver&, const std::string&)>& member);

    // Ends the read with `message`; the first failure wins.
    void failWithError(std::string message);
    bool failed() const { return error_.has_value(); }
    const Error& error() const { return *error_; }

    // The result of a whole read: the failure if there was one, else the value (a missing root
    // is a failure too).
    template <class T> Result<T> finish(std::optional<T> value) {
        if (error_) return *error_;
        if (!value) return Error{"keyed archive has no root object"};
        return std::move(*value);
    }

  private:
    // The parsed list and the objects being decoded (defined with the reader, so that users of
    // the unarchiver see no property-list internals).
    struct State;
    // Where a value under a key leads.
    struct Target;
    // A value stored in a dictionary itself rather than behind a UID.
    struct InlineObject;

    explicit KeyedUnarchiver(detail::BinaryPropertyList plist);
    static Result<KeyedUnarchiver> fromPropertyList(Result<detail::BinaryPropertyList> plist);

    std::optional<std::uint64_t> valueReference(std::string_view key);
    std::optional<Target> resolve(std::uint64_t ref, std::string_view key);
    bool checkClass(const Target& target, const ClassSet& classes, std::string_view key);
    bool enter(const Target& target, std::string_view key);
    void leave();
    bool charge(std::uint64_t work);
    bool chargeBytes(std::uint64_t bytes);
    std::optional<std::string> classNameOf(std::uint64_t classUid, std::uint64_t at);
    std::optional<ArchiveValue> materialise(const Target& target, const ClassSet& classes,
                                            std::string_view key);
    std::optional<ArchiveValue> materialiseInline(const InlineObject& object, const ClassSet& classes,
                                                  std::string_view key);
    std::optional<std::string> stringOf(const Target& target, std::string_view key);
    std::optional<Bytes> dataOf(const Target& target, std::string_view key);
    std::optional<double> numberOf(const Target& target, std::string_view key, const char* wanted);
    std::optional<std::int64_t> integerOf(const Target& target, std::string_view key);
    // Calls `member` with the reference of every member of the collection object `target` (its
    // "NS.objects"); false when the read failed.
    bool forEachMember(const Target& target, std::string_view key,
                       const std::function<bool(std::uint64_t)>& member);
    // Resolves `ref` and enters it when it is an object of a class in `accepted`: true then, and
    // the caller decodes the object and leaves it. False when absent or the read failed.
    bool enterObject(std::uint64_t ref, std::string_view key, const ClassSet& accepted);
    // Walks the collection (of class `collectionClass`) under `key`: "$null" members are passed
    // over, a member of a class outside `members` fails the read, members of class `className` are
    // entered and `decodeEntered` decodes and leaves each. False when absent or the read failed.
    bool forEachRecordMember(std::string_view key, std::string_view collectionClass, const ClassSet& members,
                             std::string_view className, const std::function<bool()>& decodeEntered);
    void failAt(std::string message, std::uint64_t offset);

    template <KeyedArchivable T> std::optional<T> decodeRecordAt(std::uint64_t ref, std::string_view key) {
        static const ClassSet accepted{ArchiveCoding<T>::className};
        if (!enterObject(ref, key, accepted)) return std::nullopt;
        auto value = ArchiveCoding<T>::decode(*this);
        leave();
        if (failed()) return std::nullopt;
        if (!value)
            failWithError("cannot decode the " + std::string(ArchiveCoding<T>::className) + " under key \"" +
                          std::string(key) + "\"");
        return value;
    }

    template <KeyedArchivable T>
    std::optional<std::vector<T>> decodeRecordCollection(std::string_view key,
                                                         std::string_view collectionClass,
                                                         const ClassSet& alsoAccepted) {
        const ClassSet members = ClassSet{ArchiveCoding<T>::className}.united(alsoAccepted);
        std::vector<T> out;
        const bool ok = forEachRecordMember(key, collectionClass, members, ArchiveCoding<T>::className, [&] {
            auto value = ArchiveCoding<T>::decode(*this);
            leave();
            if (failed()) return false;
            if (!value) {
                failWithError("cannot decode a " + std::string(ArchiveCoding<T>::className) +
                              " under key \"" + std::string(key) + "\"");
                return false;
            }
            out.push_back(std::move(*value));
            return true;
        });
        if (!ok || failed()) return std::nullopt;
        return out;
    }

    std::unique_ptr<State> state_;
    std::map<std::string, std::string, std::less<>> classNameMap_;
    std::map<std::uint64_t, std::string> classNames_; // class description UID -> its (mapped) name
    std::uint64_t work_ = 0;
    std::uint64_t workLimit_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t bytesLimit_ = 0;
    std::optional<Error> error_;
};

} // namespace velmora
