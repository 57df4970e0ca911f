#pragma once

#include "Platform/Result.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/model/Predicate.hpp"

#include <string>
#include <vector>

namespace velmora::detail {

// Turns a predicate into an SQL condition over the entity's table. Key names come from the
// schema metadata (the predicate is validated first); every value becomes a numbered parameter
// appended to `parameters` (dates as seconds since 1970, objects as their primary key).
Result<std::string> compilePredicate(const Predicate& predicate, const EntityDescription& entity,
                                     std::vector<Value>& parameters);

} // namespace velmora::detail
