#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::detail {

// Writes a binary property list ("bplist00") object by object. Objects get their index when they
// are added; containers may be reserved first and filled later, so a parent can be numbered
// before its children as keyed archives number theirs. Equal scalars (numbers, text, data, UIDs)
// are written once and shared, as the platform's writer does.
//
// libplist's writer is not used here because its output time grows with the square of the number
// of dictionaries (a track of 50 000 points took 18 s); this one is linear.
//
// Streaming: given a sink, every object goes to the sink as soon as its contents are known (a
// reserved container when it is set), and `finish` writes only the offset table and the
// trailer, so a list of millions of objects never sits in memory - 4 bytes an object remain for
// the offset table. References then take a width fixed in advance (by the caller's bound on the
// object count), and only texts and data are shared: the format does not ask for more, and a
// table of every number would cost more than it saves.
class BinaryPropertyListWriter {
  public:
    using Ref = std::uint64_t;
    // Receives the bytes of a streamed list in order.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    BinaryPropertyListWriter() = default;
    // Streams into `sink`; the list will hold at most `maximumObjects` objects.
    BinaryPropertyListWriter(Sink sink, std::uint64_t maximumObjects);

    Ref addBool(bool value);
    Ref addInteger(std::int64_t value);
    Ref addReal(double value);
    // A date as seconds since 2001-01-01 00:00:00 UTC.
    Ref addDate(double secondsSinceReferenceDate);
    // `text` must be UTF-8; ASCII text is stored as ASCII, any other as UTF-16.
    Ref addString(std::string_view text);
    Ref addData(std::span<const std::uint8_t> bytes);
    Ref addUid(std::uint64_t value);
    Ref addArray(std::vector<Ref> members);
    Ref addDictionary(std::vector<std::pair<Ref, Ref>> entries);

    // A container whose members are set later with setArray / setDictionary.
    Ref reserve();
    void setArray(Ref ref, std::vector<Ref> members);
    void setDictionary(Ref ref, const std::vector<std::pair<Ref, Ref>>& entries);

    // Streaming: more objects than the width fixed in advance can refer to; the list is unusable.
    bool overflowed() const { return overflowed_; }
    std::size_t objectCount() const { return streaming() ? offsets_.size() : objects_.size(); }
    // The whole list with `top` as its top object. Streaming: the rest of the list goes to the
    // sink and the result is empty.
    std::vector<std::uint8_t> finish(Ref top);
    // Streaming: an array whose members are the objects `members` (for a long list of references
    // the caller keeps compactly).
    Ref addArray(std::span<const std::uint32_t> members);

  private:
    // Objects are kept flat, for tracks of a million objects: a scalar's encoded bytes and a
    // container's references live in two shared buffers.
    enum class Type : std::uint8_t { Scalar, Array, Dictionary };
    struct Object {
        Type type;
        std::uint64_t start;  // into scalarBytes_ or references_
        std::uint64_t length; // bytes, or references (keys then values for dictionaries)
    };
    Ref addScalar(std::string_view encoded);
    Ref addUnsharedScalar(std::string_view encoded);
    bool streaming() const { return static_cast<bool>(sink_); }
    // Streaming: records where the next object starts and hands out its number.
    Ref startObject();
    void setOffset(Ref ref);
    void emit(std::string_view bytes);
    void emitContainer(std::uint8_t marker, std::uint64_t count, const Ref* refs, std::uint64_t n);

    std::vector<Object> objects_;
    std::string scalarBytes_;
    std::vector<Ref> references_;
    // Shared scalars by value.
    std::unordered_map<std::string, Ref> texts_;
    std::unordered_map<std::uint64_t, Ref> integers_;
    std::unordered_map<std::uint64_t, Ref> reals_;
    std::vector<Ref> uids_; // by UID value; archives number their objects densely
    Ref bools_[2] = {kNone, kNone};
    static constexpr Ref kNone = ~Ref{0};

    // Streaming state: offsets as their low 32 bits, and the bits above (lists beyond 4 GiB) only
    // once there are any.
    Sink sink_;
    unsigned referenceSize_ = 0;
    std::uint64_t position_ = 0;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint8_t> highBytes_;
    bool overflowed_ = false;
    std::uint64_t offsetOf(Ref ref) const;
    std::string scratch_;
};

} // namespace velmora::detail
