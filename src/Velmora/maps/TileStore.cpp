/*
 * Keeps map tiles on disk below two roots and checks what lies there. Paths come from
 * relativeTilePath, which accepts only a plain folder name. writeTile and copyTile stage each tile
 * under the root's "maps/.partial/PID" folder and rename it into place, and
 * removeStalePartialFiles clears the staging folders of processes that have ended. The static
 * readers treat an empty file as no tile and judge content by its first bytes.
 */
#include "Velmora/maps/TileStore.hpp"

#include "Platform/FileUtil.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Temporary names unique within the process; the process id keeps two programs writing into
// one store apart.
std::string temporaryName(const fs::path& target) {
    // The counter is shared by all threads and is never reused within this process, so together
    // with the per-process folder from partialFolderFor no two writers pick one temporary name.
    static std::atomic<std::uint64_t> counter{0};
    return fmt::format("{}.{}.part", target.filename().string(), counter.fetch_add(1));
}

// Loops because write may take only part of the buffer, or be interrupted by a signal before
// writing anything; any other failure returns an error naming the path.
Status writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return Error(std::strerror(errno), path.string());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return Status::success();
}

} // namespace

bool TileStore::isSafeFolderName(std::string_view folder) {
    // A leading dot rejects ".", ".." and hidden names alike, so the folder can never climb out of
    // "maps".
    if (folder.empty() || folder.front() == '.') return false;
    for (char c : folder)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::optional<fs::path> TileStore::relativeTilePath(std::string_view folder, std::int64_t z, std::int64_t x,
                                                    std::int64_t y, bool jpeg) {
    if (!isSafeFolderName(folder)) return std::nullopt;
    return fs::path("maps") / std::string(folder) / std::to_string(z) / std::to_string(x) /
           (std::to_string(y) + (jpeg ? ".jpg" : ".png"));
}

fs::path TileStore::partialFolderFor(const fs::path& path) const {
    const auto under = [&](const fs::path& root) {
        const auto relative = path.lexically_relative(root);
        // An empty result (no relation between the paths) or one starting with ".." means the path
        // is not under that root. Example: root "/L" and "/L/maps/Topo/3/4/5.png" give
        // "maps/Topo/3/4/5.png", which is under it.
        return !relative.empty() && *relative.begin() != "..";
    };
    // The staging folder stays in the same tree as the target, since rename cannot move a file
    // between file systems; a path under neither root stages beside its own folder.
    const fs::path& root = under(library_) ? library_ : under(caches_) ? caches_ : path.parent_path();
    return root / "maps" / ".partial" / std::to_string(::getpid());
}

Status TileStore::writeTile(const fs::path& path, std::span<const std::uint8_t> bytes) const {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message(), path.parent_path().string());
    const fs::path partial = partialFolderFor(path);
    fs::create_directories(partial, ec);
    if (ec) return Error(ec.message(), partial.string());
    const fs::path temporary = partial / temporaryName(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Error(std::strerror(errno), temporary.string());
    auto status = writeAll(fd, bytes.data(), bytes.size(), temporary);
    // A close failure counts only when the write succeeded, so the first error is the one
    // reported.
    if (::close(fd) != 0 && status) status = Error(std::strerror(errno), temporary.string());
    if (status && ::rename(temporary.c_str(), path.c_str()) != 0)
        status = Error(std::strerror(errno), path.string());
    // Any failure after the open removes the temporary file; after a successful rename it no
    // longer exists under that name.
    if (!status) ::unlink(temporary.c_str());
    return status;
}

Status TileStore::copyTile(const fs::path& from, const fs::path& to) const {
    auto bytes = readFileBytes(from);
    if (!bytes) return bytes.error();
    return writeTile(to, *bytes);
}

void TileStore::removeStalePartialFiles() const {
    for (const auto& root : {library_, caches_}) {
        std::error_code ec;
        for (fs::directory_iterator it(root / "maps" / ".partial", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            long pid = 0;
            // A folder name that is not wholly a positive number fails the checks below and is
            // removed as stale.
            const auto [ptr, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
            const bool alive =
                parsed == std::errc() && ptr == name.data() + name.size() && pid > 0 &&
                (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
            std::error_code ignored;
            if (!alive) fs::remove_all(it->path(), ignored);
        }
    }
}

bool TileStore::hasTile(const fs::path& path) {
    std::error_code ec;
    // A missing path, or one whose size cannot be read, counts as no tile.
    const auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

bool TileStore::isTileImage(std::span<const std::uint8_t> bytes) {
    const auto startsWith = [&](std::size_t offset, std::string_view magic) {
        if (bytes.size() < offset + magic.size()) return false;
        for (std::size_t i = 0; i < magic.size(); ++i)
            if (bytes[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
        return true;
    };
    using namespace std::string_view_literals;
    return startsWith(0, "\x89PNG\r\n\x1a\n"sv) || startsWith(0, "\xff\xd8\xff"sv) ||
           (startsWith(0, "RIFF"sv) && startsWith(8, "WEBP"sv));
}

bool TileStore::hasImageTile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t head[12];
    std::size_t got = 0;
    // Reads until it has 12 bytes, reaches end of file or hits an error; a shorter file leaves
    // fewer bytes and fails the size checks of isTileImage.
    while (got < sizeof head) {
        const auto n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return isTileImage(std::span<const std::uint8_t>(head, got));
}

std::optional<std::vector<std::uint8_t>> TileStore::readTile(const fs::path& path) {
    auto bytes = readFileBytes(path);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(bytes).value();
}

} // namespace velmora
