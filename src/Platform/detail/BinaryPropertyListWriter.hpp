#pragma once

#include <cstdint>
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
class BinaryPropertyListWriter {
  public:
    using Ref = std::uint64_t;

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
    void setDictionary(Ref ref, std::vector<std::pair<Ref, Ref>> entries);

    std::size_t objectCount() const { return objects_.size(); }
    // The whole list with `top` as its top object.
    std::vector<std::uint8_t> finish(Ref top) const;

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
};

} // namespace velmora::detail
