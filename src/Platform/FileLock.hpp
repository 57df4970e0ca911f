#pragma once

#include "Platform/Result.hpp"

#include <filesystem>
#include <optional>

namespace velmora {

// An advisory lock on a file (flock), held for as long as the object lives. The system drops a
// lock with the process that held it, however that process ends, so a lock tells work that is
// still going on (an import, a backup, a process using the store) from what a killed process
// left behind. Locks taken through two objects conflict even inside one process.
//
// Lock files are created private to their owner (0600), never through a symbolic link.
//
// Error contract: failures to create or open the lock file come back as an Error naming the file
// and the system's reason; "someone else holds it" is not an error but an absent lock.
class FileLock {
  public:
    enum class Mode { Shared, Exclusive };

    // Waits until the lock is free for `mode`.
    static Result<FileLock> acquire(const std::filesystem::path& file, Mode mode);
    // Takes the lock only if nobody holds it against `mode`; absent otherwise.
    static Result<std::optional<FileLock>> tryAcquire(const std::filesystem::path& file, Mode mode);
    // Whether a live lock holder (this process included, through another object) has the file
    // locked now. A missing file is not held.
    static bool isHeld(const std::filesystem::path& file);

    // Changes the mode of the lock held; with `wait` false, false when another holder prevents it
    // (the lock then stays as it was).
    Result<bool> change(Mode mode, bool wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    const std::filesystem::path& file() const { return file_; }
    // Releases the lock and removes its file (for locks named after one piece of work).
    void releaseAndRemove();

  private:
    FileLock(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
    static Result<std::optional<FileLock>> take(const std::filesystem::path& file, Mode mode, bool wait);

    int fd_ = -1;
    std::filesystem::path file_;
};

} // namespace velmora
