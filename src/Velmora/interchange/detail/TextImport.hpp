#pragma once

// What the text readers (CSV, NMEA) share: UTF-8 checking, reading a file as text, and the
// folder and group that imported objects are filed under.

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/interchange/detail/ImportEntities.hpp" // the folder and group, shared with the XML readers
#include "VelmoraKit/store/CloudUploader.hpp"

#include <filesystem>
#include <memory>
#include <optional>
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

// A position of the UTM columns the exports write, on WGS 84: a zone text "33 N" or "33 S" (the
// hemisphere) or "32 T" (a latitude band letter; "S", both a band and a hemisphere, is read as
// the setting "utmType" reads it), an easting and a northing in metres on the selected datum.
// Absent when a text does not read or the zone is not 1..60.
std::optional<GeoCoordinate> utmCsvPosition(std::string_view zone, std::string_view easting,
                                            std::string_view northing);

// A date of the CSV files: "yyyy-MM-dd HH:mm:ss.SS" (the fraction may have any number of digits or
// be left out), as wall-clock time in the device's zone when `local`, else in UTC.
std::optional<Date> parseCsvDate(std::string_view text, bool local);

} // namespace velmora::detail
