/*
 * Builds the table of interchange formats once and answers every lookup by scanning it in table
 * order: by extension for reading, by exact name for export, and as lists of extensions and format
 * names. Readers that finish before returning are wrapped so that, after reading, the file goes to
 * ImportFile::removeFileAtUrl and `request.finished` runs. The writers of ExportTrack, TrackPage
 * and TrackPicture take pointers, so they are adapted to the reference-taking signatures
 * FileFormat holds. When two entries share an extension, the first one with a reader wins.
 */
#include "Velmora/interchange/FormatRegistry.hpp"

#include "Velmora/interchange/BinaryTrackImport.hpp"
#include "Velmora/interchange/CsvWaypointImport.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/ImportEnding.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "Velmora/interchange/ImportGPX.hpp"
#include "Velmora/interchange/ImportKML.hpp"
#include "Velmora/interchange/NmeaTrackImport.hpp"
#include "Velmora/interchange/TrackPage.hpp"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// A reader that is done with its file when it returns: the file leaves the zip's working folder
// (when it came from there) and the request is finished.
template <void (*Read)(const ImportRequest&, const std::shared_ptr<ManagedObjectContext>&)>
void readsAtOnce(const ImportRequest& request, const ImportSession& session) {
    // The reader runs to its end before the file is handed to removeFileAtUrl, and `finished`
    // comes last and only when it is set.
    Read(request, session.mainMOC);
    ImportFile::removeFileAtUrl(request.url, request.home);
    if (request.finished) request.finished();
}

// The stem names the import ("ride" for ".../ride.gpx"), and ImportEnding::end concludes what
// ImportGPX parsed into the request's target in `moc`.
void readGpx(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc) {
    const auto name = request.url.stem().string();
    ImportEnding::end(request, ImportGPX::importGpxFile(request.url, name, request.targetIn(moc)), name,
                      *moc);
}

void readKml(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc) {
    const auto name = request.url.stem().string();
    ImportEnding::end(request, ImportKML::importKmlFile(request.url, name, request.targetIn(moc)), name,
                      *moc);
}

// Read on a background context; finished once its completion has run on the main loop.
void readWatchBinary(const ImportRequest& request, const ImportSession& session) {
    // The copy carries a new completion that captures the original request, so the caller's
    // completion runs first and `finished` follows it, rather than following the return of
    // importWatchBinaryUrl.
    ImportRequest watch = request;
    watch.completion = [request](const ImportOutcome& outcome) {
        if (request.completion) request.completion(outcome);
        if (request.finished) request.finished();
    };
    BinaryTrackImport::importWatchBinaryUrl(watch, session.mainMOC, session.newBackgroundContext,
                                            session.mainLoop);
}

// The writers of ExportTrack and TrackPage as the table holds them: a stored track (no imported
// track beside it), or the waypoints of a group.
using TrackExport = ExportResult (*)(ManagedObjectContext&, const Track*, const ImportedTrack*,
                                     const ExportDestination&);
// Each instantiation is a distinct plain function, so it converts to FileFormat::TrackWriter; the
// null imported track means the stored track alone supplies the name, date and colour.
template <TrackExport Write>
ExportResult writesTrack(ManagedObjectContext& context, const Track& track,
                         const ExportDestination& destination) {
    return Write(context, &track, nullptr, destination);
}
using WaypointExport = ExportResult (*)(const FileFormat::Waypoints&, const WaypointGroup*,
                                        const ExportDestination&);
// Same adaptation for waypoint writers: the group reference becomes the pointer ExportTrack and
// TrackPage take.
template <WaypointExport Write>
ExportResult writesWaypoints(const FileFormat::Waypoints& waypoints, const WaypointGroup& group,
                             const ExportDestination& destination) {
    return Write(waypoints, &group, destination);
}

// "Ride.GPX" gives "gpx"; a path with no extension gives "", which no entry lists. The cast to
// unsigned char keeps std::tolower defined for bytes above 127.
std::string lowerExtension(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// {"gpx", "kml"} gives "gpx, kml"; an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

} // namespace

