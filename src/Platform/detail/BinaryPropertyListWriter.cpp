/*
 * Encodes a binary property list in one of two modes chosen by streaming(). In streaming mode each
 * object goes to the sink as soon as it is added and only its offset is kept; otherwise objects
 * are buffered, scalar bytes in scalarBytes_ and container members in references_, and finish()
 * lays out the whole list. Either way an add or reserve call returns a Ref, the object's index in
 * the final object table, which containers take as member references. finish() then writes the
 * offset table and the trailer that BinaryPropertyList reads. Booleans, strings and data are
 * shared among equal values, and when buffered so are integers, reals and UIDs.
 */
#include "Platform/detail/BinaryPropertyListWriter.hpp"

#include <algorithm>
#include <bit>

namespace velmora::detail {

namespace {

// The widths readers of the format know best: 1, 2, 4 or 8 bytes.
unsigned widthFor(std::uint64_t value) {
    // The smallest of 1, 2, 4 or 8 bytes that holds value; 300 needs 2.
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

// Most significant byte first; only the low width bytes of value are written.
template <class Out> void appendBigEndian(Out& out, std::uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;)
        out.push_back(static_cast<typename Out::value_type>((value >> (8 * i)) & 0xFF));
}

// Counts below 15 fit the marker's low nibble; larger ones set the nibble to 0x0F and follow with
// an integer object whose marker holds log2 of its width. Count 20 with kind 0x50 gives 0x5F 0x10
// 0x14, which BinaryPropertyList::readCount reads back as 20.
template <class Out> void appendMarkerAndCount(Out& out, std::uint8_t kind, std::uint64_t count) {
    using Byte = typename Out::value_type;
    if (count < 15) {
        out.push_back(static_cast<Byte>(kind | count));
        return;
    }
    out.push_back(static_cast<Byte>(kind | 0x0F));
    const unsigned width = widthFor(count);
    out.push_back(static_cast<Byte>(0x10 | std::countr_zero(width)));
    appendBigEndian(out, count, width);
}

// UTF-16 units of UTF-8 text; a byte that starts no valid sequence stands for U+FFFD.
std::vector<std::uint16_t> utf16(std::string_view text) {
    std::vector<std::uint16_t> units;
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four; any other lead byte gives 0 and becomes U+FFFD.
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        std::uint32_t code = 0xFFFD;
        if (length != 0 && i + length <= text.size()) {
            // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four.
            code = length == 1 ? c : c & (0x7Fu >> length);
            for (std::size_t k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            i += length;
        } else {
            ++i;
        }
        // Code points above the BMP become a surrogate pair, e.g. 0x1F600 gives 0xD83D 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
    }
    return units;
}

} // namespace

// referenceSize_ is fixed here from the largest expected object count, because streamed containers
// write their references before the final count is known; the header goes out at once.
BinaryPropertyListWriter::BinaryPropertyListWriter(Sink sink, std::uint64_t maximumObjects)
    : sink_(std::move(sink)), referenceSize_(widthFor(maximumObjects)) {
    emit("bplist00");
}

// position_ counts every byte sent, so it is the offset of whatever is emitted next.
void BinaryPropertyListWriter::emit(std::string_view bytes) {
    sink_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    position_ += bytes.size();
}

// A Ref is the index into offsets_; overflowed_ records a Ref that needs more bytes than
// referenceSize_, e.g. Ref 256 with one-byte references.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::startObject() {
    const Ref ref = offsets_.size();
    if (referenceSize_ < 8 && (ref >> (8 * referenceSize_)) != 0) overflowed_ = true;
    offsets_.push_back(0);
    setOffset(ref);
    return ref;
}

// Only the low 32 bits go in offsets_; bits 32 to 39 go in highBytes_, which grows only once an
// object starts at or beyond 4 GiB.
void BinaryPropertyListWriter::setOffset(Ref ref) {
    offsets_[ref] = static_cast<std::uint32_t>(position_);
    const auto high = static_cast<std::uint8_t>(position_ >> 32);
    if (high != 0) {
        if (highBytes_.size() <= ref) highBytes_.resize(offsets_.size(), 0);
        highBytes_[ref] = high;
    }
}

std::uint64_t BinaryPropertyListWriter::offsetOf(Ref ref) const {
    const std::uint64_t high = ref < highBytes_.size() ? highBytes_[ref] : 0;
    return (high << 32) | offsets_[ref];
}

// The whole container is built in scratch_ and passed to the sink in one call.
void BinaryPropertyListWriter::emitContainer(std::uint8_t marker, std::uint64_t count, const Ref* refs,
                                             std::uint64_t n) {
    scratch_.clear();
    appendMarkerAndCount(scratch_, marker, count);
    for (std::uint64_t i = 0; i < n; ++i)
        appendBigEndian(scratch_, refs[i], referenceSize_);
    emit(scratch_);
}

