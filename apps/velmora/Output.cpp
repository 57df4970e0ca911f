/*
 * Turns the platform's Value tree into command-line output. toJson maps each kind to its JSON
 * counterpart and recurses into arrays and dictionaries, writing dates as ISO 8601 text and bytes
 * through base64(). toText gives one line for people: it reuses toJson's compact dump for
 * containers and describe() for plain values.
 */
#include "Output.hpp"

#include "Platform/DateFormat.hpp"

#include <fmt/format.h>

namespace velmora::cli {

std::string base64(const Value::Data& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const unsigned n = static_cast<unsigned>(data[i]) << 16 |
                           (i + 1 < data.size() ? static_cast<unsigned>(data[i + 1]) << 8 : 0u) |
                           (i + 2 < data.size() ? static_cast<unsigned>(data[i + 2]) : 0u);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < data.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

nlohmann::json toJson(const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        return nullptr;
    case Value::Type::Bool:
        return *value.ifBool();
    case Value::Type::Integer:
        return *value.ifInteger();
    case Value::Type::Double:
        return *value.ifDouble();
    case Value::Type::String:
        return *value.ifString();
    case Value::Type::Date:
        return DateFormat::iso8601(*value.ifDate(), true);
    case Value::Type::Data:
        return base64(*value.ifData());
    case Value::Type::Array: {
        auto array = nlohmann::json::array();
        for (const auto& item : *value.ifArray())
            array.push_back(toJson(item));
        return array;
    }
    case Value::Type::Dictionary: {
        auto object = nlohmann::json::object();
        for (const auto& [key, item] : *value.ifDictionary())
            object[key] = toJson(item);
        return object;
    }
    }
    // Reached only for a type outside the listed cases, and such a value becomes JSON null.
    return nullptr;
}

std::string toText(const Value& value) {
    switch (value.type()) {
    case Value::Type::Date:
        return DateFormat::iso8601(*value.ifDate(), true);
    case Value::Type::Data:
        return fmt::format("<{} bytes>", value.ifData()->size());
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return toJson(value).dump();
    default:
        // Null, booleans, numbers and strings use the value's own describe() text.
        return value.describe();
    }
}

} // namespace velmora::cli
