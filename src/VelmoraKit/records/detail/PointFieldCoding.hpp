/*
 * Moves a point record's fields, as listed by a field tuple, into and out of a keyed archive and a
 * JSON object. Each function walks the tuple with forEachField and picks date or number handling
 * for each field at compile time. Adding a field to the tuple therefore adds it to every one of
 * these codings.
 */
#pragma once

// Archive and JSON coding of the point records' fields, shared by the value records and the
// track archive's member records (which carry the same keys).

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/records/detail/PointFields.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

namespace velmora::detail {

template <class Fields, class T>
void encodePointFields(const Fields& fields, const T& record, KeyedArchiver& coder) {
    forEachField(fields, record, [&](std::string_view key, const auto& value) {
        // Dates use the date coding; every other field in the tuples is an optional double.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<Date>>)
            coder.encodeDate(key, value);
        else
            coder.encodeNumber(key, value);
    });
}

template <class Fields, class T>
void decodePointFields(const Fields& fields, T& record, KeyedUnarchiver& coder) {
    forEachField(fields, record, [&](std::string_view key, auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<Date>>)
            value = coder.decodeDate(key);
        else
            value = coder.decodeNumber(key);
    });
}

// JSON has no place for NaN or infinities; such a value is left out like an absent one.
template <class Fields, class T> nlohmann::json pointFieldsToJSON(const Fields& fields, const T& record) {
    nlohmann::json json = nlohmann::json::object();
    forEachField(fields, record, [&](std::string_view key, const auto& value) {
        if (!value) return;
        double number;
        // A date is written as its seconds since the reference date, the number
        // pointFieldsFromJSON turns back into a date.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<Date>>)
            number = value->timeIntervalSinceReferenceDate();
        else
            number = *value;
        if (std::isfinite(number)) json[std::string(key)] = number;
    });
    return json;
}

template <class Fields, class T>
Status pointFieldsFromJSON(const Fields& fields, T& record, const nlohmann::json& json,
                           std::string_view what) {
    // A value that is not an object fails before any field is touched.
    if (!json.is_object()) return Error(std::string(what) + ": expected a JSON object");
    std::optional<Error> error;
    forEachField(fields, record, [&](std::string_view key, auto& value) {
        // Every field is cleared first, even after an error, so a key missing from the JSON never
        // keeps an older value. After an error, the fields before the bad key hold their JSON
        // values and all the rest are absent.
        value.reset();
        if (error) return;
        auto it = json.find(std::string(key));
        // JSON null counts as an absent value, not as an error.
        if (it == json.end() || it->is_null()) return;
        if (!it->is_number()) {
            error = Error(std::string(what) + ": \"" + std::string(key) + "\" is not a number");
            return;
        }
        const double number = it->template get<double>();
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<Date>>)
            value = Date::fromTimeIntervalSinceReferenceDate(number);
        else
            value = number;
    });
    if (error) return *error;
    return Status::success();
}

} // namespace velmora::detail
