#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A file handed in from outside (an import, an archive, a settings file, a backup): opened
// without waiting (a named pipe would block until a writer comes), refused unless it is a regular
// file after symbolic links are followed (a folder, a pipe, a device such as /dev/zero), and
// refused when larger than the reader's bound, all before a byte of it is read. Readers that take
// the whole file check its header before reading the rest.
//
// Error contract: every failure is an Error naming the file and the reason; nothing throws.
class InputFile {
  public:
    static constexpr std::uint64_t kNoLimit = UINT64_MAX;
    // Keyed archives are read whole (mapped or copied): this bounds the memory one import takes.
    static constexpr std::uint64_t kDefaultArchiveLimit = std::uint64_t{1} << 30;

    // `kind` names the file in the size message ("archive", "settings file").
    static Result<InputFile> open(const std::filesystem::path& path, std::uint64_t maxBytes = kNoLimit,
                                  std::string_view kind = "file");
    // For streaming readers, which bound nothing but must never be handed a pipe or a device.
    static Status checkRegular(const std::filesystem::path& path);

    // The process-wide bound for keyed archives; 0 is taken as no bound.
    static std::uint64_t archiveLimit();
    static void setArchiveLimit(std::uint64_t bytes);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    int descriptor() const { return fd_; }

    // Reads only the first bytes: a file that does not start with `magic` is refused as "not
    // `what` (no `magic` header)", however large it is.
    Status expectHeader(std::string_view magic, std::string_view what) const;
    Result<std::vector<std::uint8_t>> readAll() const;
    Result<std::string> readText() const;

  private:
    InputFile(std::filesystem::path path, int fd, std::uint64_t size)
        : path_(std::move(path)), fd_(fd), size_(size) {}
    Status readInto(char* data, std::size_t size) const;

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace velmora
