/*
 * Hands out identifier ranges across processes through one small text file. reserve takes an
 * exclusive flock on that file, reads its "entity highest" lines and starts the range one above
 * the larger of the file's value and the store's own highest. It then writes every line back with
 * the raised value and returns the first identifier. Closing the file at the end of reserve
 * releases the lock, and the rewritten file lists its entities sorted by name.
 */
#include "VelmoraKit/store/PrimaryKeyReservation.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace velmora {

namespace {

class LockedFile {
  public:
    explicit LockedFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
        if (fd_ < 0) return;
        // flock blocks until no other holder remains. A signal only restarts the wait; any other
        // failure closes the file and leaves fd_ at -1, which reserve reports together with errno.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// "Entity highest" per line. Anything unreadable counts as absent: the store's own highest
// identifiers still bound every range from below.
std::map<std::string, std::int64_t> parse(const std::string& text) {
    std::map<std::string, std::int64_t> highest;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // The last space splits the line, so an entity name may itself hold spaces: "Track 41"
        // gives Track → 41. A line with no space, with only a leading space, or with a
        // non-positive number or trailing characters after the digits is skipped.
        const auto space = line.rfind(' ');
        if (space != std::string_view::npos && space > 0) {
            std::int64_t value = 0;
            const auto digits = line.substr(space + 1);
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec == std::errc() && ptr == digits.data() + digits.size() && value > 0)
                highest[std::string(line.substr(0, space))] = value;
        }
        start = end + 1;
    }
    return highest;
}

Result<std::string> readAll(int fd, const std::filesystem::path& path) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const auto n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::string("cannot read the identifier reservations: ") + std::strerror(errno),
                         path.string());
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
        // The file holds one short line per entity; anything far larger is not ours.
        if (text.size() > (1u << 20)) return std::string();
    }
    return text;
}

Status writeAll(int fd, const std::string& text, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < text.size()) {
        // pwrite from offset 0 keeps the shared file position out of play, and a short write
        // continues where it stopped.
        const auto n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::string("cannot record the identifier reservations: ") + std::strerror(errno),
                         path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // Truncating drops the tail of a longer old content. That happens, for example, when parse
    // skipped unreadable lines and the new text is shorter.
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        return Error(std::string("cannot record the identifier reservations: ") + std::strerror(errno),
                     path.string());
    return {};
}

} // namespace

PrimaryKeyReservation::PrimaryKeyReservation(std::filesystem::path file, StoreHighest storeHighest)
    : file_(std::move(file)), storeHighest_(std::move(storeHighest)) {}

Result<std::int64_t> PrimaryKeyReservation::reserve(const std::string& entity, std::int64_t count) {
    LockedFile locked(file_);
    if (locked.fd() < 0)
        return Error(std::string("cannot open the identifier reservations: ") + std::strerror(errno),
                     file_.string());
    auto text = readAll(locked.fd(), file_);
    if (!text) return text.error();
    auto highest = parse(*text);
    auto inStore = storeHighest_(entity);
    if (!inStore) return inStore.error();
    // Example: the file says Track 41, the store says 50 and count is 10. The first identifier is
    // 51 and the file then records Track 60. An entity absent from the file reads as 0 here, so
    // the store's value alone decides.
    const std::int64_t first = std::max(highest[entity], *inStore) + 1;
    highest[entity] = first + count - 1;
    std::string updated;
    for (const auto& [name, value] : highest)
        updated += name + ' ' + std::to_string(value) + '\n';
    if (auto s = writeAll(locked.fd(), updated, file_); !s) return s.error();
    return first;
}

} // namespace velmora
