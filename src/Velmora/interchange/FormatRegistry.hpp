#pragma once

#include "Platform/Result.hpp"
#include "Velmora/interchange/FileFormat.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The one table of the interchange formats: which reader a file goes to, which files the picker
// offers, and which writers `export --format` may name all come from it.
class FormatRegistry {
  public:
    static const std::vector<FileFormat>& formats();

    // The format whose reader takes `url`, chosen by its extension in any letter case. A file of
    // any other type is refused here and only here, with the extensions that are read.
    static Result<const FileFormat*> readerForUrl(const std::filesystem::path& url);
    // The format named so (`export --format`), or none.
    static const FileFormat* named(std::string_view name);

    // Every extension a reader takes, in the table's order.
    static std::vector<std::string> readableExtensions();
    // The extensions the document picker offers ("xml" is read but not offered).
    static const std::vector<std::string>& fileTypes();
    // The names of the formats with a track writer, and with a waypoint writer.
    static std::vector<std::string> trackFormatNames();
    static std::vector<std::string> waypointFormatNames();
};

} // namespace velmora
