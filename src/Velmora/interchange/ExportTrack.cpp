/*
 * Writes tracks and waypoint collections to GPX, KML, KMZ, CSV, XML and bin files. Track exports
 * gather the name, date, colour and named points through sourceOf, stream the course points with
 * forEachCoursePoint into a detail::ExportText, and finish with committed. GPX and KML first
 * collect the track line in a SpillText, because the Start pin, waypoints and End pin come before
 * it in the file. KMZ exports write doc.kml in a working folder while collecting pictures, then
 * zip both with zipKmz. Waypoint exports hand a writer to detail::exportWaypointFile; file names
 * come from filePathForName.
 */
#include "Velmora/interchange/ExportTrack.hpp"

#include "Platform/Value.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/FileName.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Platform/TimeZone.hpp"
#include "Platform/WorkingFolder.hpp"
#include "Velmora/formats/ZipArchiveWriter.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/FindCoordinates.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "Velmora/interchange/detail/ExportText.hpp"
#include "Velmora/interchange/detail/WaypointFile.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Picture.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/records/TrackObject.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

namespace velmora {

namespace {

// Letters (with their combining marks), decimal digits and white space, as the platform's
// character sets count them.
bool keptInFileName(UChar32 c) {
    // Accepts by general category: letters and combining marks, decimal digits only (no other
    // kinds of number) and white space; punctuation, symbols and the rest are rejected.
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
    // A missing date formats the default Date value; fields are zero-padded, so month 3 and day 7
    // give "0307" after the year.
    const auto local = TimeZone::shared()->localDateTime(date.value_or(Date()));
    return fmt::format("{:04}{:02}{:02}", local.year, local.month, local.day);
}

std::string withoutSeparators(std::string name) {
    // A slash would make the name a path into a subfolder, so each one becomes '-'.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '-';
    return name;
}

std::filesystem::path ensureExportDirectory(const Home& home) {
    const auto folder = ExportTrack::exportDirectory(home);
    std::error_code ec;
    // A failure is only logged; the folder path is still returned, and a write into it reports its
    // own error.
    std::filesystem::create_directories(folder, ec);
    if (ec) Log::error("cannot create the export folder {}: {}", folder.string(), ec.message());
    return folder;
}

ExportResult writeArchive(const TrackObject& record, const std::filesystem::path& path) {
    if (auto written = record.writeToFile(path); !written) {
        Log::error("export error {}", written.error().describe());
        return written.error();
    }
    return ExportedFile{path};
}

// What every writer needs of the track: whose points to stream, and the name, date and colour
// shown (an imported track given beside a track lends its own).
struct TrackSource {
    const ManagedObject* owner = nullptr;
    std::optional<std::string> name;
    std::optional<Date> date;
    std::optional<Color> color;
    std::optional<double> distance;
    std::optional<double> time;
    std::vector<std::shared_ptr<TrackPoint>> trackPoints; // by date
};

// With both given, owner, points, distance and time come from track, while name, date and colour
// come from importedTrack. With neither, owner stays null, which each caller turns into "no track
// to export".
TrackSource sourceOf(const Track* track, const ImportedTrack* importedTrack) {
    TrackSource source;
    if (track) {
        source.owner = track;
        source.name = track->name();
        source.date = track->date();
        source.color = track->color();
        source.distance = track->distance();
        source.time = track->time();
        source.trackPoints = track->trackPoints();
    }
    if (importedTrack) {
        if (!track) {
            source.owner = importedTrack;
            source.distance = importedTrack->distance();
            source.time = importedTrack->time();
            source.trackPoints = importedTrack->trackPoints();
        }
        source.name = importedTrack->name();
        source.date = importedTrack->date();
        source.color = importedTrack->color();
    }
    // stable_sort keeps points with equal dates in their original order, all undated points
    // included, since they compare as the default Date.
    std::stable_sort(source.trackPoints.begin(), source.trackPoints.end(), [](const auto& a, const auto& b) {
        return a->date().value_or(Date()) < b->date().value_or(Date());
    });
    return source;
}

// A named point of a track or a waypoint of a group, as the writers see it.
struct NamedPoint {
    std::optional<std::string> name;
    std::optional<std::string> notes;
    std::optional<Date> date;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    std::optional<std::string> imageName;
    // Reading the picture is put off until the call: only the KMZ path calls it, so the other
    // formats never load image data.
    std::function<std::optional<Value::Data>()> picture; // the stored picture, read when needed
};

std::vector<NamedPoint> namedPoints(const std::vector<std::shared_ptr<TrackPoint>>& points) {
    std::vector<NamedPoint> out;
    for (const auto& point : points)
        out.push_back({point->name(), point->notes(), point->date(), point->latitude(), point->longitude(),
                       point->altitude(), point->imageName(), [point]() -> std::optional<Value::Data> {
                           auto picture = point->image();
                           return picture ? picture->image() : std::nullopt;
                       }});
    return out;
}

std::vector<NamedPoint> namedPoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints) {
    std::vector<NamedPoint> out;
    for (const auto& point : waypoints)
        out.push_back({point->name(), point->notes(), point->date(), point->latitude(), point->longitude(),
                       point->altitude(), point->imageName(), [point]() -> std::optional<Value::Data> {
                           auto picture = point->image();
                           return picture ? picture->image() : std::nullopt;
                       }});
    return out;
}

// Callers dereference latitude and longitude only after one of these checks.
bool placed(const NamedPoint& point) { return point.latitude && point.longitude; }
bool placed(const CoursePointValues& point) { return point.latitude && point.longitude; }

// Letters, digits and white space only (the track name inside GPX).
std::string lettersDigitsAndSpaces(std::string_view text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    // Unlike removeSpecialCharactersForString, this drops '.' instead of turning it into '_': "Run
    // 1.5" gives "Run 15"; malformed UTF-8 decodes to a negative c and is dropped.
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && keptInFileName(c))
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::string pointName(const NamedPoint& point) {
    const auto clean = ExportTrack::removeSpecialCharactersForString(point.name.value_or(""));
    // A name that cleans to nothing, such as one of punctuation only, gets the localized
    // "Waypoint".
    return clean.empty() ? Localization::localized("Waypoint") : clean;
}

Error exportError(const std::filesystem::path& path, std::string message) {
    return Error(std::move(message), path.string());
}

ExportResult committed(detail::ExportText& text) {
    // The file counts as written only once commit succeeds; a failure is logged and returned.
    if (auto status = text.commit(); !status) {
        Log::error("export error {}", status.error().describe());
        return status.error();
    }
    return ExportedFile{text.path()};
}

// --- GPX pieces

void gpxHeader(detail::ExportText& out, const std::string& fileName, std::optional<Date> date) {
    // The web address goes into both the creator attribute and the link, escaped each time.
    const auto address = ExportTrack::webAddress();
    auto& b = out.buffer();
    out.append("<?xml version=\"1.0\"?>\n<gpx\n version=\"1.1\"\n creator=\"Velmora - ");
    detail::appendEscaped(b, address);
    out.append("\"\n xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
               " xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
               " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
               "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n");
    out.append("  <metadata>\n    <name>");
    // fileName is the output file's name with its extension.
    detail::appendEscaped(b, fileName);
    out.append("</name>\n    <link href=\"");
    detail::appendEscaped(b, address);
    out.append("\">\n      <text>Velmora</text>\n    </link>\n");
    if (date) {
        out.append("    <time>");
        detail::appendDate(b, *date);
        out.append("</time>\n");
    }
    out.append("  </metadata>\n");
}

void gpxPin(detail::ExportText& out, const CoursePointValues& point, std::string_view name) {
    auto& b = out.buffer();
    // Called only with placed points; the name is written unescaped, and callers pass the fixed
    // names "Start" and "End".
    out.format("  <wpt lat=\"{}\" lon=\"{}\">\n", *point.latitude, *point.longitude);
    if (point.altitude) out.format("    <ele>{}</ele>\n", *point.altitude);
    if (point.date) {
        out.append("    <time>");
        detail::appendDate(b, *point.date);
        out.append("</time>\n");
    }
    out.format("    <name>{}</name>\n  </wpt>\n", name);
}

void gpxNamedPoint(detail::ExportText& out, const NamedPoint& point) {
    auto& b = out.buffer();
    out.format("  <wpt lat=\"{}\" lon=\"{}\">\n", *point.latitude, *point.longitude);
    if (point.altitude) out.format("    <ele>{}</ele>\n", *point.altitude);
    if (point.date) {
        out.append("    <time>");
        detail::appendDate(b, *point.date);
        out.append("</time>\n");
    }
    out.append("    <name>");
    detail::appendEscaped(b, pointName(point));
    out.append("</name>\n    <cmt>");
    // Empty or missing notes leave an empty cmt element; otherwise the notes go into CDATA after
    // cdataSafe.
    if (point.notes && !point.notes->empty())
        out.format("\n    <![CDATA[\n    {}]]>\n    ", detail::cdataSafe(*point.notes));
    out.append("</cmt>\n  </wpt>\n");
}

// --- KML pieces

void kmlHeader(detail::ExportText& out) {
    out.append("<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Document>\n");
}

void kmlCoordinates(fmt::memory_buffer& b, std::optional<double> longitude, std::optional<double> latitude,
                    std::optional<double> altitude) {
    // KML puts longitude first: 8.5, 47.3 with altitude 410 give "8.5,47.3,410"; without an
    // altitude only the pair is written.
    fmt::format_to(fmt::appender(b), "{},{}", *longitude, *latitude);
    if (altitude) fmt::format_to(fmt::appender(b), ",{}", *altitude);
}

void kmlPin(detail::ExportText& out, const CoursePointValues& point, std::string_view name) {
    out.format("    <Placemark>\n      <name>{}</name>\n      <Point>\n        <coordinates>", name);
    kmlCoordinates(out.buffer(), point.longitude, point.latitude, point.altitude);
    out.append("</coordinates>\n      </Point>\n    </Placemark>\n");
}

// The description comes before the time stamp: the order the KML schema gives a feature.
void kmlNamedPoint(detail::ExportText& out, const NamedPoint& point, bool kmz, int& imageCounter,
                   ExportTrack::Pictures* pictures, const ImageStore& images) {
    auto& b = out.buffer();
    out.append("    <Placemark>\n      <name>");
    detail::appendEscaped(b, pointName(point));
    out.append("</name>\n      <description><![CDATA[");
    const std::string notes = point.notes.value_or("");
    std::string text = notes;
    // Images are referenced only in a KMZ. A named image is taken from the ImageStore under its
    // own name; otherwise a stored picture gets the next "imageN.jpg", and the counter advances
    // only when a picture is used.
    if (kmz) {
        if (point.imageName && !point.imageName->empty()) {
            text = fmt::format("\n      Image:\n      <img src=\"{}\" width='600'/>\n      {}",
                               *point.imageName, notes);
            // The img tag is written even when pictures is null or the image does not read; only
            // the collected bytes depend on those.
            if (pictures)
                if (auto bytes = images.imageData(*point.imageName))
                    pictures->emplace_back(*point.imageName, std::string(bytes->begin(), bytes->end()));
        } else if (auto picture = point.picture ? point.picture() : std::nullopt) {
            const auto entry = fmt::format("image{}.jpg", imageCounter++);
            text = fmt::format("\n      Image:\n      <img src=\"{}\" width='600'/>\n      {}", entry, notes);
            if (pictures) pictures->emplace_back(entry, std::string(picture->begin(), picture->end()));
        }
    }
    // The whole description, notes included, goes through cdataSafe once.
    out.append(detail::cdataSafe(text));
    out.append("]]></description>\n");
    if (point.date) {
        out.append("      <TimeStamp>\n        <when>");
        detail::appendDate(b, *point.date);
        out.append("</when>\n      </TimeStamp>\n");
    }
    out.append("      <Point>\n        <coordinates>");
    kmlCoordinates(b, point.longitude, point.latitude, point.altitude);
    out.append("</coordinates>\n      </Point>\n    </Placemark>\n");
}

// --- CSV pieces

constexpr std::string_view kCsvTrackHeader =
    "Date(GMT),Date(Local),Time(sec),Latitude,Longitude,Horizontal Accuracy(m),Altitude(m),Vertical "
    "Accuracy(m),Distance(m),Speed(m/s),Average Speed(m/s),Course(deg),True Heading(deg),Magnetic "
    "Heading(deg),Heading Accuracy(deg),Glide Ratio";
// The UTM header has no Heart Rate column; exportCsv appends one only to the decimal header.
constexpr std::string_view kCsvUtmTrackHeader =
    "Date(GMT),Date(Local),Time(sec),UTM Zone (North/South),Easting (m),Northing (m),Horizontal "
    "Accuracy(m),Altitude(m),Vertical Accuracy(m),Distance(m),Speed(m/s),Average Speed(m/s),Course(deg),True "
    "Heading(deg),Magnetic Heading(deg),Heading Accuracy(deg),Glide Ratio";

void csvDates(fmt::memory_buffer& b, const std::optional<Date>& date, detail::LocalOffsets& offsets) {
    if (date) {
        detail::appendDate(b, *date, true);
        b.push_back(',');
        // The second column applies the device's offset at that date, so it is the local time; an
        // undated point leaves both columns empty.
        detail::appendDate(b, *date, true, offsets.secondsFromGMT(*date));
        b.push_back(',');
    } else {
        b.append(std::string_view(",,"));
    }
}

void csvNumbers(fmt::memory_buffer& b, std::initializer_list<std::optional<double>> values) {
    for (const auto& value : values) {
        // Each value brings its own leading comma, so n values add n columns after the field
        // already written.
        b.push_back(',');
        detail::appendNumber(b, value);
    }
}

// Selected-datum coordinates with 6 decimals.
void csvDecimalPosition(fmt::memory_buffer& b, double latitude, double longitude) {
    auto& datums = DatumManager::shared();
    // The reverse of the import's shift: stored coordinates go back to the user's selected datum
    // and are written with 6 decimals, so 47.3 becomes 47.300000.
    const auto shifted = datums.selectedFromDefault({latitude, longitude});
    fmt::format_to(fmt::appender(b), "{:.6f},{:.6f}", shifted.latitude, shifted.longitude);
}

void csvUtmPosition(fmt::memory_buffer& b, double latitude, double longitude) {
    // Zone, easting and northing, in the order of the UTM headers.
    fmt::format_to(fmt::appender(b), "{},{},{}", FindCoordinates::findUTMZoneWithLat(latitude, longitude),
                   FindCoordinates::findUTMEastingWithLat(latitude, longitude),
                   FindCoordinates::findUTMNorthingWithLat(latitude, longitude));
}

// Notes always in double quotes, a quote inside doubled so the field stays whole.
std::string quotedNotes(std::string_view notes) {
    std::string out = "\"";
    for (char c : notes) {
        // Doubling the quote keeps the field whole: the notes 5" peg are written as "5"" peg".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void csvWaypointSection(detail::ExportText& out, const std::vector<NamedPoint>& points, bool utm) {
    // A track without named points gets no section, and the file starts with the track header.
    if (points.empty()) return;
    auto& b = out.buffer();
    out.append(Localization::localized("Waypoints"));
    out.append(utm ? "\nDate,Name,UTM Zone (North/South),Easting (m),Northing (m),Altitude (m),Notes\n"
                   : "\nDate,Name,Latitude,Longitude,Altitude (m),Notes\n");
    int number = 1;
    for (const auto& point : points) {
        // Unplaced points are left out and use up no "Waypoint %d" number.
        if (!placed(point)) continue;
        // The date has the form of the track's Date(GMT) column; an undated point leaves the field
        // empty.
        if (point.date) detail::appendDate(b, *point.date, true);
        b.push_back(',');
        const auto name = point.name.value_or("");
        out.append(detail::csvField(name.empty() ? localizedStringWithFormat("Waypoint %d", number) : name));
        ++number;
        b.push_back(',');
        if (utm)
            csvUtmPosition(b, *point.latitude, *point.longitude);
        else
            csvDecimalPosition(b, *point.latitude, *point.longitude);
        b.push_back(',');
        detail::appendNumber(b, point.altitude);
        out.format(",{}\n", quotedNotes(point.notes.value_or("")));
    }
    // A blank line and the localized "Track" title separate the section from the track header that
    // follows.
    out.append("\n");
    out.append(Localization::localized("Track"));
    out.append("\n");
}

void csvTrackLine(fmt::memory_buffer& b, const CoursePointValues& point, detail::LocalOffsets& offsets,
                  bool utm, bool heartRate) {
    csvDates(b, point.date, offsets);
    // Elapsed time comes between the dates and the position, as Time(sec) does in the header.
    detail::appendNumber(b, point.timeElapsed);
    b.push_back(',');
    if (utm)
        csvUtmPosition(b, *point.latitude, *point.longitude);
    else
        csvDecimalPosition(b, *point.latitude, *point.longitude);
    csvNumbers(b, {point.horizontalAccuracy, point.altitude, point.verticalAccuracy, point.distance,
                   point.speed, point.averageSpeed, point.course, point.trueHeading, point.magneticHeading,
                   point.headingAccuracy, point.glideRatio});
    // heartRate adds one last column; callers must pass it to match whether their header has Heart
    // Rate.
    if (heartRate) csvNumbers(b, {point.heartRate});
    b.push_back('\n');
}

bool exportSetting(const char* key) { return UserDefaults::checkDefaults(key); }

ExportResult exportCsv(ManagedObjectContext& context, const Track* track, const ImportedTrack* importedTrack,
                       const ExportDestination& destination, bool utm) {
    const auto source = sourceOf(track, importedTrack);
    if (!source.owner) return Error("no track to export");
    const auto path = destination.fileFor(source.name.value_or(""), source.date, "csv");
    detail::ExportText out(path);
    // The named points are written before any course point is streamed, so the waypoint section
    // heads the file.
    csvWaypointSection(out, namedPoints(source.trackPoints), utm);
    out.append(utm ? kCsvUtmTrackHeader : kCsvTrackHeader);
    // The heart-rate flag passed below is !utm, which matches this choice of header.
    out.append(utm ? "\n" : ",Heart Rate (bpm)\n");
    detail::LocalOffsets offsets;
    auto streamed = context.forEachCoursePoint(*source.owner, [&](const CoursePointValues& point) {
        // Course points without both coordinates are skipped, never written with empty positions.
        if (!placed(point)) return true;
        csvTrackLine(out.buffer(), point, offsets, utm, !utm);
        // flushIfLarge keeps the buffer bounded while a long track streams.
        out.flushIfLarge();
        return true;
    });
    // commit is not reached when streaming fails.
    if (!streamed) return exportError(path, "cannot read the track: " + streamed.error().describe());
    return committed(out);
}

std::optional<Date> groupDate(const WaypointGroup* group) { return group ? group->date() : std::nullopt; }

ExportResult writeKmlWaypoints(const std::vector<NamedPoint>& points, const std::filesystem::path& path,
                               bool kmz, ExportTrack::Pictures* pictures, const Home& home) {
    const ImageStore images(home);
    detail::ExportText out(path);
    kmlHeader(out);
    // The image counter starts at 1, so the first stored picture is image1.jpg.
    int counter = 1;
    for (const auto& point : points)
        kmlNamedPoint(out, point, kmz, counter, pictures, images);
    out.append("  </Document>\n</kml>");
    return committed(out);
}

// Where a KMZ is put together: a working folder of its own beside those of KMZ imports.
Result<WorkingFolder> kmzWorkingFolder(const Home& home) {
    return WorkingFolder::create(ImportFile::getKmzUrl(home));
}

ExportResult zipKmz(const std::filesystem::path& docKml, const ExportTrack::Pictures& pictures,
                    const std::filesystem::path& target) {
    ZipArchiveWriter zip(target);
    // The document goes in as doc.kml, then each collected picture under its entry name.
    zip.addFile("doc.kml", docKml);
    for (const auto& [name, bytes] : pictures)
        zip.addBytes(name, bytes);
    auto status = zip.close();
    std::error_code ec;
    // The working doc.kml is removed whether or not the zip closed, and a removal error is
    // ignored.
    std::filesystem::remove(docKml, ec);
    if (!status) {
        Log::error("export error {}", status.error().describe());
        return status.error();
    }
    return ExportedFile{target};
}

} // namespace

std::filesystem::path ExportTrack::exportDirectory(const Home& home) {
    return home.documents() / std::string(kExportFolderName);
}

void ExportTrack::deleteExportDirectory(const Home& home) {
    std::error_code ec;
    // Errors are only logged as a warning, and remove_all does not count a missing folder as an
    // error.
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
        // '.' becomes '_', so the name cannot carry its own extension: "Hike: Day.2" gives "Hike
        // Day_2"; malformed UTF-8 (negative c) is dropped.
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
    // Works byte by byte: UTF-8 multibyte sequences never contain these ASCII bytes, so they pass
    // through unchanged.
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
    // A name with no kept characters falls back to "TrackExport" followed by the yyyyMMdd day.
    const std::string stem = clean.empty() ? "TrackExport" + dayText(date) : clean;
    std::error_code ec;
    // A long name is shortened to fit the file system, never refused: the extension and the
    // counter stay whole and the name is cut between characters.
    std::string candidate = withoutSeparators(FileName::fitting(stem, fmt::format(".{}", fileType)));
    // Existing files are never reused: if "Run.gpx" is taken, "Run_1.gpx" is tried, then
    // "Run_2.gpx"; an error while checking counts as not existing and ends the search.
    for (int counter = 1; std::filesystem::exists(folder / candidate, ec); ++counter)
        candidate = withoutSeparators(FileName::fitting(stem, fmt::format("_{}.{}", counter, fileType)));
    return folder / candidate;
}

ExportResult ExportTrack::exportBinWithTrack(ManagedObjectContext& context, const Track* track,
                                             const ImportedTrack* importedTrack,
                                             const ExportDestination& destination) {
    if (!track && !importedTrack) return Error("no track to export");
    const ImageStore images(destination.home);
    // The loader holds images by reference and is used only during the write below, while images
    // is alive.
    const TrackObject::ImageLoader loader = [&images](const std::string& name) {
        return images.imageData(name);
    };
    // When an imported track is given, it names and dates the file and picks the archive writer.
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto path = destination.fileFor(name.value_or(""), date, "bin");
    // Streamed from the store into the file: a track of a million points is never held whole.
    auto written = importedTrack
                       ? TrackObject::writeImportedTrackArchive(context, *importedTrack, path, loader)
                       : TrackObject::writeTrackArchive(context, *track, path, loader);
    if (!written) {
        Log::error("export error {}", written.error().describe());
        return written.error();
    }
    return ExportedFile{path};
}

ExportResult ExportTrack::exportBinWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                             const WaypointGroup* group,
                                             const ExportDestination& destination) {
    const ImageStore images(destination.home);
    TrackObject record;
    // Without a group the record has no name or date, so the file name falls back to TrackExport
    // plus the day.
    if (group) {
        record.name = group->name();
        record.date = group->date();
    }
    std::vector<CoordinateObject> members;
    members.reserve(waypoints.size());
    for (const auto& waypoint : waypoints) {
        auto member = CoordinateObject::fromWaypoint(*waypoint);
        // An image named in the ImageStore comes first; the stored picture is used only when that
        // gives nothing.
        if (member.imageName && !member.imageName->empty())
            member.image = images.imageData(*member.imageName);
        if (!member.image)
            if (auto picture = waypoint->image()) member.image = picture->image();
        members.push_back(std::move(member));
    }
    record.waypoints = std::move(members);

    auto written = writeArchive(record, destination.fileFor(record.name.value_or(""), record.date, "bin"));
    // The count is of every waypoint passed in.
    if (written) written->count = static_cast<std::int64_t>(waypoints.size());
    return written;
}

} // namespace velmora