// Streaming writes the bytes now; buffering appends them to scalarBytes_ and records their start
// and length for finish().
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addUnsharedScalar(std::string_view encoded) {
    if (streaming()) {
        const Ref ref = startObject();
        emit(encoded);
        return ref;
    }
    objects_.push_back(Object{Type::Scalar, scalarBytes_.size(), encoded.size()});
    scalarBytes_.append(encoded);
    return objects_.size() - 1;
}

// Equal encoded bytes share one object: the first call records objectCount() as its Ref and adds
// it, later calls return that Ref.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addScalar(std::string_view encoded) {
    auto [it, inserted] = texts_.try_emplace(std::string(encoded), objectCount());
    if (inserted) addUnsharedScalar(encoded);
    return it->second;
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addBool(bool value) {
    // Each value is encoded at most once; kNone marks a value not yet added.
    Ref& ref = bools_[value ? 1 : 0];
    if (ref == kNone) ref = addUnsharedScalar(std::string(1, static_cast<char>(value ? 0x09 : 0x08)));
    return ref;
}

// In streaming mode equal integers are written again as separate objects; only buffered mode looks
// them up in integers_.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addInteger(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    if (!streaming()) {
        auto [it, inserted] = integers_.try_emplace(bits, objects_.size());
        if (!inserted) return it->second;
    }
    // Negative numbers take all 8 bytes, as signed; others the fewest of 1, 2 or 4 bytes.
    std::string out;
    // -1 becomes 0x13 followed by eight 0xFF bytes; 300 becomes 0x11 0x01 0x2C.
    const unsigned width = value < 0 ? 8 : widthFor(bits);
    out.push_back(static_cast<char>(0x10 | std::countr_zero(width)));
    appendBigEndian(out, bits, width);
    return addUnsharedScalar(out);
}

// Keyed by bit pattern, so 0.0 and -0.0 stay separate objects.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addReal(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (!streaming()) {
        auto [it, inserted] = reals_.try_emplace(bits, objects_.size());
        if (!inserted) return it->second;
    }
    std::string out(1, static_cast<char>(0x23));
    appendBigEndian(out, bits, 8);
    return addUnsharedScalar(out);
}

// Dates are never shared: each call adds a new object.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addDate(double secondsSinceReferenceDate) {
    std::string out(1, static_cast<char>(0x33));
    appendBigEndian(out, std::bit_cast<std::uint64_t>(secondsSinceReferenceDate), 8);
    return addUnsharedScalar(out);
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addString(std::string_view text) {
    std::string out;
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // ASCII text is stored byte for byte with a byte count; anything else as big-endian UTF-16
    // with a count of units, surrogate halves included.
    if (ascii) {
        appendMarkerAndCount(out, 0x50, text.size());
        out.append(text);
    } else {
        const auto units = utf16(text);
        appendMarkerAndCount(out, 0x60, units.size());
        for (auto unit : units)
            appendBigEndian(out, unit, 2);
    }
    return addScalar(out);
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addData(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendMarkerAndCount(out, 0x40, bytes.size());
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return addScalar(out);
}

// Streaming writes every UID as a new object. Buffered values below 2^26 are looked up in the
// dense table uids_, larger ones through the shared-scalar map.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addUid(std::uint64_t value) {
    if (streaming()) {
        const unsigned width = widthFor(value);
        std::string out(1, static_cast<char>(0x80 | (width - 1)));
        appendBigEndian(out, value, width);
        return addUnsharedScalar(out);
    }
    constexpr std::uint64_t kDenseLimit = std::uint64_t{1} << 26;
    if (value < kDenseLimit && value >= uids_.size()) uids_.resize(value + 1, kNone);
    if (value < kDenseLimit && uids_[value] != kNone) return uids_[value];
    const unsigned width = widthFor(value);
    std::string out(1, static_cast<char>(0x80 | (width - 1)));
    appendBigEndian(out, value, width);
    const Ref ref = value < kDenseLimit ? addUnsharedScalar(out) : addScalar(out);
    if (value < kDenseLimit) uids_[value] = ref;
    return ref;
}

// Streaming keeps a zero offset until setArray or setDictionary emits the object; buffering keeps
// an empty array record that those calls overwrite. Either way the Ref must be filled in before
// finish().
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::reserve() {
    if (streaming()) {
        offsets_.push_back(0);
        if (referenceSize_ < 8 && ((offsets_.size() - 1) >> (8 * referenceSize_)) != 0) overflowed_ = true;
        return offsets_.size() - 1;
    }
    objects_.push_back(Object{Type::Array, references_.size(), 0});
    return objects_.size() - 1;
}

