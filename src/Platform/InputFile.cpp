/*
 * Opens files from outside for reading, and refuses any file that is not a regular file or is over
 * a size bound before a byte is read. All checks use fstat on the opened descriptor, so the file
 * checked is the file read later. An InputFile owns its descriptor and closes it exactly once.
 * Reads are positioned reads from offset zero, so `expectHeader`, `readAll` and `readText` may run
 * in any order on one object. The archive bound is one process-wide atomic value.
 */
#include "Platform/InputFile.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {
// Starts at one GiB. Being atomic, any thread may read or set it without a lock.
std::atomic<std::uint64_t> gArchiveLimit{InputFile::kDefaultArchiveLimit};

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file";
}

// Reads errno itself, so it must run before any other system call, such as close, can change
// errno.
Error systemError(const std::string& what, const std::filesystem::path& path) {
    return Error{what + ": " + std::strerror(errno), path.string()};
}

// Sizes as people read them, with the exact count beside.
std::string sizeText(std::uint64_t bytes) {
    // Below 1 GiB the text is in MiB: 67108864 bytes gives "64.0 MiB (67108864 bytes)", and
    // 1610612736 gives "1.5 GiB (1610612736 bytes)".
    constexpr double kMiB = 1024.0 * 1024.0;
    char text[64];
    if (bytes >= (std::uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (kMiB * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
    return std::string(text) + " (" + std::to_string(bytes) + " bytes)";
}
} // namespace

Result<InputFile> InputFile::open(const std::filesystem::path& path, std::uint64_t maxBytes,
                                  std::string_view kind) {
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A folder is refused here, or by the fstat check below when open succeeds on it. Either
        // way the message calls it a folder.
        if (errno == EISDIR) return Error{"cannot read the file: it is a folder", path.string()};
        return systemError("cannot open the file", path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Built before close, so errno still holds the fstat failure.
        Error error = systemError("cannot read the file", path);
        ::close(fd);
        return error;
    }
    // open follows symbolic links, so a link to a regular file passes and a link to a pipe or
    // device is refused.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{"cannot read the file: " + kindOf(info.st_mode), path.string()};
    }
    // Regular files never block; reads go back to the ordinary mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A maxBytes of zero sets no bound here. With the default kNoLimit, no size can be larger.
    if (maxBytes != 0 && size > maxBytes) {
        ::close(fd);
        return Error{"the " + std::string(kind) + " is " + sizeText(size) + ", larger than the limit of " +
                         sizeText(maxBytes),
                     path.string()};
    }
    return InputFile(path, fd, size);
}

Status InputFile::checkRegular(const std::filesystem::path& path) {
    // The opened file closes again when `file` goes out of scope. Only the checks matter.
    auto file = open(path);
    if (!file) return file.error();
    return {};
}

std::uint64_t InputFile::archiveLimit() { return gArchiveLimit.load(); }
// Zero is stored as kNoLimit, so it means no bound rather than a bound that refuses every nonempty
// archive.
void InputFile::setArchiveLimit(std::uint64_t bytes) { gArchiveLimit.store(bytes == 0 ? kNoLimit : bytes); }

// The moved-from object is left with -1, so only one destructor closes the descriptor.
InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        // The descriptor this object held is closed before it takes the other one. The self check
        // keeps it from closing its own descriptor.
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status InputFile::readInto(char* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        // pread takes the offset explicitly and leaves the file position alone. After a short
        // read, the loop goes on from `done`.
        const ssize_t got = ::pread(fd_, data + done, size - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return systemError("cannot read the file", path_);
        }
        // A zero-byte read before `size` bytes means the file shrank after fstat gave its size.
        if (got == 0) return Error{"the file ended early: it was cut short while being read", path_.string()};
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Status InputFile::expectHeader(std::string_view magic, std::string_view what) const {
    std::string head(magic.size(), '\0');
    // A file shorter than the magic fails with no read at all. A read error is reported the same
    // way as a wrong header.
    const bool whole = size_ >= magic.size() && readInto(head.data(), head.size()).ok();
    if (!whole || head != magic)
        return Error{"not " + std::string(what) + " (no \"" + std::string(magic) + "\" header)",
                     path_.string(), 0, 0};
    return {};
}

Result<std::vector<std::uint8_t>> InputFile::readAll() const {
    // One read of the known size: byte by byte took nearly twice as long on large archives.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
    if (auto s = readInto(reinterpret_cast<char*>(bytes.data()), bytes.size()); !s) return s.error();
    return bytes;
}

Result<std::string> InputFile::readText() const {
    std::string text(static_cast<std::size_t>(size_), '\0');
    if (auto s = readInto(text.data(), text.size()); !s) return s.error();
    return text;
}

} // namespace velmora