namespace velmora {

std::string ExportTrack::webAddress() {
    auto address = UserDefaults::checkStringDefaults(kWebAddressKey);
    // An unset or empty setting gives the built-in default.
    return address && !address->empty() ? *address : std::string(kDefaultWebAddress);
}

ExportResult ExportTrack::exportGpxWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                    const ImportedTrack* importedTrack,
                                                    const ExportDestination& destination) {
    const auto source = sourceOf(track, importedTrack);
    if (!source.owner) return Error("no track to export");
    const auto path = destination.fileFor(source.name.value_or(""), source.date, "gpx");
    detail::ExportText out(path);
    gpxHeader(out, path.filename().string(), source.date);

    // The track line goes aside first: the End pin before it is the track's last point.
    detail::SpillText line;
    std::optional<CoursePointValues> first, last;
    auto streamed = context.forEachCoursePoint(*source.owner, [&](const CoursePointValues& point) {
        if (!placed(point)) return true;
        if (!first) first = point;
        last = point;
        auto& b = line.buffer();
        fmt::format_to(fmt::appender(b), "      <trkpt lat=\"{}\" lon=\"{}\">\n", *point.latitude,
                       *point.longitude);
        if (point.altitude) fmt::format_to(fmt::appender(b), "      <ele>{}</ele>\n", *point.altitude);
        if (point.date) {
            b.append(std::string_view("      <time>"));
            detail::appendDate(b, *point.date);
            b.append(std::string_view("</time>\n"));
        }
        b.append(std::string_view("      </trkpt>\n"));
        line.flushIfLarge();
        return true;
    });
    if (!streamed) return exportError(path, "cannot read the track: " + streamed.error().describe());

    // Pins are on unless the disabling setting is set; Start and End are the first and last placed
    // points in streaming order.
    const bool pins = !exportSetting(SettingsKey::disableExportStartStopPins);
    if (pins && first) gpxPin(out, *first, "Start");
    // The file order is Start pin, the track's named points, End pin, then the trk that holds the
    // staged line.
    if (exportSetting(SettingsKey::exportWaypointsWithTrack))
        for (const auto& point : namedPoints(source.trackPoints))
            if (placed(point)) gpxNamedPoint(out, point);
    if (pins && last) gpxPin(out, *last, "End");
    out.append("  <trk>\n    <name>");
    // The track name keeps only letters, digits and white space, and is then escaped.
    detail::appendEscaped(out.buffer(), lettersDigitsAndSpaces(source.name.value_or("")));
    out.append("</name>\n    <trkseg>\n");
    // The staged line is copied in after the header and pins; a copy error returns before commit.
    if (auto copied = line.copyTo(out); !copied) return copied.error();
    out.append("    </trkseg>\n  </trk>\n</gpx>");
    return committed(out);
}

