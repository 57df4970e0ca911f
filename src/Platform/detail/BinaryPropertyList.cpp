/*
 * Checks a binary property list's header and 32-byte trailer once in parseShared, then decodes
 * single objects on demand. object() looks an index up in the offset table, reads the marker byte
 * and returns either a scalar value or, for data, strings and containers, a count and the byte
 * offset of their payload. reference() turns a container member into an object index, and
 * string(), data() and stringEquals() read a payload in place. Offsets and counts are compared
 * with offsetTable_, the end of the object area, before the bytes they cover are read.
 */
#include "Platform/detail/BinaryPropertyList.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace velmora::detail {

namespace {

// The header is the eight bytes "bplist00"; the trailer is the last 32 bytes of the file.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// The byte offset where the problem was found goes into the Error's last field, so callers can
// point at it.
Error malformed(std::string what, std::uint64_t offset) {
    return Error{"malformed binary property list: " + what, {}, 0, static_cast<std::int64_t>(offset)};
}

// Encodes one code point as one to four UTF-8 bytes, e.g. 0xE9 becomes 0xC3 0xA9 (0xC0 | 3, then
// 0x80 | 0x29).
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// Big-endian with no bounds check, so callers must have checked that offset + width lies inside
// bytes_; bytes 0x01 0x02 at width 2 give 0x0102.
std::uint64_t BinaryPropertyList::readUnsigned(std::uint64_t offset, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | bytes_[static_cast<std::size_t>(offset + i)];
    return value;
}

// Copies the input into a shared vector that the list keeps as its owner, so the caller's buffer
// may go away after this returns.
Result<BinaryPropertyList> BinaryPropertyList::parse(std::span<const std::uint8_t> bytes) {
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return parseShared(std::span<const std::uint8_t>(*copy), copy);
}

// Validates only the header and trailer; objects are checked later, one at a time, by object().
Result<BinaryPropertyList> BinaryPropertyList::parseShared(std::span<const std::uint8_t> bytes,
                                                           std::shared_ptr<const void> owner) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "bplist00", kHeaderSize) != 0)
        return Error{"not a binary property list (no \"bplist00\" header)", {}, 0, 0};
    // The smallest list: header, one object byte, one offset byte, trailer.
    if (bytes.size() < kHeaderSize + 2 + kTrailerSize)
        return malformed("file too short for a trailer", bytes.size());

    BinaryPropertyList list;
    list.owner_ = std::move(owner);
    list.bytes_ = bytes;
    // Trailer layout: byte 6 offset size, byte 7 reference size, then three 8-byte big-endian
    // fields for object count, top object and offset-table offset.
    const std::uint64_t trailer = bytes.size() - kTrailerSize;
    list.offsetSize_ = bytes[static_cast<std::size_t>(trailer + 6)];
    list.referenceSize_ = bytes[static_cast<std::size_t>(trailer + 7)];
    if (list.offsetSize_ < 1 || list.offsetSize_ > 8)
        return malformed(fmt::format("offset size {} is not 1 to 8 bytes", list.offsetSize_), trailer + 6);
    if (list.referenceSize_ < 1 || list.referenceSize_ > 8)
        return malformed(fmt::format("reference size {} is not 1 to 8 bytes", list.referenceSize_),
                         trailer + 7);
    list.objectCount_ = list.readUnsigned(trailer + 8, 8);
    list.topObject_ = list.readUnsigned(trailer + 16, 8);
    list.offsetTable_ = list.readUnsigned(trailer + 24, 8);

    // The table must start after the header, which leaves room for at least one object byte, and
    // must end by the trailer.
    if (list.offsetTable_ <= kHeaderSize || list.offsetTable_ > trailer)
        return malformed(fmt::format("offset table at {} lies outside the file", list.offsetTable_),
                         trailer + 24);
    if (list.objectCount_ == 0) return malformed("no objects", trailer + 8);
    // Division instead of multiplication avoids overflow: a table at 100 with the trailer at 120
    // and 2-byte offsets holds at most 10 entries. This check lets object() read any table entry
    // below objectCount_ without checking again.
    if (list.objectCount_ > (trailer - list.offsetTable_) / list.offsetSize_)
        return malformed(fmt::format("{} objects do not fit the offset table", list.objectCount_),
                         trailer + 8);
    if (list.topObject_ >= list.objectCount_)
        return malformed(fmt::format("top object {} out of range", list.topObject_), trailer + 16);
    return list;
}

