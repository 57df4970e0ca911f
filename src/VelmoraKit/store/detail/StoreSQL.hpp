#pragma once

#include "Platform/SQLite.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"

#include <string>
#include <string_view>

namespace velmora::detail {

// A column read as the attribute kind stores it in an object (absent for NULL): dates from
// seconds since 1970, booleans from 0 or 1, colours and images from blobs.
Value valueColumn(const SQLiteStatement& row, int column, AttributeType type);
// A to-one column: the related primary key or absent.
Value keyColumn(const SQLiteStatement& row, int column);

// A double-quoted SQL identifier. Only names from the schema metadata are ever quoted.
std::string identifier(std::string_view name);

} // namespace velmora::detail
