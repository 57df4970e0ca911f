#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// Writes `bytes` to `path` so that a reader sees either the old file or the whole new one, even
// across a crash or power loss: a temporary file in the same folder, fsync, rename, fsync of the
// folder. The folder must exist.
Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text);

Result<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path);
Result<std::string> readFileText(const std::filesystem::path& path);

} // namespace velmora