std::string ExportTrack::hexStringFromColor(std::optional<Color> color) {
    // An unset colour is opaque blue; channels are clamped to 0..1 and scaled, so 0.5 gives
    // round(127.5) = 128, written 80.
    const Color c = color.value_or(Color{0.0, 0.0, 1.0, 1.0});
    const auto channel = [](double value) {
        return static_cast<unsigned long>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    };
    // KML colours are aabbggrr, so opaque blue gives "FFFF0000".
    return fmt::format("{:02X}{:02X}{:02X}{:02X}", channel(c.alpha), channel(c.blue), channel(c.green),
                       channel(c.red));
}

ExportResult ExportTrack::exportKmlWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                    const ImportedTrack* importedTrack, bool kmzFile,
                                                    const ExportDestination& destination,
                                                    Pictures* pictures) {
    const auto source = sourceOf(track, importedTrack);
    if (!source.owner) return Error("no track to export");
    // A KMZ's document goes where its writer puts it together (a path of the caller's, else
    // "doc.kml" in the export folder).
    const auto path = kmzFile ? destination.path.value_or(ensureExportDirectory(destination.home) / "doc.kml")
                              : destination.fileFor(source.name.value_or(""), source.date, "kml");
    detail::ExportText out(path);
    kmlHeader(out);

    detail::SpillText line;
    std::optional<CoursePointValues> first, last;
    auto streamed = context.forEachCoursePoint(*source.owner, [&](const CoursePointValues& point) {
        if (!placed(point)) return true;
        if (!first) first = point;
        last = point;
        auto& b = line.buffer();
        b.append(std::string_view("                       "));
        kmlCoordinates(b, point.longitude, point.latitude, point.altitude);
        b.append(std::string_view(" \n"));
        line.flushIfLarge();
        return true;
    });
    if (!streamed) return exportError(path, "cannot read the track: " + streamed.error().describe());

    const bool pins = !exportSetting(SettingsKey::disableExportStartStopPins);
    if (pins && first) kmlPin(out, *first, "Start");
    if (exportSetting(SettingsKey::exportWaypointsWithTrack)) {
        const ImageStore images(destination.home);
        int counter = 1;
        for (const auto& point : namedPoints(source.trackPoints))
            if (placed(point)) kmlNamedPoint(out, point, kmzFile, counter, pictures, images);
    }
    if (pins && last) kmlPin(out, *last, "End");
    out.append("    <Placemark>\n      <name>");
    // Unlike GPX, the line's name is only escaped, not reduced to letters and digits.
    detail::appendEscaped(out.buffer(), source.name.value_or(""));
    out.format("</name>\n      <Style>\n        <LineStyle>\n          <color>{}</color>\n"
               "          <width>4</width>\n        </LineStyle>\n      </Style>\n      <LineString>\n"
               "        <altitudeMode>clampToGround</altitudeMode>\n        <coordinates>\n",
               hexStringFromColor(source.color));
    if (auto copied = line.copyTo(out); !copied) return copied.error();
    out.append("        </coordinates>\n      </LineString>\n    </Placemark>\n  </Document>\n</kml>");
    return committed(out);
}

