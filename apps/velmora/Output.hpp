#pragma once

#include "Platform/Value.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::cli {

// A settings or archive value as JSON: dates as ISO 8601 UTC text, data as base64 text.
nlohmann::json toJson(const Value& value);
// The same value as one line of text for people.
std::string toText(const Value& value);
std::string base64(const Value::Data& data);

} // namespace velmora::cli
