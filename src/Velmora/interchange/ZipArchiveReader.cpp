/*
 * Unpacks a zip archive with libzip into a folder, with limits on entry count and total inflated
 * size. unzipFileAtPath first vets every entry name and refuses symbolic links, and only then
 * writes anything. It then writes entries in archive order, creating folders and files through a
 * Written record, so that any failure removes everything made so far. Only full success calls
 * keep. The result lists the paths of the written files.
 */
#include "Velmora/interchange/ZipArchiveReader.hpp"

#include "Platform/InputFile.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

namespace {

struct ArchiveCloser {
    // zip_discard closes the read-only archive without writing anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A name that stays inside the folder: relative, without ".." and without a drive letter.
bool isSafeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // A second character of ':' marks a drive-letter name such as "C:x".
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    // The `<=` also checks the segment after the last separator. For "a/../b", the segments are
    // "a", "..", "b", and the name is refused. Once start passes the end of the name, the loop
    // stops.
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // For Unix-made entries, the upper 16 bits of the external attributes hold the file mode.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// What one unpacking wrote, removed again unless it is kept.
class Written {
  public:
    // Removing in reverse order deletes files and inner folders before the folders that hold them.
    ~Written() {
        if (kept_) return;
        std::error_code ignored;
        for (auto it = paths_.rbegin(); it != paths_.rend(); ++it)
            std::filesystem::remove(*it, ignored);
    }
    void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
    // Makes the folders from `root` down to `folder`, remembering the new ones.
    bool makeFolders(const std::filesystem::path& root, const std::filesystem::path& relative) {
        std::filesystem::path at = root;
        for (const auto& part : relative) {
            at /= part;
            std::error_code ec;
            // A link anywhere along the path is refused, so writing can never follow it out of the
            // destination.
            if (std::filesystem::is_symlink(at, ec)) return false;
            // Folders that already exist are not recorded, so cleanup leaves them in place.
            if (std::filesystem::is_directory(at, ec)) continue;
            if (!std::filesystem::create_directory(at, ec) || ec) return false;
            add(at);
        }
        return true;
    }
    void keep() { kept_ = true; }

  private:
    std::vector<std::filesystem::path> paths_;
    bool kept_ = false;
};

} // namespace

Result<std::vector<std::filesystem::path>>
ZipArchiveReader::unzipFileAtPath(const std::filesystem::path& archivePath,
                                  const std::filesystem::path& destination, const Limits& limits) {
    const std::string file = archivePath.string();
    if (auto s = InputFile::checkRegular(archivePath); !s) return s.error();
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(file.c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Error failure("not a readable zip archive: " + std::string(zip_error_strerror(&error)), file);
        zip_error_fini(&error);
        return failure;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return Error("not a readable zip archive", file);
    // The count is checked before any name is read, so an oversized archive costs nothing more.
    if (static_cast<std::uint64_t>(count) > limits.maxEntries)
        return Error("refused: the archive holds " + std::to_string(count) + " entries, more than " +
                         std::to_string(limits.maxEntries),
                     file);
    // Every name is checked before anything is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // ZIP_FL_ENC_RAW gives the name bytes exactly as stored, which is also how they are
        // written out.
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!name) return Error("not a readable zip archive: an entry has no name", file);
        if (!isSafeName(name))
            return Error("refused: the entry \"" + std::string(name) + "\" would leave the folder", file);
        if (isSymbolicLink(archive.get(), index))
            return Error("refused: the entry \"" + std::string(name) + "\" is a symbolic link", file);
    }

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) return Error("cannot make the folder: " + ec.message(), destination.string());
    Written written;
    std::vector<std::filesystem::path> files;
    std::uint64_t inflated = 0;
    std::array<char, 1 << 16> buffer{};
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        // Normalising turns "a/./b" into "a/b". The name check has already ruled out "..".
        const auto relative = std::filesystem::path(name).lexically_normal();
        // Names are known to be non-empty from the check loop, so back() is always valid.
        const bool isFolder = name.back() == '/' || name.back() == '\\';
        if (isFolder) {
            if (!written.makeFolders(destination, relative))
                return Error("cannot make the folder for \"" + name + "\"", file);
            continue;
        }
        if (relative.has_parent_path() && !written.makeFolders(destination, relative.parent_path()))
            return Error("cannot make the folder for \"" + name + "\"", file);
        const auto target = destination / relative;
        // O_EXCL and O_NOFOLLOW: an entry never writes through a link or over another entry.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // O_EXCL makes a second entry with the same normalised name fail here instead of
        // overwriting the first.
        if (fd < 0) return Error("cannot write the entry \"" + name + "\" (a repeated name?)", file);
        // The file is recorded as soon as it exists, so a failure below removes a partial file.
        written.add(target);
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
        bool ok = entry != nullptr;
        std::string why = ok ? "" : zip_strerror(archive.get());
        while (ok) {
            const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (got < 0) {
                ok = false;
                why = zip_file_strerror(entry.get());
                break;
            }
            if (got == 0) break;
            // The total is counted across all entries, and the check comes before writing, so the
            // chunk that crosses the limit is never written.
            inflated += static_cast<std::uint64_t>(got);
            if (inflated > limits.maxInflatedBytes) {
                ::close(fd);
                return Error("refused: the entries inflate to more than " +
                                 std::to_string(limits.maxInflatedBytes) + " bytes",
                             file);
            }
            const char* at = buffer.data();
            auto left = static_cast<std::size_t>(got);
            // write may accept fewer bytes than asked, so the loop continues until the chunk is
            // done.
            while (left > 0) {
                const auto n = ::write(fd, at, left);
                if (n <= 0) {
                    ok = false;
                    why = "cannot write to the folder";
                    break;
                }
                at += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        // A failed close counts only when nothing failed before it, so the first reason is the one
        // reported.
        if (::close(fd) != 0 && ok) {
            ok = false;
            why = "cannot write to the folder";
        }
        if (!ok) return Error("cannot unpack the entry \"" + name + "\": " + why, file);
        files.push_back(target);
    }
    // Keeping is the last step; each earlier return leaves Written to delete what was made.
    written.keep();
    return files;
}

} // namespace velmora