ExportResult ExportTrack::exportKmzWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                    const ImportedTrack* importedTrack,
                                                    const ExportDestination& destination) {
    // Put together in a folder of its own: two exports at once never share a "doc.kml".
    auto work = kmzWorkingFolder(destination.home);
    if (!work) return work.error();
    Pictures pictures;
    // doc.kml is written into the working folder, and the pictures are collected beside it.
    auto docKml =
        exportKmlWithCoursePoints(context, track, importedTrack, true,
                                  ExportDestination(destination.home, work->path() / "doc.kml"), &pictures);
    if (!docKml) return docKml.error();
    // sourceOf runs again only to name the final file; the zip goes to the caller's destination.
    const auto source = sourceOf(track, importedTrack);
    const auto target = destination.fileFor(source.name.value_or(""), source.date, "kmz");
    return zipKmz(docKml->file, pictures, target);
}

ExportResult ExportTrack::exportCsvWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                    const ImportedTrack* importedTrack,
                                                    const ExportDestination& destination) {
    return exportCsv(context, track, importedTrack, destination, false);
}

ExportResult ExportTrack::exportCsvToUTMWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                         const ImportedTrack* importedTrack,
                                                         const ExportDestination& destination) {
    return exportCsv(context, track, importedTrack, destination, true);
}

