/*
 * Maps a checked regular file read-only into memory and shares the mapping through shared_ptr; the
 * last owner unmaps it. `open` runs the InputFile checks first, and its descriptor closes when it
 * returns. Closing the descriptor does not end the mapping.
 */
#include "Platform/MappedFile.hpp"

#include "Platform/InputFile.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace velmora {

Result<std::shared_ptr<const MappedFile>> MappedFile::open(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return file.error();
    return map(*file);
}

Result<std::shared_ptr<const MappedFile>> MappedFile::map(const InputFile& file) {
    const auto size = static_cast<std::size_t>(file.size());
    // mmap refuses a length of zero, so an empty file gets a null pointer and size zero. The
    // destructor then skips munmap.
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.descriptor(), 0);
    if (data == MAP_FAILED)
        return Error{std::string("cannot map file: ") + std::strerror(errno), file.path().string()};
    // Readers walk the object table front to back more than anything else.
    ::madvise(data, size, MADV_WILLNEED);
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const std::uint8_t*>(data), size));
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

} // namespace velmora
