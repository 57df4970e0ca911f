#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora {

// Unpacks zip archives (KMZ documents, zips of track files) with libzip into a working folder.
//
// An archive comes from anywhere, so nothing in it may reach outside the folder or fill the disk:
// entries with absolute names or ".." components and symbolic links are refused, and so is an
// archive with more than `maxEntries` entries or whose entries inflate to more than
// `maxInflatedBytes` - counted on the bytes actually inflated, since the sizes in the headers can
// lie. A refused or damaged archive leaves nothing it wrote behind.
//
// Error contract: every failure comes back as an Error with libzip's message or the reason for
// the refusal, naming the archive (and the entry when one is at fault). Nothing throws.
class ZipArchiveReader {
  public:
    struct Limits {
        std::uint64_t maxInflatedBytes = std::uint64_t{1} << 30; // 1 GiB
        std::uint64_t maxEntries = 10000;
    };

    // Unpacks every entry of `archive` into `destination` (made when missing) and returns the
    // files written, in the archive's order.
    static Result<std::vector<std::filesystem::path>>
    unzipFileAtPath(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const Limits& limits);
    static Result<std::vector<std::filesystem::path>>
    unzipFileAtPath(const std::filesystem::path& archive, const std::filesystem::path& destination) {
        return unzipFileAtPath(archive, destination, Limits{});
    }
};

} // namespace velmora