namespace {

// Dates of the XML export: whole seconds in the time form; a date with a fraction keeps its
// milliseconds so that the export stays lossless.
void xmlDate(fmt::memory_buffer& b, Date date) {
    const double t = date.timeIntervalSince1970();
    // 100.0 seconds takes the plain whole-second form; 100.25 takes ISO 8601 with milliseconds.
    if (t == std::floor(t))
        detail::appendDate(b, date);
    else
        b.append(DateFormat::iso8601(date, true));
}

void xmlField(fmt::memory_buffer& b, std::string_view indent, std::string_view name,
              std::optional<double> value) {
    // An empty value writes no element at all.
    if (value) fmt::format_to(fmt::appender(b), "{}<{}>{}</{}>\n", indent, name, *value, name);
}

} // namespace

ExportResult ExportTrack::exportXmlWithTrack(ManagedObjectContext& context, const Track* track,
                                             const ImportedTrack* importedTrack,
                                             const ExportDestination& destination) {
    const auto source = sourceOf(track, importedTrack);
    if (!source.owner) return Error("no track to export");
    const auto path = destination.fileFor(source.name.value_or(""), source.date, "xml");
    detail::ExportText out(path);
    auto& b = out.buffer();
    out.append("<?xml version=\"1.0\" standalone=\"yes\"?>\n<xml\n"
               " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n xsi:schemaLocation=\"\"\n"
               " xmlns=\"\">\n  <Document>\n    <name>Velmora XML Export</name>\n    <Track>\n");
    out.append("      <name>");
    detail::appendEscaped(b, source.name.value_or(""));
    out.append("</name>\n");
    if (source.date) {
        out.append("      <date>");
        xmlDate(b, *source.date);
        out.append("</date>\n");
    }
    xmlField(b, "      ", "time", source.time);
    xmlField(b, "      ", "distance", source.distance);

    // Every course point becomes an element, unplaced ones included, which simply have no
    // coordinate.
    auto points = context.forEachCoursePoint(*source.owner, [&](const CoursePointValues& point) {
        out.append("      <coursepoint>\n");
        if (point.date) {
            out.append("        <date>");
            xmlDate(b, *point.date);
            out.append("</date>\n");
        }
        if (placed(point))
            out.format("        <coordinate>{},{}</coordinate>\n", *point.latitude, *point.longitude);
        constexpr std::string_view in = "        ";
        xmlField(b, in, "speed", point.speed);
        xmlField(b, in, "altitude", point.altitude);
        xmlField(b, in, "averageSpeed", point.averageSpeed);
        xmlField(b, in, "horizontalAccuracy", point.horizontalAccuracy);
        xmlField(b, in, "verticalAccuracy", point.verticalAccuracy);
        xmlField(b, in, "course", point.course);
        xmlField(b, in, "trueHeading", point.trueHeading);
        xmlField(b, in, "magneticHeading", point.magneticHeading);
        xmlField(b, in, "headingAccuracy", point.headingAccuracy);
        xmlField(b, in, "distance", point.distance);
        xmlField(b, in, "glideRatio", point.glideRatio);
        xmlField(b, in, "timeElapsed", point.timeElapsed);
        xmlField(b, in, "heartRate", point.heartRate);
        out.append("      </coursepoint>\n");
        out.flushIfLarge();
        return true;
    });
    if (!points) return exportError(path, "cannot read the track: " + points.error().describe());
    // Speed-altitude samples follow all the course points, as a second stream over the same owner.
    auto samples =
        context.forEachSpeedAltitudePoint(*source.owner, [&](const SpeedAltitudePointValues& sample) {
            out.append("      <sapoint>\n");
            if (sample.date) {
                out.append("        <date>");
                xmlDate(b, *sample.date);
                out.append("</date>\n");
            }
            xmlField(b, "        ", "speed", sample.speed);
            xmlField(b, "        ", "altitude", sample.altitude);
            out.append("      </sapoint>\n");
            out.flushIfLarge();
            return true;
        });
    if (!samples) return exportError(path, "cannot read the track: " + samples.error().describe());
    // The named points come last, unfiltered, each with its stored position number when it has
    // one.
    for (const auto& point : source.trackPoints) {
        out.append("      <waypoint>\n        <name>");
        detail::appendEscaped(b, point->name().value_or(""));
        out.append("</name>\n");
        if (point->date()) {
            out.append("        <date>");
            xmlDate(b, *point->date());
            out.append("</date>\n");
        }
        if (point->latitude() && point->longitude())
            out.format("        <coordinate>{},{}</coordinate>\n", *point->latitude(), *point->longitude());
        xmlField(b, "        ", "altitude", point->altitude());
        if (point->position()) out.format("        <position>{}</position>\n", *point->position());
        // Notes are written whenever they are present, even when empty.
        if (point->notes()) {
            out.append("        <notes>");
            detail::appendEscaped(b, *point->notes());
            out.append("</notes>\n");
        }
        out.append("      </waypoint>\n");
    }
    out.append("    </Track>\n  </Document>\n</xml>");
    return committed(out);
}

