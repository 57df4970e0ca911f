#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace velmora {

class InputFile;

// A file mapped read-only into memory, for readers that jump around a large file (the object
// table of a track archive): the pages come from the page cache as they are touched and are
// never copied. Error contract: `open` returns an Error naming the file; the mapping lives as long
// as the last shared_ptr to it. An empty file maps to an empty span.
class MappedFile {
  public:
    static Result<std::shared_ptr<const MappedFile>> open(const std::filesystem::path& path);
    // Maps a file already opened and checked (see InputFile).
    static Result<std::shared_ptr<const MappedFile>> map(const InputFile& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace velmora
