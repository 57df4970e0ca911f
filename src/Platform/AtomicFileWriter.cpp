/*
 * Gathers written pieces into a 1 MiB buffer and writes them to a mkstemp file beside the target.
 * `commit` then flushes and fsyncs that file, sets its mode, renames it over the target and fsyncs
 * the folder. The first failure is kept in `error_`: it stops later writes, and `commit` returns
 * it. The destructor closes any open descriptor and unlinks the temporary file unless a successful
 * rename has already cleared its name.
 */
#include "Platform/AtomicFileWriter.hpp"

#include "Platform/FileName.hpp"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
// Pieces are gathered into writes of this size: few system calls, little memory.
constexpr std::size_t kBufferBytes = 1 << 20;
} // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, unsigned mode)
    : path_(std::move(path)), mode_(mode) {
    // The temporary name fits in a name component even when the file's own name nearly fills it.
    const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / FileName::temporaryBeside(path_.filename(), ".XXXXXX")).string();
    // mkstemp replaces the XXXXXX inside `pattern` itself, so `pattern` holds the real temporary
    // name afterwards; it creates the file with mode 0600.
    fd_ = ::mkstemp(pattern.data());
    // On failure `fd_` stays negative and `temporary_` stays empty, so the destructor touches
    // nothing and `commit` returns this error.
    if (fd_ < 0) {
        error_ = Error{std::string("cannot create temporary file: ") + std::strerror(errno), path_.string()};
        return;
    }
    temporary_ = pattern;
    buffer_.reserve(kBufferBytes);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// write may take fewer bytes than asked; the loop advances by what was written and retries after
// EINTR until all bytes are out or an error is kept.
void AtomicFileWriter::writeOut(const std::uint8_t* data, std::size_t size) {
    while (!error_ && size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = Error{std::string("cannot write file: ") + std::strerror(errno), path_.string()};
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void AtomicFileWriter::flushBuffer() {
    writeOut(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
    // Counted even after an error, so `position()` stays the offset these bytes would have had.
    position_ += bytes.size();
    if (error_) return;
    // Flushing first keeps bytes in order. With 900 KiB buffered, a 200 KiB piece would overflow,
    // so the 900 KiB goes out and the piece starts a fresh buffer; a piece of 1 MiB or more then
    // bypasses an empty buffer.
    if (buffer_.size() + bytes.size() > kBufferBytes) flushBuffer();
    if (bytes.size() >= kBufferBytes) {
        writeOut(bytes.data(), bytes.size()); // large pieces skip the buffer
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void AtomicFileWriter::write(std::string_view bytes) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status AtomicFileWriter::commit() {
    if (!error_) flushBuffer();
    if (!error_ && ::fsync(fd_) != 0)
        error_ = Error{std::string("cannot write file: ") + std::strerror(errno), path_.string()};
    if (error_) return *error_;
    ::fchmod(fd_, static_cast<mode_t>(mode_));
    ::close(fd_);
    fd_ = -1;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error_ = Error{std::string("cannot replace file: ") + std::strerror(errno), path_.string()};
        return *error_;
    }
    // Cleared so that the destructor does not unlink the old temporary name once the file has
    // moved.
    temporary_.clear();
    // The rename itself must reach the disk too, or a power loss could bring back the old file.
    const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // A folder that cannot be opened or synced is not reported: the replacement has already
    // happened and commit still succeeds.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

} // namespace velmora