// Reads a length from the marker's low nibble, or from the integer object after it; cursor moves
// past that integer only. For example 0x5F 0x10 0x14 gives 20 and leaves cursor two bytes further.
Result<std::uint64_t> BinaryPropertyList::readCount(std::uint64_t& cursor, std::uint8_t marker,
                                                    std::uint64_t at) const {
    const unsigned low = marker & 0x0Fu;
    if (low != 0x0F) return std::uint64_t{low};
    // A count of 15 or more follows the marker as an integer object.
    if (cursor >= offsetTable_) return malformed("count runs past the objects", at);
    const std::uint8_t intMarker = bytes_[static_cast<std::size_t>(cursor)];
    // Only integer markers 0x10 to 0x13 are accepted, giving widths of 1, 2, 4 or 8 bytes.
    if ((intMarker & 0xF0u) != 0x10 || (intMarker & 0x0Fu) > 3)
        return malformed(fmt::format("count has marker 0x{:02x}, not an integer", intMarker), cursor);
    const unsigned width = 1u << (intMarker & 0x0Fu);
    // cursor < offsetTable_ was checked above, so the subtraction cannot wrap.
    if (width > offsetTable_ - cursor - 1) return malformed("count runs past the objects", cursor);
    const std::uint64_t value = readUnsigned(cursor + 1, width);
    if (width == 8 && (value >> 63) != 0) return malformed("negative count", cursor);
    cursor += 1 + width;
    return value;
}

// Fills kind plus only the Object fields that kind uses; everything else stays at its default.
Result<BinaryPropertyList::Object> BinaryPropertyList::object(std::uint64_t index) const {
    if (index >= objectCount_)
        return malformed(fmt::format("object {} out of range", index), bytes_.size() - kTrailerSize);
    Object o;
    o.index = index;
    // In range because parseShared made sure objectCount_ entries fit in the offset table.
    o.offset = readUnsigned(offsetTable_ + index * offsetSize_, offsetSize_);
    if (o.offset < kHeaderSize || o.offset >= offsetTable_)
        return malformed(fmt::format("object {} lies outside the object area", index),
                         offsetTable_ + index * offsetSize_);
    const std::uint8_t marker = bytes_[static_cast<std::size_t>(o.offset)];
    std::uint64_t cursor = o.offset + 1;
    const std::uint64_t end = offsetTable_;
    // o.offset < end, so cursor <= end and end - cursor never wraps; need() checks that width more
    // bytes still lie before the offset table.
    auto need = [&](std::uint64_t width) { return width <= end - cursor; };
    const unsigned low = marker & 0x0Fu;

    switch (marker >> 4) {
    case 0x0:
        if (marker == 0x00) {
            o.kind = Kind::Null;
            return o;
        }
        if (marker == 0x08 || marker == 0x09) {
            o.kind = Kind::Bool;
            o.boolValue = marker == 0x09;
            return o;
        }
        break;
    // Low nibble n gives a width of 2^n bytes, 1 to 16.
    case 0x1: {
        if (low > 4) break;
        const unsigned width = 1u << low;
        if (!need(width)) return malformed("integer runs past the objects", o.offset);
        o.kind = Kind::Integer;
        // Widths of 1, 2 and 4 are read as unsigned values; width 8 is the two's-complement 64-bit
        // value.
        if (width <= 4) {
            o.integer = static_cast<std::int64_t>(readUnsigned(cursor, width));
        } else if (width == 8) {
            o.integer = static_cast<std::int64_t>(readUnsigned(cursor, 8));
        } else {
            // 16-byte integers carry unsigned values above the signed range, or a sign-extended one.
            const std::uint64_t high = readUnsigned(cursor, 8);
            const std::uint64_t lowPart = readUnsigned(cursor + 8, 8);
            const bool negative = (lowPart >> 63) != 0;
            // Accepted only when the high 8 bytes are the sign extension of the low 8, so the
            // result fits an int64_t.
            if (high != (negative ? ~std::uint64_t{0} : 0))
                return malformed("integer beyond 64 bits", o.offset);
            o.integer = static_cast<std::int64_t>(lowPart);
        }
        return o;
    }
    case 0x2:
        // Marker 0x22 holds a 4-byte float, widened to double; 0x23 holds an 8-byte double.
        if (low == 2) {
            if (!need(4)) return malformed("real runs past the objects", o.offset);
            o.kind = Kind::Real;
            o.real = static_cast<double>(
                std::bit_cast<float>(static_cast<std::uint32_t>(readUnsigned(cursor, 4))));
            return o;
        }
        if (low == 3) {
            if (!need(8)) return malformed("real runs past the objects", o.offset);
            o.kind = Kind::Real;
            o.real = std::bit_cast<double>(readUnsigned(cursor, 8));
            return o;
        }
        break;
    case 0x3:
        if (marker == 0x33) {
            if (!need(8)) return malformed("date runs past the objects", o.offset);
            o.kind = Kind::Date;
            o.real = std::bit_cast<double>(readUnsigned(cursor, 8));
            return o;
        }
        break;
    case 0x4:
    case 0x5:
    // 0x4 is data, 0x5 a one-byte-per-unit string and 0x6 a UTF-16 string; count is in units, so
    // UTF-16 needs twice as many bytes.
    case 0x6: {
        auto count = readCount(cursor, marker, o.offset);
        if (!count) return count.error();
        const bool utf16 = (marker >> 4) == 0x6;
        if (*count > (end - cursor) / (utf16 ? 2 : 1))
            return malformed(fmt::format("{} of {} units runs past the objects",
                                         (marker >> 4) == 0x4 ? "data" : "string", *count),
                             o.offset);
        o.kind = (marker >> 4) == 0x4 ? Kind::Data : Kind::String;
        o.utf16 = utf16;
        o.count = *count;
        o.payload = cursor;
        return o;
    }
    // A UID stores low + 1 bytes (1 to 16); bytes before the last eight must be zero so the value
    // fits 64 bits.
    case 0x8: {
        const unsigned width = low + 1;
        if (!need(width)) return malformed("UID runs past the objects", o.offset);
        for (unsigned i = 0; i + 8 < width; ++i)
            if (bytes_[static_cast<std::size_t>(cursor + i)] != 0)
                return malformed("UID beyond 64 bits", o.offset);
        o.kind = Kind::Uid;
        o.uid = width > 8 ? readUnsigned(cursor + width - 8, 8) : readUnsigned(cursor, width);
        return o;
    }
    case 0xA:
    case 0xC:
    case 0xD: {
        auto count = readCount(cursor, marker, o.offset);
        if (!count) return count.error();
        // A dictionary stores count key references followed by count value references, hence two
        // per member.
        const std::uint64_t perMember = (marker >> 4) == 0xD ? 2u * referenceSize_ : referenceSize_;
        // Dividing the remaining bytes keeps a huge count from overflowing; it also bounds every
        // later reference() read inside the object area.
        if (*count > (end - cursor) / perMember)
            return malformed(fmt::format("container of {} members runs past the objects", *count), o.offset);
        o.kind = (marker >> 4) == 0xA ? Kind::Array : (marker >> 4) == 0xC ? Kind::Set : Kind::Dictionary;
        o.count = *count;
        o.payload = cursor;
        return o;
    }
    default:
        break;
    }
    return malformed(fmt::format("unknown object marker 0x{:02x}", marker), o.offset);
}

