#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// Kill tests re-run their own test program as a child (with no test selected, so only the
// child's work runs from a static initialiser) and kill it at a chosen moment. The child reports
// each step it finished by writing one byte to the pipe whose descriptor it finds in
// `pipeVariable`.
//
// Starts the child with `environment` ("NAME=value" entries) and the pipe variable, waits for
// `reports` reports, kills it with SIGKILL and reaps it. Fails the test when the child stopped
// before that many reports or was not ended by the kill.
void killChildAfterReports(const std::vector<std::string>& environment, const std::string& pipeVariable,
                           int reports);

} // namespace velmora::testing
