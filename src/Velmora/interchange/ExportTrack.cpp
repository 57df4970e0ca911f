#include "Velmora/interchange/ExportTrack.hpp"

#include "Platform/Log.hpp"
#include "Platform/TimeZone.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Picture.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/records/TrackObject.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>
#include <system_error>

namespace velmora {

namespace {

// Letters (with their combining marks), decimal digits and white space, as the platform's
// character sets count them.
bool keptInFileName(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
        return true;
    default:
        return u_isWhitespace(c) || c == '\t';
    }
}

// yyyyMMdd in the device's time zone.
std::string dayText(std::optional<Date> date) {
    const auto local = TimeZone::shared()->localDateTime(date.value_or(Date()));
    return fmt::format("{:04}{:02}{:02}", local.year, local.month, local.day);
}

std::string withoutSeparators(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\') c = '-';
    return name;
}

std::filesystem::path ensureExportDirectory(const Home& home) {
    const auto folder = ExportTrack::exportDirectory(home);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) Log::error("cannot create the export folder {}: {}", folder.string(), ec.message());
    return folder;
}

std::optional<std::filesystem::path> writeArchive(const TrackObject& record,
                                                  const std::filesystem::path& path) {
    if (auto written = record.writeToFile(path); !written) {
        Log::error("export error {}", written.error().describe());
        return std::nullopt;
    }
    return path;
}

} // namespace

std::filesystem::path ExportTrack::exportDirectory(const Home& home) {
    return home.documents() / std::string(kExportFolderName);
}

void ExportTrack::deleteExportDirectory(const Home& home) {
    std::error_code ec;
    std::filesystem::remove_all(exportDirectory(home), ec);
    if (ec) Log::warning("cannot delete the export folder: {}", ec.message());
}

std::string ExportTrack::removeSpecialCharactersForString(std::string_view text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c == '.') {
            out += '_';
        } else if (c >= 0 && keptInFileName(c)) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::string ExportTrack::encodeXMLEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::filesystem::path ExportTrack::filePathForName(std::string_view name, std::optional<Date> date,
                                                   std::string_view fileType, const Home& home) {
    const auto folder = ensureExportDirectory(home);
    const std::string clean = removeSpecialCharactersForString(name);
    const std::string stem = clean.empty() ? "TrackExport" + dayText(date) : clean;
    std::error_code ec;
    std::string candidate = withoutSeparators(fmt::format("{}.{}", stem, fileType));
    for (int counter = 1; std::filesystem::exists(folder / candidate, ec); ++counter)
        candidate = withoutSeparators(fmt::format("{}_{}.{}", stem, counter, fileType));
    return folder / candidate;
}

std::optional<std::filesystem::path> ExportTrack::exportBinWithTrack(ManagedObjectContext& context,
                                                                     const Track* track,
                                                                     const ImportedTrack* importedTrack,
                                                                     const Home& home) {
    if (!track && !importedTrack) return std::nullopt;
    const ImageStore images(home);
    const TrackObject::ImageLoader loader = [&images](const std::string& name) {
        return images.imageData(name);
    };
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto path = filePathForName(encodeXMLEntities(name.value_or("")), date, "bin", home);
    // Streamed from the store into the file: a track of a million points is never held whole.
    auto written = importedTrack
                       ? TrackObject::writeImportedTrackArchive(context, *importedTrack, path, loader)
                       : TrackObject::writeTrackArchive(context, *track, path, loader);
    if (!written) {
        Log::error("export error {}", written.error().describe());
        return std::nullopt;
    }
    return path;
}

Value::Dictionary ExportTrack::exportBinWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                                  const WaypointGroup* group, const Home& home) {
    const ImageStore images(home);
    TrackObject record;
    if (group) {
        record.name = group->name();
        record.date = group->date();
    }
    std::vector<CoordinateObject> members;
    members.reserve(waypoints.size());
    for (const auto& waypoint : waypoints) {
        auto member = CoordinateObject::fromWaypoint(*waypoint);
        if (member.imageName && !member.imageName->empty())
            member.image = images.imageData(*member.imageName);
        if (!member.image)
            if (auto picture = waypoint->image()) member.image = picture->image();
        members.push_back(std::move(member));
    }
    record.waypoints = std::move(members);

    Value::Dictionary result;
    result["exportCount"] = Value(static_cast<std::int64_t>(waypoints.size()));
    const auto path = filePathForName(encodeXMLEntities(record.name.value_or("")), record.date, "bin", home);
    if (auto written = writeArchive(record, path)) result["fileName"] = Value(written->string());
    return result;
}

} // namespace velmora