// Streaming records the current position as the object's offset and writes it at once; members are
// plain indices, so they may name objects not yet written.
void BinaryPropertyListWriter::setArray(Ref ref, std::vector<Ref> members) {
    if (streaming()) {
        setOffset(ref);
        emitContainer(0xA0, members.size(), members.data(), members.size());
        return;
    }
    objects_[ref] = Object{Type::Array, references_.size(), members.size()};
    references_.insert(references_.end(), members.begin(), members.end());
}

// Keys are written first, then values in the same order, as BinaryPropertyList::reference expects.
void BinaryPropertyListWriter::setDictionary(Ref ref, const std::vector<std::pair<Ref, Ref>>& entries) {
    if (streaming()) {
        setOffset(ref);
        std::vector<Ref> refs;
        refs.reserve(2 * entries.size());
        for (const auto& entry : entries)
            refs.push_back(entry.first);
        for (const auto& entry : entries)
            refs.push_back(entry.second);
        emitContainer(0xD0, entries.size(), refs.data(), refs.size());
        return;
    }
    objects_[ref] = Object{Type::Dictionary, references_.size(), 2 * entries.size()};
    for (const auto& entry : entries)
        references_.push_back(entry.first);
    for (const auto& entry : entries)
        references_.push_back(entry.second);
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addArray(std::vector<Ref> members) {
    const Ref ref = reserve();
    setArray(ref, std::move(members));
    return ref;
}

BinaryPropertyListWriter::Ref
BinaryPropertyListWriter::addDictionary(std::vector<std::pair<Ref, Ref>> entries) {
    const Ref ref = reserve();
    setDictionary(ref, std::move(entries));
    return ref;
}

// Streaming writes the members in pieces of 65536 so no buffer of the whole array is built;
// buffering converts them to Refs and takes the ordinary path.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addArray(std::span<const std::uint32_t> members) {
    if (!streaming()) return addArray(std::vector<Ref>(members.begin(), members.end()));
    const Ref ref = startObject();
    std::string out;
    appendMarkerAndCount(out, 0xA0, members.size());
    emit(out);
    // In pieces: the list of every archived object can be long.
    constexpr std::size_t kPiece = 1 << 16;
    for (std::size_t start = 0; start < members.size(); start += kPiece) {
        out.clear();
        const std::size_t end = std::min(members.size(), start + kPiece);
        for (std::size_t i = start; i < end; ++i)
            appendBigEndian(out, members[i], referenceSize_);
        emit(out);
    }
    return ref;
}

// Streaming sends the offset table and trailer to the sink and returns an empty vector; buffering
// builds and returns the complete file.
std::vector<std::uint8_t> BinaryPropertyListWriter::finish(Ref top) {
    if (streaming()) {
        auto& self = *this;
        const std::uint64_t offsetTable = position_;
        // The table starts where the objects end, so every offset is below offsetTable and fits
        // this width.
        const unsigned offsetSize = widthFor(offsetTable);
        std::string out;
        constexpr std::size_t kPiece = 1 << 16;
        for (std::size_t start = 0; start < offsets_.size(); start += kPiece) {
            out.clear();
            const std::size_t end = std::min(offsets_.size(), start + kPiece);
            for (std::size_t i = start; i < end; ++i)
                appendBigEndian(out, offsetOf(i), offsetSize);
            self.emit(out);
        }
        out.assign(6, '\0'); // unused bytes and the sort version
        out.push_back(static_cast<char>(offsetSize));
        out.push_back(static_cast<char>(referenceSize_));
        appendBigEndian(out, offsets_.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, offsetTable, 8);
        self.emit(out);
        return {};
    }
    // Buffered references are sized from the actual object count, not from referenceSize_; e.g.
    // 300 objects give 2-byte references.
    const unsigned refSize = widthFor(objects_.empty() ? 0 : objects_.size() - 1);
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    out.reserve(8 + scalarBytes_.size() + references_.size() * refSize + objects_.size() * 6 + 32);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
        offsets.push_back(out.size());
        if (object.type == Type::Scalar) {
            const auto* bytes = scalarBytes_.data() + object.start;
            out.insert(out.end(), bytes, bytes + object.length);
            continue;
        }
        const bool dictionary = object.type == Type::Dictionary;
        appendMarkerAndCount(out, dictionary ? 0xD0 : 0xA0, dictionary ? object.length / 2 : object.length);
        for (std::uint64_t i = 0; i < object.length; ++i)
            appendBigEndian(out, references_[object.start + i], refSize);
    }
    const std::uint64_t offsetTable = out.size();
    // Offsets grow with each object, so the last one is the largest.
    const unsigned offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
    for (auto offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.insert(out.end(), 6, 0); // unused bytes and the sort version
    out.push_back(static_cast<std::uint8_t>(offsetSize));
    out.push_back(static_cast<std::uint8_t>(refSize));
    // Object count, top object and offset-table offset, each 8 bytes, in the order
    // BinaryPropertyList::parseShared reads them.
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, offsetTable, 8);
    return out;
}

} // namespace velmora::detail
