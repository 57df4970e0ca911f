#pragma once

#include "Platform/Result.hpp"
#include "Platform/Value.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// Binary property lists ("bplist00") of plain Values, read through the bounded reader so that a
// damaged or hostile settings file fails cleanly. Integers and reals keep
// their kinds; dates are seconds since 2001-01-01 as the format stores them.
namespace PropertyList {

std::vector<std::uint8_t> encodeBinary(const Value& value);
// Rejects anything that is not a well-formed binary property list of plain values
// (UIDs included, which plain settings never hold).
Result<Value> decodeBinary(std::span<const std::uint8_t> bytes);

} // namespace PropertyList

} // namespace velmora
