#pragma once

#include "Platform/FileLock.hpp"
#include "Platform/Result.hpp"

#include <filesystem>

namespace velmora {

// A folder for one piece of work (an archive unpacked for its import, a KMZ being put together)
// inside a parent that every process of a home shares, so two processes at work never empty or
// overwrite each other's files. The folder is named after the process and the piece of work
// ("PID-N"); a lock file beside it ("PID-N.lock") is held from before the folder exists until
// after it is gone. A folder whose lock nobody holds was left by a process that ended before its
// work did: the next folder made in the same parent removes it.
//
// Error contract: a folder that cannot be made (or its lock taken) comes back as an Error naming
// it; removal failures are logged.
class WorkingFolder {
  public:
    static Result<WorkingFolder> create(const std::filesystem::path& parent);

    WorkingFolder(WorkingFolder&&) noexcept = default;
    WorkingFolder& operator=(WorkingFolder&&) noexcept;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    // Removes the folder with everything in it, then its lock.
    ~WorkingFolder();

    const std::filesystem::path& path() const { return path_; }

    // Removes the folders in `parent` whose work ended with its process.
    static void removeAbandoned(const std::filesystem::path& parent);

  private:
    WorkingFolder(std::filesystem::path path, FileLock lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    void remove();

    std::filesystem::path path_;
    FileLock lock_;
};

} // namespace velmora
