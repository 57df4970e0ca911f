/*
 * Makes a failed import's outcome: the error is logged, then stored alone with empty lists.
 */
#include "Velmora/interchange/ImportOutcome.hpp"

#include "Platform/Log.hpp"

#include <utility>

namespace velmora {

ImportOutcome ImportOutcome::failure(Error error) {
    Log::error("import error {}", error.describe());
    ImportOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

} // namespace velmora
