#include "Platform/FileUtil.hpp"

#include "Platform/AtomicFileWriter.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velmora {

namespace {
Error systemError(const std::string& what, const std::filesystem::path& path) {
    return Error{what + ": " + std::strerror(errno), path.string()};
}
} // namespace

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    AtomicFileWriter writer(path);
    writer.write(bytes);
    return writer.commit();
}

Status writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return systemError("cannot open file", path);
    // One read of the known size: byte by byte took nearly twice as long on large archives.
    const auto size = in.tellg();
    std::vector<std::uint8_t> bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return systemError("cannot read file", path);
    return bytes;
}

Result<std::string> readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return systemError("cannot open file", path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return systemError("cannot read file", path);
    return text;
}

} // namespace velmora
