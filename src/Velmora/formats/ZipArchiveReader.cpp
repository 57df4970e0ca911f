/*
 * Unpacks a zip archive in two passes: the first reads every entry's name and attributes, refuses
 * the whole archive at the first unsafe, linked, special or encrypted entry, and plans where each
 * kept entry goes; the second makes folders and writes files from that plan. Written records each
 * file and new folder as it appears, and its destructor deletes them unless keep is called at the
 * very end, so an early return leaves behind only folders that were already there. The fail lambda
 * fills the optional Failure and builds the returned Error naming the archive.
 */
#include "Velmora/formats/ZipArchiveReader.hpp"

#include "Platform/InputFile.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>

namespace velmora {

namespace {

// zip_discard closes the archive without writing anything back, which is all a read-only archive
// needs.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A name that stays inside the folder: relative, without ".." and without a drive letter.
bool isSafeName(std::string_view name) {
    // Absolute names in either separator style are refused here, and a ':' as second character
    // catches drive-letter names such as "C:x".
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    // Walks the components between '/' or '\\'; the `<=` lets the part after the last separator,
    // even an empty one, be tested too: "a/b/.." yields "a", "b" and "..", and fails, while "..a"
    // passes.
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The kind of file an entry's Unix attributes name; a regular file when they name none.
mode_t fileTypeOf(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Unreadable attributes fall back to a regular file, as do entries made on other systems,
    // whose attributes carry no Unix type.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return S_IFREG;
    if (system != ZIP_OPSYS_UNIX) return S_IFREG;
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes; only its file-type
    // bits are kept, so a symbolic link's mode gives S_IFLNK.
    const auto type = static_cast<mode_t>((attributes >> 16) & S_IFMT);
    return type == 0 ? S_IFREG : type;
}

bool isEncrypted(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Only a successful stat with a valid encryption method other than none counts; when
    // zip_stat_index fails the entry counts as unencrypted.
    return zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           stat.encryption_method != ZIP_EM_NONE;
}

// What one unpacking wrote, removed again unless it is kept.
class Written {
  public:
    // Deletes in reverse order so files go before the folders made for them; a folder that still
    // holds something is not removed, and that error is ignored.
    ~Written() {
        if (kept_) return;
        std::error_code ignored;
        for (const auto& path : std::ranges::reverse_view(paths_))
            std::filesystem::remove(path, ignored);
    }
    void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
    // Makes the folders from `root` down to `folder`, remembering the new ones.
    bool makeFolders(const std::filesystem::path& root, const std::filesystem::path& relative) {
        std::filesystem::path at = root;
        for (const auto& part : relative) {
            at /= part;
            std::error_code ec;
            // A link anywhere along the way stops the walk, so no entry is written through a link
            // already in the destination.
            if (std::filesystem::is_symlink(at, ec)) return false;
            // Folders that already exist are passed over without being recorded, so cleanup never
            // removes them.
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
                                  const std::filesystem::path& destination, const Options& options,
                                  Failure* failure) {
    const std::string file = archivePath.string();
    // A path that is not a regular file is refused before libzip opens it.
    if (auto s = InputFile::checkRegular(archivePath); !s) return s.error();
    const Limits& limits = options.limits;
    const auto fail = [&](Fault fault, std::string message, std::string entry = {}, std::string detail = {}) {
        if (failure) *failure = Failure{fault, std::move(entry), std::move(detail)};
        return Error(std::move(message), file);
    };
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(file.c_str(), ZIP_RDONLY | (options.checkConsistency ? ZIP_CHECKCONS : 0), &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(Fault::Unreadable, "not a readable zip archive: " + why, {}, why);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return fail(Fault::Unreadable, "not a readable zip archive");
    // The count covers every entry, including those the placement would leave out.
    if (static_cast<std::uint64_t>(count) > limits.maxEntries)
        return fail(Fault::TooManyEntries, "refused: the archive holds " + std::to_string(count) +
                                               " entries, more than " + std::to_string(limits.maxEntries));

    // Every entry is checked and placed before anything is written.
    struct Planned {
        zip_uint64_t index;
        std::string name;
        std::filesystem::path relative;
        bool isFolder;
    };
    std::vector<Planned> plan;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // ZIP_FL_ENC_RAW gives the name bytes as stored, so the checks and the placement see
        // exactly what the archive holds.
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!raw) return fail(Fault::Unreadable, "not a readable zip archive: an entry has no name");
        const std::string name = raw;
        if (!isSafeName(name))
            return fail(Fault::LeavesFolder, "refused: the entry \"" + name + "\" would leave the folder",
                        name);
        const auto type = fileTypeOf(archive.get(), index);
        if (type == S_IFLNK)
            return fail(Fault::Link, "refused: the entry \"" + name + "\" is a symbolic link", name);
        if (type != S_IFREG && type != S_IFDIR)
            return fail(Fault::SpecialFile, "refused: the entry \"" + name + "\" is a special file", name);
        std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
        // The placement's answer replaces the path and is normalised and checked again, since it
        // may itself point outside the folder.
        if (options.placement) {
            auto placed = options.placement(name);
            if (!placed) {
                // The placement's own Error comes back unchanged; only the Failure is filled here.
                if (failure) *failure = Failure{Fault::Refused, name, {}};
                return placed.error();
            }
            // An empty optional leaves the entry out: it is neither checked for encryption nor
            // written.
            if (!*placed) continue;
            relative = placed->value().lexically_normal();
            if (!isSafeName(relative.generic_string()))
                return fail(Fault::LeavesFolder,
                            "refused: the entry \"" + name + "\" is placed outside the folder", name);
        }
        // Encryption is checked last, so an encrypted entry the placement leaves out does not
        // refuse the archive.
        if (isEncrypted(archive.get(), index))
            return fail(Fault::Encrypted, "refused: the entry \"" + name + "\" is encrypted", name);
        // A folder is known by the trailing separator of its stored name; isSafeName has already
        // refused an empty name, so back() is valid.
        plan.push_back({index, name, std::move(relative), name.back() == '/' || name.back() == '\\'});
    }

    std::error_code ec;
    // The destination and its parents are made before Written exists, so they stay even when a
    // later step fails.
    std::filesystem::create_directories(destination, ec);
    if (ec)
        return fail(Fault::CannotWrite,
                    "cannot make the folder " + destination.string() + ": " + ec.message(), {}, ec.message());
    Written written;
    std::vector<std::filesystem::path> files;
    std::uint64_t inflated = 0;
    // One 64 KiB buffer is reused for every entry.
    std::array<char, 1 << 16> buffer{};
    for (const auto& [index, name, relative, isFolder] : plan) {
        if (isFolder) {
            if (!written.makeFolders(destination, relative))
                return fail(Fault::CannotWrite, "cannot make the folder for \"" + name + "\"", name);
            continue;
        }
        if (relative.has_parent_path() && !written.makeFolders(destination, relative.parent_path()))
            return fail(Fault::CannotWrite, "cannot make the folder for \"" + name + "\"", name);
        const auto target = destination / relative;
        // O_EXCL and O_NOFOLLOW: an entry never writes through a link or over another entry.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(options.fileMode));
        // With O_EXCL the open fails when the target exists, which catches two entries placed on
        // the same path and a file already in the destination.
        if (fd < 0) {
            const std::string why = std::strerror(errno);
            return fail(Fault::CannotWrite, "cannot write the entry \"" + name + "\" (a repeated name?)",
                        name, why);
        }
        // Recorded only once created, so cleanup deletes this file and never one that was there
        // before.
        written.add(target);
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
        // Damaged is the default fault; only a failed write or close switches it to CannotWrite.
        Fault fault = Fault::Damaged;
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
            // The count runs over all entries together, on bytes actually inflated: with the 1 GiB
            // default, two entries of 600 MiB each pass the first and stop partway through the
            // second.
            inflated += static_cast<std::uint64_t>(got);
            if (inflated > limits.maxInflatedBytes) {
                ::close(fd);
                return fail(Fault::TooLarge,
                            "refused: the entries inflate to more than " +
                                std::to_string(limits.maxInflatedBytes) + " bytes",
                            name);
            }
            const char* at = buffer.data();
            auto left = static_cast<std::size_t>(got);
            // write may take fewer bytes than asked, so the loop moves through the piece until all
            // of it is written.
            while (left > 0) {
                const auto n = ::write(fd, at, left);
                if (n <= 0) {
                    ok = false;
                    fault = Fault::CannotWrite;
                    why = std::string("cannot write to the folder: ") + std::strerror(errno);
                    break;
                }
                at += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        // A failed close counts only when nothing failed before, so the first reason is the one
        // reported.
        if (::close(fd) != 0 && ok) {
            ok = false;
            fault = Fault::CannotWrite;
            why = std::string("cannot write to the folder: ") + std::strerror(errno);
        }
        if (!ok) return fail(fault, "cannot unpack the entry \"" + name + "\": " + why, name, why);
        // Only files enter the result; folders are made but not listed.
        files.push_back(target);
    }
    // Everything succeeded, so the files and folders written stay when Written is destroyed.
    written.keep();
    return files;
}

} // namespace velmora