Result<std::uint64_t> BinaryPropertyList::reference(const Object& container, std::uint64_t i) const {
    // For dictionaries i may reach 2 * count - 1, covering keys and then values.
    const std::uint64_t limit = container.kind == Kind::Dictionary ? 2 * container.count : container.count;
    if ((container.kind != Kind::Array && container.kind != Kind::Set &&
         container.kind != Kind::Dictionary) ||
        i >= limit)
        return malformed("reference outside its container", container.offset);
    const std::uint64_t at = container.payload + i * referenceSize_;
    const std::uint64_t ref = readUnsigned(at, referenceSize_);
    if (ref >= objectCount_) return malformed(fmt::format("reference {} out of range", ref), at);
    return ref;
}

// Returns an empty string for objects that are not strings. Each single-byte unit is appended as
// the code point of the same value.
std::string BinaryPropertyList::string(const Object& object) const {
    std::string out;
    if (object.kind != Kind::String) return out;
    const auto* p = bytes_.data() + object.payload;
    if (!object.utf16) {
        out.reserve(static_cast<std::size_t>(object.count));
        for (std::uint64_t i = 0; i < object.count; ++i)
            appendUtf8(out, p[i]);
        return out;
    }
    out.reserve(static_cast<std::size_t>(object.count));
    for (std::uint64_t i = 0; i < object.count; ++i) {
        std::uint32_t unit = static_cast<std::uint32_t>(p[2 * i] << 8 | p[2 * i + 1]);
        // A high surrogate followed by a low one is combined into one code point: 0xD83D 0xDE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The i + 1 check keeps the read inside
        // the string.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < object.count) {
            const auto next = static_cast<std::uint32_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        appendUtf8(out, unit);
    }
    return out;
}

// A view into bytes_, valid only while this list (and its owner) lives; empty for objects that are
// not data.
std::span<const std::uint8_t> BinaryPropertyList::data(const Object& object) const {
    if (object.kind != Kind::Data) return {};
    return {bytes_.data() + object.payload, static_cast<std::size_t>(object.count)};
}

bool BinaryPropertyList::stringEquals(const Object& object, std::string_view text) const {
    if (object.kind != Kind::String) return false;
    // The memcmp shortcut holds because an ASCII text can only match a one-byte string with
    // exactly the same bytes; any other case decodes the object and compares UTF-8.
    const bool asciiText =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!object.utf16 && asciiText)
        return object.count == text.size() &&
               std::memcmp(bytes_.data() + object.payload, text.data(), text.size()) == 0;
    return string(object) == text;
}

} // namespace velmora::detail