ExportResult ExportTrack::exportCurrentLocationToCsvWithCoursePoint(const CoursePointValues& point,
                                                                    const SpeedAltitudePointValues* sample,
                                                                    const ExportDestination& destination) {
    const auto path =
        destination.path.value_or(ensureExportDirectory(destination.home) / "currentLocation.csv");
    detail::ExportText out(path);
    out.append(kCsvTrackHeader);
    out.append("\n");
    CoursePointValues values = point;
    if (sample) {
        // The sample replaces only the speed and altitude it has; the other values stay those of
        // the course point.
        if (sample->speed) values.speed = sample->speed;
        if (sample->altitude) values.altitude = sample->altitude;
    }
    // An unplaced point still gives a file, holding only the header.
    if (placed(values)) {
        detail::LocalOffsets offsets;
        // No heart-rate column, to match kCsvTrackHeader without the Heart Rate that exportCsv
        // adds.
        csvTrackLine(out.buffer(), values, offsets, false, false);
    }
    return committed(out);
}

ExportResult ExportTrack::exportGpxWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                             const ExportDestination& destination) {
    return detail::exportWaypointFile(waypoints, group, "gpx", destination,
                                      [&](const Waypoints& placed, const std::filesystem::path& path) {
                                          detail::ExportText out(path);
                                          // The document's metadata time is the group's date;
                                          // without a group there is none.
                                          gpxHeader(out, path.filename().string(), groupDate(group));
                                          for (const auto& point : namedPoints(placed))
                                              gpxNamedPoint(out, point);
                                          out.append("</gpx>");
                                          return committed(out);
                                      });
}

