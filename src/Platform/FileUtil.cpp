#include "Platform/FileUtil.hpp"

#include "Platform/AtomicFileWriter.hpp"
#include "Platform/InputFile.hpp"

namespace velmora {

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    AtomicFileWriter writer(path);
    writer.write(bytes);
    return writer.commit();
}

Status writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Files read whole are regular files: a folder, a pipe or a device is refused before reading.
Result<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return file.error();
    return file->readAll();
}

Result<std::string> readFileText(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return file.error();
    return file->readText();
}

} // namespace velmora
