#pragma once

#include "Platform/Result.hpp"

#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Writes a zip archive (deflate) through libzip: entries are named explicitly, so what lands in
// the archive never depends on where the source files lie. The archive is built beside the
// target and appears at `close`; a writer dropped without closing leaves nothing behind.
//
// Error contract: nothing throws; the first failure is kept and returned by `close`, naming the
// archive or the entry.
class ZipArchiveWriter {
  public:
    explicit ZipArchiveWriter(std::filesystem::path path);
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

    // The file at `source` as the entry `entryName` (read when the archive is closed).
    void addFile(std::string_view entryName, const std::filesystem::path& source);
    // Bytes held by the writer as the entry `entryName`.
    void addBytes(std::string_view entryName, std::string bytes);
    Status close();

    // Convenience: one archive of (entry name, source file) pairs.
    static Status
    createZipFileAtPath(const std::filesystem::path& path,
                        const std::vector<std::pair<std::string, std::filesystem::path>>& files);

  private:
    void fail(std::string message);

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    void* archive_ = nullptr;      // zip_t
    std::deque<std::string> held_; // deque: entries keep their address while more are added
    bool failed_ = false;
    Error error_;
};

} // namespace velmora
