/*
 * Does the per-kind work behind the field tables. Each FieldRef names a key, a FieldKind and a
 * pointer to an optional member, and each function switches on the kind to write the member to an
 * archive, read it back, or set it from a stored attribute Value. The kind must match the member's
 * real type, because as<V> casts the untyped pointer back with no check. Only the colour kinds
 * take extra steps: ColourData passes through ColorToDataTransformer, and both colour kinds fall
 * back to unpackColour when they receive bytes.
 */
#include "VelmoraKit/records/detail/RecordFields.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"

namespace velmora::detail {

namespace {
template <class V> V& as(const FieldRef& field) { return *static_cast<V*>(field.value); }
} // namespace

void encodeField(KeyedArchiver& coder, const FieldRef& field) {
    switch (field.kind) {
    case FieldKind::Number:
        coder.encodeNumber(field.key, as<std::optional<double>>(field));
        break;
    case FieldKind::Integer:
        coder.encodeIntegerNumber(field.key, as<std::optional<std::int64_t>>(field));
        break;
    case FieldKind::Flag:
        coder.encodeBoolNumber(field.key, as<std::optional<bool>>(field));
        break;
    case FieldKind::Text:
        coder.encodeString(field.key, as<std::optional<std::string>>(field));
        break;
    case FieldKind::Date:
        coder.encodeDate(field.key, as<std::optional<Date>>(field));
        break;
    case FieldKind::Image:
        coder.encodeData(field.key, as<std::optional<Bytes>>(field));
        break;
    case FieldKind::ColourData: {
        const auto& colour = as<std::optional<Color>>(field);
        // An absent colour writes nothing.
        if (!colour) break;
        auto bytes = ColorToDataTransformer::transformedValue(*colour);
        // Empty bytes mean the transformer could not archive the colour. The coder records the
        // failure and the key is not written.
        if (bytes.empty())
            coder.failWithError("cannot archive the colour under key \"" + std::string(field.key) + "\"");
        else
            coder.encodeData(field.key, bytes);
        break;
    }
    case FieldKind::Colour:
        coder.encodeObject(field.key, as<std::optional<Color>>(field));
        break;
    }
}

namespace {
// A colour stored as the bytes of its own archive. Bytes that hold no colour leave the colour
// absent: the rest of the record is still good, as with a colour attribute of the store.
std::optional<Color> unpackColour(const Bytes& bytes, std::string_view key) {
    auto colour = ColorToDataTransformer::reverseTransformedValue(bytes);
    if (!colour) {
        Log::warning("colour under key \"{}\" ignored: {}", key, colour.error().message);
        return std::nullopt;
    }
    return *colour;
}
} // namespace

void decodeField(KeyedUnarchiver& coder, const FieldRef& field) {
    switch (field.kind) {
    case FieldKind::Number:
        as<std::optional<double>>(field) = coder.decodeNumber(field.key);
        break;
    case FieldKind::Integer:
        as<std::optional<std::int64_t>>(field) = coder.decodeIntegerNumber(field.key);
        break;
    case FieldKind::Flag:
        as<std::optional<bool>>(field) = coder.decodeBoolNumber(field.key);
        break;
    case FieldKind::Text:
        as<std::optional<std::string>>(field) = coder.decodeString(field.key);
        break;
    case FieldKind::Date:
        as<std::optional<Date>>(field) = coder.decodeDate(field.key);
        break;
    case FieldKind::Image:
        as<std::optional<Bytes>>(field) = coder.decodeData(field.key);
        break;
    case FieldKind::ColourData: {
        auto& colour = as<std::optional<Color>>(field);
        // The colour is reset first, so a missing key or bytes that hold no colour leave it absent
        // instead of keeping an earlier value.
        colour.reset();
        if (auto bytes = coder.decodeData(field.key)) colour = unpackColour(*bytes, field.key);
        break;
    }
    case FieldKind::Colour: {
        // A colour object; archives that stored the colour's own archive as data are read too.
        auto& colour = as<std::optional<Color>>(field);
        colour.reset();
        // Only these two classes are accepted. A missing key, or one that holds any other class,
        // gives no class name, and the colour stays absent.
        auto className = coder.classNameForKey(field.key, {ArchiveClass::kUIColor, ArchiveClass::kNSData});
        if (!className) break;
        if (*className == ArchiveClass::kUIColor)
            colour = coder.decodeObjectOfClass<Color>(field.key);
        else if (auto bytes = coder.decodeData(field.key))
            colour = unpackColour(*bytes, field.key);
        break;
    }
    }
}

bool setFieldFromValue(const FieldRef& field, const Value& value) {
    if (value.isNull()) {
        // An absent attribute is an absent field.
        switch (field.kind) {
        case FieldKind::Number:
            as<std::optional<double>>(field).reset();
            break;
        case FieldKind::Integer:
            as<std::optional<std::int64_t>>(field).reset();
            break;
        case FieldKind::Flag:
            as<std::optional<bool>>(field).reset();
            break;
        case FieldKind::Text:
            as<std::optional<std::string>>(field).reset();
            break;
        case FieldKind::Date:
            as<std::optional<Date>>(field).reset();
            break;
        case FieldKind::Image:
            as<std::optional<Bytes>>(field).reset();
            break;
        case FieldKind::ColourData:
        case FieldKind::Colour:
            as<std::optional<Color>>(field).reset();
            break;
        }
        // A null value fits every kind, so this branch always reports success.
        return true;
    }
    switch (field.kind) {
    case FieldKind::Number:
        // Number, Integer and Flag all accept any numeric Value and convert it with doubleValue,
        // integerValue or boolValue.
        if (!value.isNumber()) return false;
        as<std::optional<double>>(field) = value.doubleValue();
        return true;
    case FieldKind::Integer:
        if (!value.isNumber()) return false;
        as<std::optional<std::int64_t>>(field) = value.integerValue();
        return true;
    case FieldKind::Flag:
        if (!value.isNumber()) return false;
        as<std::optional<bool>>(field) = value.boolValue();
        return true;
    case FieldKind::Text:
        // A value of the wrong type returns false before the field is touched, so the field keeps
        // what it held.
        if (!value.ifString()) return false;
        as<std::optional<std::string>>(field) = *value.ifString();
        return true;
    case FieldKind::Date:
        if (!value.ifDate()) return false;
        as<std::optional<Date>>(field) = *value.ifDate();
        return true;
    case FieldKind::Image:
        if (!value.ifData()) return false;
        as<std::optional<Bytes>>(field) = *value.ifData();
        return true;
    case FieldKind::ColourData:
    case FieldKind::Colour:
        if (!value.ifData()) return false;
        // Both colour kinds take bytes here. Bytes that hold no colour still return true, with the
        // colour left absent and a warning logged.
        as<std::optional<Color>>(field) = unpackColour(*value.ifData(), field.key);
        return true;
    }
    // This is reached only for a kind value outside the enumerators.
    return false;
}

} // namespace velmora::detail
