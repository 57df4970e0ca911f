#include "Platform/FileLock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmora {

namespace {
int operation(FileLock::Mode mode, bool wait) {
    return (mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
}

// flock, retried when a signal interrupts the wait. Returns 0, or the errno that stopped it.
int lockFd(int fd, int op) {
    while (::flock(fd, op) != 0) {
        if (errno == EINTR) continue;
        return errno;
    }
    return 0;
}
} // namespace

Result<std::optional<FileLock>> FileLock::take(const std::filesystem::path& file, Mode mode, bool wait) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error(std::string("cannot open the lock file: ") + std::strerror(errno), file.string());
    if (const int error = lockFd(fd, operation(mode, wait)); error != 0) {
        ::close(fd);
        if (error == EWOULDBLOCK) return std::optional<FileLock>();
        return Error(std::string("cannot lock: ") + std::strerror(error), file.string());
    }
    return std::optional<FileLock>(FileLock(fd, file));
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& file, Mode mode) {
    auto taken = take(file, mode, true);
    if (!taken) return taken.error();
    return std::move(**taken);
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& file, Mode mode) {
    return take(file, mode, false);
}

bool FileLock::isHeld(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const int error = lockFd(fd, LOCK_EX | LOCK_NB);
    ::close(fd); // releases the lock if it was taken
    return error == EWOULDBLOCK;
}

Result<bool> FileLock::change(Mode mode, bool wait) {
    if (fd_ < 0) return Error("the lock is not held", file_.string());
    if (const int error = lockFd(fd_, operation(mode, wait)); error != 0) {
        if (error == EWOULDBLOCK) return false;
        return Error(std::string("cannot lock: ") + std::strerror(error), file_.string());
    }
    return true;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        file_ = std::move(other.file_);
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing the descriptor releases the lock
}

void FileLock::releaseAndRemove() {
    if (fd_ < 0) return;
    // Removed while still held: whoever opens the name afterwards gets a new file, and whoever
    // opened it before sees the lock end with the work.
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    ::close(fd_);
    fd_ = -1;
}

} // namespace velmora
