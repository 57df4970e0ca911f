#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Unpacks zip archives (KMZ documents, zips of track files, backup archives) with libzip into a
// working folder.
//
// An archive comes from anywhere, so nothing in it may reach outside the folder or fill the disk:
// entries with absolute names or ".." components, symbolic links and special files are refused,
// and so is an archive with more than `maxEntries` entries or whose entries inflate to more than
// `maxInflatedBytes` - counted on the bytes actually inflated, since the sizes in the headers can
// lie. Every entry is checked before anything is written, and a refused or damaged archive leaves
// nothing it wrote behind.
//
// Error contract: every failure comes back as an Error with libzip's message or the reason for
// the refusal, naming the archive (and the entry when one is at fault); callers that tell the
// user in their own words also get the fault as a `Failure`. Nothing throws.
class ZipArchiveReader {
  public:
    struct Limits {
        std::uint64_t maxInflatedBytes = std::uint64_t{1} << 30; // 1 GiB
        std::uint64_t maxEntries = 10000;
    };

    // Where an entry goes: its path below the destination, or nothing to leave it out. It sees
    // the entry's name as stored, after the name has been found safe. An Error refuses the whole
    // archive with that error, before anything is written.
    using Placement = std::function<Result<std::optional<std::filesystem::path>>(const std::string& name)>;

    struct Options {
        Limits limits;
        Placement placement; // none: every entry under its own name, folders kept
        // libzip's consistency checks of the archive's directory when it is opened.
        bool checkConsistency = false;
        // Permission bits of the files written.
        unsigned fileMode = 0644;
    };

    // What stopped an unpacking.
    enum class Fault {
        Unreadable,     // not a zip archive, or its directory cannot be read
        TooManyEntries, // more than `maxEntries`
        LeavesFolder,   // an absolute name or a ".." component
        Link,           // a symbolic link
        SpecialFile,    // a device, a pipe or a socket
        Encrypted,      // an entry that needs a password
        TooLarge,       // the entries inflate to more than `maxInflatedBytes`
        Damaged,        // an entry that does not inflate (bad data, wrong checksum)
        CannotWrite,    // the folder or a file in it cannot be written
        Refused,        // the placement refused an entry
    };
    struct Failure {
        Fault fault = Fault::Unreadable;
        std::string entry;  // the entry at fault as stored, empty when the archive as a whole is
        std::string detail; // libzip's or the system's words, when there are any
    };

    // Unpacks every entry of `archive` (or those `options.placement` places) into `destination`
    // (made when missing) and returns the files written, in the archive's order. On a failure
    // `failure`, when given, says what stopped it.
    static Result<std::vector<std::filesystem::path>>
    unzipFileAtPath(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const Options& options, Failure* failure = nullptr);
    static Result<std::vector<std::filesystem::path>>
    unzipFileAtPath(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    const Limits& limits) {
        Options options;
        options.limits = limits;
        return unzipFileAtPath(archive, destination, options);
    }
    static Result<std::vector<std::filesystem::path>>
    unzipFileAtPath(const std::filesystem::path& archive, const std::filesystem::path& destination) {
        return unzipFileAtPath(archive, destination, Options{});
    }
};

} // namespace velmora
