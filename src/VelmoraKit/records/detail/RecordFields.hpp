#pragma once

// Field tables of the archive records that copy stored objects (track points, overlays,
// waypoints, the track itself): one entry per archive key, in encoding order, saying where the
// value lives and what it is. The same table encodes, decodes and copies attribute values by
// name, so a key cannot be written under one name and read under another.

#include "Platform/Date.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::detail {

using Bytes = std::vector<std::uint8_t>;

enum class FieldKind {
    Number,     // NSNumber holding a double
    Integer,    // NSNumber holding an integer
    Flag,       // NSNumber holding a boolean
    Text,       // NSString
    Date,       // NSDate
    Image,      // image bytes as NSData
    ColourData, // a colour archived on its own, its bytes stored as NSData
    Colour,     // a colour object
};

template <class T> struct RecordField {
    std::string_view key;
    std::variant<std::optional<double> T::*, std::optional<std::int64_t> T::*, std::optional<bool> T::*,
                 std::optional<std::string> T::*, std::optional<Date> T::*, std::optional<Bytes> T::*,
                 std::optional<Color> T::*>
        member;
    FieldKind kind;
};

template <class T> using FieldTable = std::span<const RecordField<T>>;

// Shorthands for building tables.
template <class T> constexpr RecordField<T> number(std::string_view key, std::optional<double> T::*m) {
    return {key, m, FieldKind::Number};
}
template <class T> constexpr RecordField<T> integer(std::string_view key, std::optional<std::int64_t> T::*m) {
    return {key, m, FieldKind::Integer};
}
template <class T> constexpr RecordField<T> flag(std::string_view key, std::optional<bool> T::*m) {
    return {key, m, FieldKind::Flag};
}
template <class T> constexpr RecordField<T> text(std::string_view key, std::optional<std::string> T::*m) {
    return {key, m, FieldKind::Text};
}
template <class T> constexpr RecordField<T> date(std::string_view key, std::optional<Date> T::*m) {
    return {key, m, FieldKind::Date};
}
template <class T> constexpr RecordField<T> image(std::string_view key, std::optional<Bytes> T::*m) {
    return {key, m, FieldKind::Image};
}
template <class T> constexpr RecordField<T> colourData(std::string_view key, std::optional<Color> T::*m) {
    return {key, m, FieldKind::ColourData};
}
template <class T> constexpr RecordField<T> colour(std::string_view key, std::optional<Color> T::*m) {
    return {key, m, FieldKind::Colour};
}

// The type-erased work, done once for every record class.
struct FieldRef {
    std::string_view key;
    FieldKind kind;
    void* value; // the std::optional<...> the kind names
};

void encodeField(KeyedArchiver& coder, const FieldRef& field);
void decodeField(KeyedUnarchiver& coder, const FieldRef& field);
// Sets the field from a stored attribute value (a colour arrives as its archive's bytes); false
// when the value does not fit the field, which is then left unchanged.
bool setFieldFromValue(const FieldRef& field, const Value& value);

template <class T> FieldRef fieldRef(const RecordField<T>& field, T& record) {
    return std::visit(
        [&](auto member) {
            return FieldRef{field.key, field.kind, &(record.*member)};
        },
        field.member);
}

template <class T> void encodeFields(FieldTable<T> table, const T& record, KeyedArchiver& coder) {
    for (const auto& field : table)
        encodeField(coder, fieldRef(field, const_cast<T&>(record)));
}

template <class T> void decodeFields(FieldTable<T> table, T& record, KeyedUnarchiver& coder) {
    for (const auto& field : table)
        decodeField(coder, fieldRef(field, record));
}

// Sets the field named `key` from a stored attribute value; false for a key the record does not
// have or a value that does not fit.
template <class T>
bool setValueForKey(FieldTable<T> table, T& record, std::string_view key, const Value& value) {
    for (const auto& field : table)
        if (field.key == key) return setFieldFromValue(fieldRef(field, record), value);
    return false;
}

} // namespace velmora::detail
