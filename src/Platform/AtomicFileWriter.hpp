#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// Writes a file piece by piece so that it still appears at once: the pieces go into a temporary
// file in the same folder (through a buffer), and `commit` syncs it, renames it over `path` and
// syncs the folder, as writeFileAtomically does for a whole buffer. Until `commit` nobody sees a
// partial file; a writer dropped without committing removes its temporary file.
//
// Error contract: nothing throws; the first failure is kept, later writes do nothing and
// `commit` returns that failure (naming the file).
class AtomicFileWriter {
  public:
    // `mode`: the permissions the file gets (0644: readable by all, as documents are; secrets
    // pass 0600). The temporary file is private until then.
    explicit AtomicFileWriter(std::filesystem::path path, unsigned mode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    // Bytes written so far (the offset of the next byte).
    std::uint64_t position() const { return position_; }
    Status commit();

  private:
    void flushBuffer();
    void writeOut(const std::uint8_t* data, std::size_t size);

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    unsigned mode_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;
    std::optional<Error> error_;
};

} // namespace velmora
