#pragma once

// What the text readers (CSV, NMEA) share: UTF-8 checking, reading a file as text, and the
// folder and group that imported objects are filed under.

#include "Platform/Result.hpp"
#include "Velmora/interchange/detail/ImportEntities.hpp" // the folder and group, shared with the XML readers
#include "VelmoraKit/store/CloudUploader.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {
class ManagedObjectContext;
class TrackFolder;
class WaypointGroup;
} // namespace velmora

namespace velmora::detail {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// A leading byte-order mark is no part of the text.
std::string_view withoutByteOrderMark(std::string_view text);

// The whole file as UTF-8 text. Text that does not decode reads as empty text (`decoded`
// false); a file that cannot be opened is an Error naming it.
struct FileText {
    std::string text;
    bool decoded = true;
};
Result<FileText> readUtf8File(const std::filesystem::path& url);

} // namespace velmora::detail
