/*
 * Stores pictures in the image folder and reads them back. Device pictures (PNG or JPEG) are named
 * by their timestamp, moving one millisecond later while a name holds different bytes; document
 * images (also GIF) keep their own name once it passes as a plain file name. Every failure is
 * logged and returns nullopt rather than an error.
 */
#include "Velmora/interchange/ImageStore.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/Log.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace velmora {

namespace {
// How many later milliseconds are tried before a picture is given up: far more photographs than
// one moment ever holds.
constexpr int kMaxNameAttempts = 1000;

// Refuses names that are empty or could leave the image folder, such as "..", "a/b" or "a\b".
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}
} // namespace

bool ImageStore::isImageData(std::span<const std::uint8_t> bytes) {
    // Signature bytes; data shorter than a signature never matches it.
    static constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
    auto startsWith = [&](const auto& magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    return startsWith(kPng) || startsWith(kJpeg);
}

// The name is ISO 8601 text of the date plus ".jpg", even for PNG bytes.
std::string ImageStore::imageNameForDate(Date date) { return DateFormat::iso8601(date, true) + ".jpg"; }

std::optional<std::string> ImageStore::saveImage(std::span<const std::uint8_t> bytes, Date date) const {
    if (!isImageData(bytes)) {
        Log::warning("picture ignored: {} bytes that are neither PNG nor JPEG", bytes.size());
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::create_directories(imageFolder(), ec);
    if (ec) {
        Log::error("cannot create the image folder {}: {}", imageFolder().string(), ec.message());
        return std::nullopt;
    }
    // Names differ by whole milliseconds: names that share the first 23 characters are taken for
    // copies of one picture when the store repairs duplicates.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // Attempt n adds n/1000 s: attempt 0 is the date itself, attempt 3 is three milliseconds
        // later, so the names tried span one second.
        const std::string name = imageNameForDate(date.dateByAddingTimeInterval(attempt / 1000.0));
        const auto path = imageFolder() / name;
        // Identical stored bytes reuse that name, so saving one picture twice leaves one file;
        // different or unreadable contents move on to the next millisecond.
        if (std::filesystem::exists(path, ec)) {
            auto existing = readFileBytes(path);
            if (existing && std::equal(existing->begin(), existing->end(), bytes.begin(), bytes.end()))
                return name;
            continue;
        }
        // A failed write ends the search instead of trying a later name.
        if (auto written = writeFileAtomically(path, bytes); !written) {
            Log::error("cannot store picture {}: {}", name, written.error().describe());
            return std::nullopt;
        }
        return name;
    }
    Log::error("no free picture name near {}", imageNameForDate(date));
    return std::nullopt;
}

bool ImageStore::isDocumentImageData(std::span<const std::uint8_t> bytes) {
    // The six-byte GIF headers are compared without the literal's terminating zero.
    auto gif = [&](const char* magic) {
        return bytes.size() >= 6 && std::equal(magic, magic + 6, bytes.begin());
    };
    return isImageData(bytes) || gif("GIF87a") || gif("GIF89a");
}

std::optional<std::string> ImageStore::saveImageNamed(std::span<const std::uint8_t> bytes,
                                                      std::string_view imageName) const {
    if (!isPlainFileName(imageName) || !isDocumentImageData(bytes)) {
        Log::warning("image {} ignored: not a picture or not a plain file name", imageName);
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::create_directories(imageFolder(), ec);
    // An error from create_directories is not checked here; it surfaces as a failed write. Unlike
    // saveImage, an existing file of this name is not compared first.
    if (auto written = writeFileAtomically(imageFolder() / std::string(imageName), bytes); !written) {
        Log::error("cannot store image {}: {}", imageName, written.error().describe());
        return std::nullopt;
    }
    return std::string(imageName);
}

std::optional<ImageStore::Bytes> ImageStore::imageData(std::string_view imageName) const {
    // A bad name or a path that is not a regular file gives nullopt without a log entry; only a
    // read failure is logged.
    if (!isPlainFileName(imageName)) return std::nullopt;
    const auto path = imageFolder() / std::string(imageName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto bytes = readFileBytes(path);
    if (!bytes) {
        Log::warning("cannot read picture {}: {}", imageName, bytes.error().message);
        return std::nullopt;
    }
    return std::move(*bytes);
}

} // namespace velmora
