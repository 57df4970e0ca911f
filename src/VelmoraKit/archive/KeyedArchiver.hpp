#pragma once

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/archive/ArchiveCoding.hpp"
#include "VelmoraKit/archive/ArchiveValue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Writes the platform's keyed-archive layout as a binary property list: a top dictionary with
// "$archiver" = "NSKeyedArchiver", "$version" = 100000, "$top" (the root under "root") and
// "$objects" (index 0 is "$null"; objects refer to each other by UID). Every object of a class is
// a dictionary of its keys plus "$class", the UID of a class description with "$classname" and
// "$classes". As the platform's archiver does, numbers, booleans and bytes encoded with the
// primitive calls (encodeDouble, encodeBool, ...) sit in the object's own dictionary, while
// objects - number objects, strings, dates, data, collections, records - are separate entries of
// "$objects" that the dictionary refers to by UID. Equal strings and class descriptions are one
// object each; equal numbers, keys and texts share one property-list object.
//
// The archiver is also the coder handed to encodeWithCoder: every encode call writes a key of the
// object being encoded, in call order. At the top level the object being encoded is "$top", so
//
//     KeyedArchiver archiver;
//     archiver.encodeObject("root", trackObject);
//     auto bytes = archiver.encodedData();
//
// is what archivedDataWithRootObject(trackObject) does. Absent optionals write no key: an absent
// number stays absent, never 0. Keys that start with "$" are stored with one more "$" in front,
// as the platform does, so they cannot be taken for the archive's own keys.
//
// Error contract: encoding does not throw. Text that is not UTF-8 fails the archive;
// encodedData() then returns the error.
class KeyedArchiver {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Receives the bytes of a streamed archive in order.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    KeyedArchiver();
    // Streams the archive into `sink` as it is encoded (see BinaryPropertyListWriter), for
    // archives too large to hold (a track of a million points); the archive will hold at most
    // `maximumObjects` property-list objects. encodedData() then ends the stream and returns no
    // bytes. Only texts and class descriptions are shared in a streamed archive.
    KeyedArchiver(Sink sink, std::uint64_t maximumObjects);
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // One call: an archive whose root is `root`.
    template <KeyedArchivable T> static Result<Bytes> archivedDataWithRootObject(const T& root) {
        KeyedArchiver archiver;
        archiver.encodeObject("root", root);
        return archiver.encodedData();
    }
    static Result<Bytes> archivedDataWithRootObject(const ArchiveValue& root);
    // An archive whose root is an NSArray of records (the packed point lists).
    template <KeyedArchivable T> static Result<Bytes> archivedDataWithRootArray(const std::vector<T>& root) {
        KeyedArchiver archiver;
        archiver.encodeArrayOfObjects("root", root);
        return archiver.encodedData();
    }

    // Primitive values, stored in the current object's dictionary.
    void encodeBool(std::string_view key, bool value);
    void encodeInteger(std::string_view key, std::int64_t value);
    void encodeDouble(std::string_view key, double value);
    void encodeBytes(std::string_view key, std::span<const std::uint8_t> bytes);

    // Objects, stored in "$objects" and referred to by UID; absent writes nothing.
    void encodeNumber(std::string_view key, std::optional<double> value); // real NSNumber
    void encodeIntegerNumber(std::string_view key, std::optional<std::int64_t> value);
    void encodeBoolNumber(std::string_view key, std::optional<bool> value);
    void encodeString(std::string_view key, const std::optional<std::string>& value);
    void encodeDate(std::string_view key, std::optional<Date> value);         // NSDate, "NS.time"
    void encodeData(std::string_view key, const std::optional<Bytes>& value); // NSData
    // Any plain value; a null value writes nothing.
    void encodeObject(std::string_view key, const ArchiveValue& value);

    // A record (or the colour) as a nested object of its own class.
    template <KeyedArchivable T> void encodeObject(std::string_view key, const T& value) {
        setObjectReference(key, encodeRecord(value));
    }
    template <KeyedArchivable T> void encodeObject(std::string_view key, const std::optional<T>& value) {
        if (value) encodeObject(key, *value);
    }
    // Collections of records: NSArray keeps the order; NSSet is what the track archive's member
    // sets are (readers must not rely on its order).
    template <KeyedArchivable T>
    void encodeArrayOfObjects(std::string_view key, const std::vector<T>& values) {
        encodeRecordCollection(key, values, false);
    }
    template <KeyedArchivable T> void encodeSetOfObjects(std::string_view key, const std::vector<T>& values) {
        encodeRecordCollection(key, values, true);
    }

    // A collection of records encoded member by member, for collections too long to hold:
    //     auto set = coder.beginCollection();
    //     for (...) set.members.push_back(coder.encodeMember(record));
    //     coder.endCollection("coursePoints", set, true);
    struct Collection {
        std::uint64_t uid = 0;
        std::vector<std::uint64_t> members;
    };
    Collection beginCollection() { return Collection{reserveObject(), {}}; }
    template <KeyedArchivable T> std::uint64_t encodeMember(const T& value) { return encodeRecord(value); }
    void endCollection(std::string_view key, const Collection& collection, bool isSet) {
        finishCollection(collection.uid, collection.members, isSet);
        setObjectReference(key, collection.uid);
    }

    // Records call this when they cannot be archived; the whole archive then fails.
    void failWithError(std::string message);
    bool failed() const { return error_.has_value(); }

    // Ends the archive and returns its bytes (or the first failure). Call once.
    Result<Bytes> encodedData();

  private:
    struct State;

    template <KeyedArchivable T> std::uint64_t encodeRecord(const T& value) {
        const std::uint64_t uid = beginObject();
        ArchiveCoding<T>::encode(value, *this);
        endObject(uid, ArchiveCoding<T>::className);
        return uid;
    }
    template <KeyedArchivable T>
    void encodeRecordCollection(std::string_view key, const std::vector<T>& values, bool isSet) {
        const std::uint64_t uid = reserveObject();
        std::vector<std::uint64_t> members;
        members.reserve(values.size());
        for (const auto& value : values)
            members.push_back(encodeRecord(value));
        finishCollection(uid, members, isSet);
        setObjectReference(key, uid);
    }

    std::uint64_t reserveObject();
    std::uint64_t beginObject();
    void endObject(std::uint64_t uid, std::string_view className);
    void finishCollection(std::uint64_t uid, const std::vector<std::uint64_t>& members, bool isSet);
    void setObjectReference(std::string_view key, std::uint64_t uid);
    // Stores the property-list object `valueRef` under `key` in the innermost open dictionary.
    void setInline(std::string_view key, std::uint64_t valueRef);
    std::uint64_t encodeValue(const ArchiveValue& value);
    std::uint64_t numberObject(int kind, std::uint64_t bits);
    std::uint64_t stringObject(const std::string& text);
    bool checkText(std::string_view what, std::string_view text);

    std::unique_ptr<State> state_;
    std::optional<Error> error_;
};

} // namespace velmora
