#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::detail {

// A read-only view of a binary property list ("bplist00"): the header, the object table reached
// through the offset table, and the trailer. Objects are parsed one at a time on request and never
// expanded into a tree, so a list whose objects share children (or refer to themselves) costs no
// more than its own bytes; walking it without end is the caller's business and every caller bounds
// its walk. Every offset, count and reference is checked against the bytes before use: a malformed
// or hostile list yields an Error carrying the byte offset, never a read outside the buffer or an
// allocation larger than the input.
//
// The view keeps its own copy of the bytes, or shares bytes that another owner keeps alive (a
// mapped file), so that a large list is never held twice.
class BinaryPropertyList {
  public:
    enum class Kind { Null, Bool, Integer, Real, Date, Data, String, Uid, Array, Set, Dictionary };

    // One parsed object. Containers hold their references still encoded; read them with reference().
    struct Object {
        Kind kind = Kind::Null;
        std::uint64_t index = 0;  // position in the object table
        std::uint64_t offset = 0; // byte offset of the object's marker
        bool boolValue = false;
        std::int64_t integer = 0; // Integer
        double real = 0.0;        // Real; Date as seconds since 2001-01-01 00:00:00 UTC
        std::uint64_t uid = 0;    // Uid
        std::uint64_t count =
            0; // Data/String: bytes or UTF-16 units; containers: members (pairs for Dictionary)
        std::uint64_t payload = 0; // byte offset of the data, string bytes or references
        bool utf16 = false;        // String stored as UTF-16 big-endian
    };

    static Result<BinaryPropertyList> parse(std::span<const std::uint8_t> bytes);
    // Without a copy: `bytes` stay valid as long as `owner` lives.
    static Result<BinaryPropertyList> parseShared(std::span<const std::uint8_t> bytes,
                                                  std::shared_ptr<const void> owner);

    std::uint64_t objectCount() const { return objectCount_; }
    std::uint64_t topObject() const { return topObject_; }
    std::size_t size() const { return bytes_.size(); }

    Result<Object> object(std::uint64_t index) const;

    // The i-th reference of a container: members of arrays and sets; for dictionaries 0..count-1
    // are the keys and count..2*count-1 the values. Checked against the object table.
    Result<std::uint64_t> reference(const Object& container, std::uint64_t i) const;

    // String objects as UTF-8 (ASCII strings holding bytes above 0x7F are read as Latin-1; unpaired
    // UTF-16 surrogates become U+FFFD). Data objects as their bytes.
    std::string string(const Object& object) const;
    std::span<const std::uint8_t> data(const Object& object) const;

    // Whether a String object equals `text`, without building a string for plain ASCII keys.
    bool stringEquals(const Object& object, std::string_view text) const;

  private:
    BinaryPropertyList() = default;
    Result<std::uint64_t> readCount(std::uint64_t& cursor, std::uint8_t marker, std::uint64_t at) const;
    std::uint64_t readUnsigned(std::uint64_t offset, unsigned width) const;

    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t offsetTable_ = 0; // the object area ends here
    unsigned offsetSize_ = 0;
    unsigned referenceSize_ = 0;
};

} // namespace velmora::detail
