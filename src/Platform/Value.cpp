/*
 * Implements `Value`'s lenient readers, which widen bool, integer and double into one another and
 * give false, 0 or absent for any other type. `operator[]` answers a shared null on a miss.
 * `describe` renders each type recursively, arrays in parentheses and dictionaries in braces as
 * "key = value" pairs.
 */
#include "Platform/Value.hpp"

#include <cmath>
#include <fmt/format.h>

namespace velmora {

bool Value::boolValue() const {
    if (auto b = ifBool()) return *b;
    if (auto i = ifInteger()) return *i != 0;
    if (auto d = ifDouble()) return *d != 0.0;
    return false;
}

std::int64_t Value::integerValue() const {
    if (auto b = ifBool()) return *b ? 1 : 0;
    if (auto i = ifInteger()) return *i;
    if (auto d = ifDouble()) {
        // Out-of-range and NaN doubles have no integer meaning; they read as 0 rather than
        // invoking undefined behaviour.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return 0;
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

double Value::doubleValue() const { return number().value_or(0.0); }

std::optional<double> Value::number() const {
    if (auto b = ifBool()) return *b ? 1.0 : 0.0;
    if (auto i = ifInteger()) return static_cast<double>(*i);
    if (auto d = ifDouble()) return *d;
    return std::nullopt;
}

const Value& Value::operator[](const std::string& key) const {
    // A static null lets the returned reference outlive the call, so chained lookups such as
    // v["a"]["b"] on a missing path stay valid and give null.
    static const Value null;
    if (auto dict = ifDictionary()) {
        auto it = dict->find(key);
        if (it != dict->end()) return it->second;
    }
    return null;
}

std::string Value::describe() const {
    switch (type()) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return *ifBool() ? "true" : "false";
    case Type::Integer:
        return std::to_string(*ifInteger());
    case Type::Double:
        return fmt::format("{}", *ifDouble());
    case Type::String:
        return *ifString();
    case Type::Date:
        return fmt::format("date({})", ifDate()->timeIntervalSince1970());
    case Type::Data:
        return fmt::format("<{} bytes>", ifData()->size());
    case Type::Array: {
        std::string out = "(";
        for (const auto& item : *ifArray())
            out += (out.size() > 1 ? ", " : "") + item.describe();
        return out + ")";
    }
    case Type::Dictionary: {
        std::string out = "{";
        for (const auto& [k, item] : *ifDictionary())
            out += (out.size() > 1 ? ", " : "") + k + " = " + item.describe();
        return out + "}";
    }
    }
    return {};
}

} // namespace velmora