const std::vector<FileFormat>& FormatRegistry::formats() {
    // A function-local static, so the table is built on the first call only and the references and
    // pointers handed out stay valid for the rest of the program.
    static const std::vector<FileFormat> formats = [] {
        std::vector<FileFormat> table;
        // Twelve entries are added, within the reserved sixteen; adding more than sixteen would
        // let emplace_back reallocate and leave the earlier pointers dangling.
        table.reserve(16); // each entry is filled in through its pointer before the next is added
        auto add = [&table](std::string name, std::string description, std::vector<std::string> extensions) {
            FileFormat format;
            format.name = std::move(name);
            format.description = std::move(description);
            format.extensions = std::move(extensions);
            return &table.emplace_back(std::move(format));
        };
        using Destination = ExportDestination;
        auto* csv = add("csv", "comma-separated waypoints or a track", {"csv"});
        csv->reader = readsAtOnce<CsvWaypointImport::importCsvUrl>;
        csv->trackWriter = writesTrack<ExportTrack::exportCsvWithCoursePoints>;
        csv->waypointWriter = writesWaypoints<ExportTrack::exportCsvWaypoints>;
        auto* gpx = add("gpx", "GPX 1.1", {"gpx"});
        gpx->reader = readsAtOnce<readGpx>;
        gpx->completesAltitudes = true;
        gpx->trackWriter = writesTrack<ExportTrack::exportGpxWithCoursePoints>;
        gpx->waypointWriter = writesWaypoints<ExportTrack::exportGpxWaypoints>;
        auto* kml = add("kml", "KML 2.2", {"kml"});
        kml->reader = readsAtOnce<readKml>;
        kml->completesAltitudes = true;
        // KML needs the extra `kmzFile` flag, so a lambda without captures (convertible to the
        // function pointer) passes false for plain KML.
        kml->trackWriter = [](ManagedObjectContext& c, const Track& t, const Destination& d) {
            return ExportTrack::exportKmlWithCoursePoints(c, &t, nullptr, false, d);
        };
        kml->waypointWriter = writesWaypoints<ExportTrack::exportKmlWaypoints>;
        auto* kmz = add("kmz", "KML with its pictures in a zip archive", {"kmz"});
        // The kmz and zip readers take the session directly and are not wrapped in readsAtOnce, so
        // this table neither removes their file nor calls `finished` for them.
        kmz->reader = ImportFile::importKmzUrl;
        kmz->completesAltitudes = true;
        kmz->trackWriter = writesTrack<ExportTrack::exportKmzWithCoursePoints>;
        kmz->waypointWriter = writesWaypoints<ExportTrack::exportKmzWaypoints>;
        auto* bin = add("bin", "the track archive", {"bin"});
        bin->reader = readsAtOnce<BinaryTrackImport::importBinUrl>;
        bin->trackWriter = writesTrack<ExportTrack::exportBinWithTrack>;
        bin->waypointWriter = writesWaypoints<ExportTrack::exportBinWaypoints>;
        auto* zip = add("zip", "a zip archive of files of the other types", {"zip"});
        zip->reader = ImportFile::importZipUrl;
        auto* watch = add("watchbinary", "a track archive sent by the watch", {"watchbinary"});
        watch->reader = readWatchBinary;
        // Both extensions lead to the one NMEA reader.
        auto* nmea = add("nmea", "an NMEA 0183 log", {"log", "nmea"});
        nmea->reader = readsAtOnce<NmeaTrackImport::importNmeaUrl>;
        nmea->completesAltitudes = true;
        auto* xml = add("xml", "the lossless XML export", {"xml"});
        xml->reader = readsAtOnce<ImportFile::importXmlUrl>;
        xml->offeredToPicker = false;
        xml->trackWriter = writesTrack<ExportTrack::exportXmlWithTrack>;
        // An empty extension list and no reader make a write-only format that readerForUrl never
        // picks.
        auto* utm = add("csv-utm", "comma-separated, positions in UTM", {});
        utm->trackWriter = writesTrack<ExportTrack::exportCsvToUTMWithCoursePoints>;
        utm->waypointWriter = writesWaypoints<ExportTrack::exportCsvUtmWaypoints>;
        auto* html = add("html", "one web page with statistics and drawings", {});
        html->trackWriter = writesTrack<TrackPage::exportHTMLWithCoursePoints>;
        html->waypointWriter = writesWaypoints<TrackPage::exportHtmlWaypoints>;
        auto* png = add("png", "a picture of the track over the stored map", {});
        png->trackWriter = writesTrack<TrackPicture::exportPngWithCoursePoints>;
        return table;
    }();
    return formats;
}

// Formats without a reader are skipped even when they list the extension. The refusal names every
// read extension, e.g. "(csv, gpx, kml, kmz, bin, zip, watchbinary, log, nmea, xml)".
Result<const FileFormat*> FormatRegistry::readerForUrl(const std::filesystem::path& url) {
    const auto extension = lowerExtension(url);
    for (const auto& format : formats())
        if (format.reader && std::find(format.extensions.begin(), format.extensions.end(), extension) !=
                                 format.extensions.end())
            return &format;
    return Error("files of this type are not read (" + joined(readableExtensions()) + ")", url.string());
}

// Case-sensitive, unlike readerForUrl: "GPX" finds nothing and gives null.
const FileFormat* FormatRegistry::named(std::string_view name) {
    for (const auto& format : formats())
        if (format.name == name) return &format;
    return nullptr;
}

// Rebuilt from the table on each call.
std::vector<std::string> FormatRegistry::readableExtensions() {
    std::vector<std::string> extensions;
    for (const auto& format : formats())
        if (format.reader)
            extensions.insert(extensions.end(), format.extensions.begin(), format.extensions.end());
    return extensions;
}

// Cached once like the table itself; it holds the readable extensions without "xml".
const std::vector<std::string>& FormatRegistry::fileTypes() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> offered;
        for (const auto& format : formats())
            if (format.reader && format.offeredToPicker)
                offered.insert(offered.end(), format.extensions.begin(), format.extensions.end());
        return offered;
    }();
    return types;
}

// In table order: csv, gpx, kml, kmz, bin, xml, csv-utm, html, png.
std::vector<std::string> FormatRegistry::trackFormatNames() {
    std::vector<std::string> names;
    for (const auto& format : formats())
        if (format.trackWriter) names.push_back(format.name);
    return names;
}

// In table order: csv, gpx, kml, kmz, bin, csv-utm, html.
std::vector<std::string> FormatRegistry::waypointFormatNames() {
    std::vector<std::string> names;
    for (const auto& format : formats())
        if (format.waypointWriter) names.push_back(format.name);
    return names;
}

} // namespace velmora
