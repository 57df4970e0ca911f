#include "Platform/PropertyList.hpp"

#include <cmath>
#include <memory>
#include <plist/plist.h>

namespace velmora::PropertyList {

namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t toPlist(const Value& value) {
    switch (value.type()) {
    case Value::Type::Null: return plist_new_string(""); // property lists have no null
    case Value::Type::Bool: return plist_new_bool(*value.ifBool() ? 1 : 0);
    case Value::Type::Integer: return plist_new_uint(static_cast<uint64_t>(*value.ifInteger()));
    case Value::Type::Double: return plist_new_real(*value.ifDouble());
    case Value::Type::String: return plist_new_string(value.ifString()->c_str());
    case Value::Type::Date: {
        const double t = value.ifDate()->timeIntervalSinceReferenceDate();
        const double sec = std::floor(t);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(std::lround((t - sec) * 1e6)));
    }
    case Value::Type::Data: {
        const auto& d = *value.ifData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Array: {
        plist_t array = plist_new_array();
        for (const auto& item : *value.ifArray()) plist_array_append_item(array, toPlist(item));
        return array;
    }
    case Value::Type::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : *value.ifDictionary()) plist_dict_set_item(dict, key.c_str(), toPlist(item));
        return dict;
    }
    }
    return plist_new_string("");
}

// Depth guard: a hostile file must not exhaust the stack.
constexpr int kMaxDepth = 512;

Result<Value> fromPlist(plist_t node, int depth) {
    if (depth > kMaxDepth) return Error{"property list nested too deeply"};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        Value v(std::string(s ? s : ""));
        free(s);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return Value(Date::fromTimeIntervalSinceReferenceDate(sec + usec / 1e6));
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &d, &length);
        Value::Data data(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<std::uint8_t*>(d) + length);
        free(d);
        return Value(std::move(data));
    }
    case PLIST_ARRAY: {
        Value::Array array;
        const uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = fromPlist(plist_array_get_item(node, i), depth + 1);
            if (!item) return item.error();
            array.push_back(std::move(item).value());
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Value::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            auto v = fromPlist(item, depth + 1);
            std::string k(key ? key : "");
            free(key);
            if (!v) {
                free(it);
                return v.error();
            }
            dict.emplace(std::move(k), std::move(v).value());
        }
        free(it);
        return Value(std::move(dict));
    }
    default: return Error{"property list holds a value that is not a plain value"};
    }
}

} // namespace

std::vector<std::uint8_t> encodeBinary(const Value& value) {
    PlistPtr root(toPlist(value));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
    free(bytes);
    return out;
}

Result<Value> decodeBinary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 8) != "bplist00")
        return Error{"not a binary property list"};
    if (bytes.size() > UINT32_MAX) return Error{"property list too large"};
    plist_t raw = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &raw);
    if (!raw) return Error{"malformed binary property list"};
    PlistPtr root(raw);
    return fromPlist(root.get(), 0);
}

} // namespace velmora::PropertyList
