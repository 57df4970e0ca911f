#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velmora::data {

// A record lists its members once, in `fields(visitor)`, as (key, member) pairs; encoding and
// decoding both walk that list, so the two directions never drift apart. Absent optional members
// are left out of the JSON, and keys missing from the JSON leave the member absent. A key present
// with the wrong kind of value throws nlohmann::json::exception: the caller decides (the server
// answers 400, the client reports a decoding error).
namespace detail {
struct FieldProbe {
    template <class V> void operator()(const char*, V&) const {}
};
} // namespace detail

template <class T>
concept JsonRecord = requires(T& record, detail::FieldProbe probe) {
    record.fields(probe);
};

namespace detail {

template <class V> void encodeMember(nlohmann::json& j, const char* key, const std::optional<V>& member) {
    if (member) j[key] = *member;
}
template <class V> void encodeMember(nlohmann::json& j, const char* key, const V& member) { j[key] = member; }

template <class V> void decodeMember(const nlohmann::json& j, const char* key, std::optional<V>& member) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        member.reset();
    else
        member = it->template get<V>();
}
template <class V> void decodeMember(const nlohmann::json& j, const char* key, V& member) {
    const auto it = j.find(key);
    if (it != j.end() && !it->is_null()) member = it->template get<V>();
}

} // namespace detail

template <JsonRecord T> void to_json(nlohmann::json& j, const T& record) {
    j = nlohmann::json::object();
    // fields() hands out mutable references so one list serves both directions; encoding only reads.
    auto encode = [&j](const char* key, const auto& member) { detail::encodeMember(j, key, member); };
    const_cast<T&>(record).fields(encode);
}

template <JsonRecord T> void from_json(const nlohmann::json& j, T& record) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "expected a JSON object", &j);
    auto decode = [&j](const char* key, auto& member) { detail::decodeMember(j, key, member); };
    record.fields(decode);
}

// Encodes a record as compact JSON text.
template <JsonRecord T> std::string encodeJson(const T& record) { return nlohmann::json(record).dump(); }

// Decodes JSON text into a record; absent on malformed text or a member of the wrong kind, with
// the parser's message in `error` when given.
template <JsonRecord T> std::optional<T> decodeJson(std::string_view text, std::string* error = nullptr) {
    try {
        return nlohmann::json::parse(text).get<T>();
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

} // namespace velmora::data
