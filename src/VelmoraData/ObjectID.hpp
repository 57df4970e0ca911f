#pragma once

#include "VelmoraData/JsonRecord.hpp"

#include <string>

namespace velmora::data {

// The server's id of an object: {"$oid": "<24 hexadecimal digits>"}.
struct ObjectID {
    std::string oid;

    template <class V> void fields(V& v) { v("$oid", oid); }
    bool operator==(const ObjectID&) const = default;

    // 24 hexadecimal digits, nothing else: ids arrive from strangers and end up in queries.
    static bool isValid(std::string_view text);
};

// A date produced by the server: {"$date": "<text>"}.
struct JsonDate {
    std::string date;

    template <class V> void fields(V& v) { v("$date", date); }
    bool operator==(const JsonDate&) const = default;
};

} // namespace velmora::data
