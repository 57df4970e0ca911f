#pragma once

#include "Platform/Date.hpp"
#include "Platform/Home.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The pictures of waypoints and track points: files in the folder "Images" of the documents
// directory, named by the photograph's UTC time stamp with milliseconds followed by "Z.jpg"
// ("2024-01-31T10:00:00.250Z.jpg", 28 characters).
//
// Only bytes that are a PNG or JPEG image are stored, and only plain file names are read, so a
// name that came from a file cannot lead outside the folder. Failures are logged and answered
// with no value.
class ImageStore {
  public:
    using Bytes = std::vector<std::uint8_t>;

    explicit ImageStore(Home home = Home::shared()) : home_(std::move(home)) {}

    std::filesystem::path imageFolder() const { return home_.documents() / "Images"; }

    // True for PNG and JPEG data.
    static bool isImageData(std::span<const std::uint8_t> bytes);
    // The name for a photograph taken at `date`.
    static std::string imageNameForDate(Date date);

    // Stores the picture under the name of `date` (a millisecond later while that name holds
    // another picture; the same picture again reuses its file) and returns the name.
    std::optional<std::string> saveImage(std::span<const std::uint8_t> bytes, Date date) const;
    // Stores an image that arrived with a document (a KMZ's pictures, an overlay's image) under
    // its own plain file name, replacing an older image of that name. PNG, JPEG and GIF are taken.
    std::optional<std::string> saveImageNamed(std::span<const std::uint8_t> bytes,
                                              std::string_view imageName) const;
    static bool isDocumentImageData(std::span<const std::uint8_t> bytes);
    // The bytes of the image file of that name.
    std::optional<Bytes> imageData(std::string_view imageName) const;

  private:
    Home home_;
};

} // namespace velmora