ExportResult ExportTrack::exportKmlWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                             const ExportDestination& destination) {
    return detail::exportWaypointFile(waypoints, group, "kml", destination,
                                      [&](const Waypoints& placed, const std::filesystem::path& path) {
                                          // Plain KML: no pictures are collected and no image
                                          // references are written.
                                          return writeKmlWaypoints(namedPoints(placed), path, false, nullptr,
                                                                   destination.home);
                                      });
}

ExportResult ExportTrack::exportKmzWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                             const ExportDestination& destination) {
    return detail::exportWaypointFile(
        waypoints, group, "kmz", destination,
        [&](const Waypoints& placed, const std::filesystem::path& path) -> ExportResult {
            auto work = kmzWorkingFolder(destination.home);
            if (!work) return work.error();
            Pictures pictures;
            // As for a track KMZ, doc.kml is built in a fresh working folder and zipped to the
            // path exportWaypointFile chose.
            auto docKml = writeKmlWaypoints(namedPoints(placed), work->path() / "doc.kml", true, &pictures,
                                            destination.home);
            if (!docKml) return docKml;
            return zipKmz(docKml->file, pictures, path);
        });
}

namespace {

ExportResult writeCsvWaypoints(const ExportTrack::Waypoints& placed, const std::filesystem::path& path,
                               bool utm) {
    detail::ExportText out(path);
    auto& b = out.buffer();
    out.append(utm ? "Date,Name,UTM Zone (North/South),Easting (m),Northing (m),Altitude (m),Notes\n"
                   : "Date,Name,Latitude,Longitude,Altitude (m),Notes\n");
    detail::LocalOffsets offsets;
    auto& datums = DatumManager::shared();
    for (const auto& point : namedPoints(placed)) {
        // The local date is what the waypoint CSV reader takes the column to be.
        if (point.date) detail::appendDate(b, *point.date, true, offsets.secondsFromGMT(*point.date));
        b.push_back(',');
        // An empty name stays empty; no "Waypoint %d" is filled in.
        out.append(detail::csvField(point.name.value_or("")));
        b.push_back(',');
        if (utm) {
            csvUtmPosition(b, *point.latitude, *point.longitude);
        } else {
            const auto shifted = datums.selectedFromDefault({*point.latitude, *point.longitude});
            // Selected-datum coordinates in default formatting, not the fixed 6 decimals of
            // csvDecimalPosition.
            out.format("{},{}", shifted.latitude, shifted.longitude);
        }
        b.push_back(',');
        detail::appendNumber(b, point.altitude);
        out.format(",{}\n", quotedNotes(point.notes.value_or("")));
    }
    return committed(out);
}

} // namespace

ExportResult ExportTrack::exportCsvWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                             const ExportDestination& destination) {
    return detail::exportWaypointFile(waypoints, group, "csv", destination,
                                      [](const Waypoints& placed, const std::filesystem::path& path) {
                                          return writeCsvWaypoints(placed, path, false);
                                      });
}

ExportResult ExportTrack::exportCsvUtmWaypoints(const Waypoints& waypoints, const WaypointGroup* group,
                                                const ExportDestination& destination) {
    // Same "csv" extension as the decimal export; only the columns differ.
    return detail::exportWaypointFile(waypoints, group, "csv", destination,
                                      [](const Waypoints& placed, const std::filesystem::path& path) {
                                          return writeCsvWaypoints(placed, path, true);
                                      });
}

} // namespace velmora
