#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>

namespace velmora {

// What an export wrote: the file, and how many waypoints went into it (0 for a track file).
struct ExportedFile {
    std::filesystem::path file;
    std::int64_t count = 0;
};
// Every writer's answer: the file written, or the error naming the file it could not write.
using ExportResult = Result<ExportedFile>;

} // namespace velmora
