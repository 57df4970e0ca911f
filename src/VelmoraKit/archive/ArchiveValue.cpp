/*
 * Builds ArchiveValues through one factory per kind. Each factory sets the kind tag and the
 * variant payload, and for strings, data and collections also the mutable flag. className maps
 * kind and flag to the platform class the value archives as. number widens any numeric kind to
 * double. find looks up a string key in an object's fields or a dictionary's entries.
 */
#include "VelmoraKit/archive/ArchiveValue.hpp"

#include "VelmoraKit/archive/ArchiveClass.hpp"

namespace velmora {

ArchiveValue ArchiveValue::boolean(bool value) {
    ArchiveValue v;
    v.kind_ = Kind::Bool;
    v.v_ = value;
    return v;
}

ArchiveValue ArchiveValue::integer(std::int64_t value) {
    ArchiveValue v;
    v.kind_ = Kind::Integer;
    v.v_ = value;
    return v;
}

ArchiveValue ArchiveValue::real(double value) {
    ArchiveValue v;
    v.kind_ = Kind::Real;
    v.v_ = value;
    return v;
}

ArchiveValue ArchiveValue::string(std::string value, bool mutableString) {
    ArchiveValue v;
    v.kind_ = Kind::String;
    v.mutable_ = mutableString;
    v.v_ = std::move(value);
    return v;
}

ArchiveValue ArchiveValue::date(Date value) {
    ArchiveValue v;
    v.kind_ = Kind::Date;
    v.v_ = value;
    return v;
}

ArchiveValue ArchiveValue::data(Bytes value, bool mutableData) {
    ArchiveValue v;
    v.kind_ = Kind::Data;
    v.mutable_ = mutableData;
    v.v_ = std::move(value);
    return v;
}

ArchiveValue ArchiveValue::array(List members, bool mutableArray) {
    ArchiveValue v;
    v.kind_ = Kind::Array;
    v.mutable_ = mutableArray;
    v.v_ = std::move(members);
    return v;
}

// Arrays and sets share the List payload, so only kind_ tells them apart; members() returns the
// list for either.
ArchiveValue ArchiveValue::set(List members, bool mutableSet) {
    ArchiveValue v;
    v.kind_ = Kind::Set;
    v.mutable_ = mutableSet;
    v.v_ = std::move(members);
    return v;
}

ArchiveValue ArchiveValue::dictionary(Entries entries, bool mutableDictionary) {
    ArchiveValue v;
    v.kind_ = Kind::Dictionary;
    v.mutable_ = mutableDictionary;
    v.v_ = std::move(entries);
    return v;
}

ArchiveValue ArchiveValue::object(Object value) {
    ArchiveValue v;
    v.kind_ = Kind::Object;
    v.v_ = std::move(value);
    return v;
}

std::string ArchiveValue::className() const {
    using namespace ArchiveClass;
    // Bool, integer and real all map to NSNumber, so className alone cannot tell them apart;
    // kind() can.
    switch (kind_) {
    case Kind::Null:
        return {};
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Real:
        return std::string(kNSNumber);
    case Kind::String:
        return std::string(mutable_ ? kNSMutableString : kNSString);
    case Kind::Date:
        return std::string(kNSDate);
    case Kind::Data:
        return std::string(mutable_ ? kNSMutableData : kNSData);
    case Kind::Array:
        return std::string(mutable_ ? kNSMutableArray : kNSArray);
    case Kind::Set:
        return std::string(mutable_ ? kNSMutableSet : kNSSet);
    case Kind::Dictionary:
        return std::string(mutable_ ? kNSMutableDictionary : kNSDictionary);
    case Kind::Object:
        // An object reports whatever class name its Object was built with.
        return std::get<Object>(v_).className;
    }
    // Reached only if kind_ holds a value outside the enum.
    return {};
}

std::optional<double> ArchiveValue::number() const {
    switch (kind_) {
    case Kind::Bool:
        // true gives 1.0 and false gives 0.0. An integer such as 3 gives 3.0, though integers
        // beyond 2^53 may lose precision as doubles.
        return std::get<bool>(v_) ? 1.0 : 0.0;
    case Kind::Integer:
        return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::Real:
        return std::get<double>(v_);
    default:
        return std::nullopt;
    }
}

// Scans the fields in archive order, so with duplicate keys the first field wins.
const ArchiveValue* ArchiveValue::Object::field(std::string_view key) const {
    for (const auto& f : fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

// An object is searched by field name. In a dictionary only string keys equal to key match, so
// integer keys never match, and the first matching entry wins. Every other kind gives nullptr.
const ArchiveValue* ArchiveValue::find(std::string_view key) const {
    if (const auto* object = ifObject()) return object->field(key);
    if (const auto* list = entries()) {
        for (const auto& entry : *list)
            if (const auto* text = entry.key.ifString(); text && *text == key) return &entry.value;
    }
    return nullptr;
}

} // namespace velmora
