#include "Velmora/interchange/ImportFile.hpp"

#include "Platform/Clock.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/interchange/CsvWaypointImport.hpp"
#include "Velmora/interchange/ElevationService.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportGPX.hpp"
#include "Velmora/interchange/ImportKML.hpp"
#include "Velmora/interchange/NmeaTrackImport.hpp"
#include "Velmora/interchange/XmlExportImport.hpp"
#include "Velmora/interchange/ZipArchiveReader.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

namespace velmora {

namespace {
const std::vector<std::pair<std::string, ImportFile::FileType>>& extensionTable() {
    using T = ImportFile::FileType;
    static const std::vector<std::pair<std::string, T>> table = {
        {"csv", T::Csv},
        {"gpx", T::Gpx},
        {"kml", T::Kml},
        {"kmz", T::Kmz},
        {"bin", T::Bin},
        {"zip", T::Zip},
        {"watchbinary", T::WatchBinary},
        {"log", T::Log},
        {"nmea", T::Nmea},
        {"xml", T::Xml},
    };
    return table;
}

ImportTarget targetFor(const ImportFile::Request& request, const std::shared_ptr<ManagedObjectContext>& moc) {
    ImportTarget target;
    target.context = moc;
    target.waypointGroup = request.waypointGroup;
    target.trackFolder = request.trackFolder;
    target.cloud = request.cloud;
    target.home = request.home;
    target.progress = request.progress;
    return target;
}

// Ends one reader's import: the dialog when asked for, the altitude completion of the tracks a
// document reader made (given the context it stored them in), then the completion, which hears
// when the altitudes could not be completed. The result names the import by `name`, the base name
// its folder and group carry, as every reader's does; a file that could not be read is named as
// the user gave it.
void report(const ImportFile::Request& request, ImportOutcome outcome, const std::string& name,
            ManagedObjectContext* tracksIn = nullptr) {
    if (request.showDialog && request.ui) {
        if (outcome.error)
            request.ui->showAlert("Error!", localizedStringWithFormat("%@ could not be read.",
                                                                      request.url.filename().string()));
        else
            ImportDialog::showDialogForTracks(static_cast<long long>(outcome.tracks.size()),
                                              outcome.waypointCount(), outcome.overlays, name,
                                              request.ui.get());
    }
    if (tracksIn && !outcome.error)
        if (auto completed = ElevationService::addElevationToTrackArray(*tracksIn, outcome.tracks);
            !completed)
            outcome.elevationError = completed.error();
    if (request.completion) request.completion(outcome);
}

// An error about a file unpacked from the user's archive names the archive the user knows, with
// the document inside it, never the working folder it was unpacked into.
ImportOutcome inArchive(ImportOutcome outcome, const std::filesystem::path& archive,
                        const std::filesystem::path& document) {
    if (outcome.error) outcome.error->file = archive.string() + " (" + document.filename().string() + ")";
    return outcome;
}

void reportError(const ImportFile::Request& request, Error error) {
    Log::error("import error {}", error.describe());
    ImportOutcome outcome;
    outcome.error = std::move(error);
    report(request, std::move(outcome), request.url.stem().string());
}

void finish(const ImportFile::Request& request) {
    if (request.finished) request.finished();
}

// A KMZ: its images go to the image store first, so that ground overlays find them by name; then
// each document inside is read and filed under the KMZ's name.
void importKmz(const ImportFile::Request& request, const std::shared_ptr<ManagedObjectContext>& moc) {
    const auto folder = ImportFile::getKmzUrl(request.home);
    ImportFile::deleteFolderContentsForUrl(folder);
    auto files = ZipArchiveReader::unzipFileAtPath(request.url, folder);
    if (!files) {
        ImportFile::deleteFolderContentsForUrl(folder);
        reportError(request, files.error());
        return;
    }
    const ImageStore images(request.home);
    for (const auto& file : *files) {
        if (file.filename().string().find(".kml") != std::string::npos) continue;
        auto bytes = readFileBytes(file);
        if (bytes && ImageStore::isDocumentImageData(*bytes))
            (void)images.saveImageNamed(*bytes, file.filename().string());
    }
    const auto name = request.url.stem().string();
    bool any = false;
    for (const auto& file : *files) {
        if (file.filename().string().find(".kml") == std::string::npos) continue;
        any = true;
        auto outcome =
            inArchive(ImportKML::importKmlFile(file, name, targetFor(request, moc)), request.url, file);
        report(request, std::move(outcome), name, moc.get());
    }
    if (!any) reportError(request, Error("the KMZ archive holds no KML document", request.url.string()));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) Log::error("error {}", ec.message());
    ImportFile::removeFileAtUrl(request.url, request.home);
}

void dispatch(const ImportFile::Request& request, const std::shared_ptr<ManagedObjectContext>& moc,
              const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
              const std::shared_ptr<RunLoop>& mainLoop);

// The application's own XML export, read whole like a KML document and bounded the same way.
ImportOutcome importXml(const ImportFile::Request& request,
                        const std::shared_ptr<ManagedObjectContext>& moc) {
    ImportOutcome outcome;
    auto file = InputFile::open(request.url, InputFile::archiveLimit(), "document");
    if (!file) {
        outcome.error = file.error();
        return outcome;
    }
    auto text = file->readText();
    if (!text) {
        outcome.error = text.error();
        return outcome;
    }
    auto track =
        XmlExportImport::importXmlFileText(*text, *moc, request.url.stem().string(), request.trackFolder);
    if (!track) {
        outcome.error = track.error();
        outcome.error->file = request.url.string();
        return outcome;
    }
    request.cloud->updateObjects(moc, {*track}, true, true, true);
    outcome.tracks.push_back(*track);
    return outcome;
}

// A zip: each file inside is imported on its own, each after its own delay. A zip inside a zip is
// not opened: it would empty the working folder under the files still waiting there.
void importZip(const ImportFile::Request& request, const std::shared_ptr<ManagedObjectContext>& moc,
               const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
               const std::shared_ptr<RunLoop>& mainLoop) {
    const auto folder = ImportFile::getZipUrl(request.home);
    ImportFile::deleteFolderContentsForUrl(folder);
    auto files = ZipArchiveReader::unzipFileAtPath(request.url, folder);
    if (!files) {
        ImportFile::deleteFolderContentsForUrl(folder);
        reportError(request, files.error());
        finish(request);
        return;
    }
    std::vector<std::filesystem::path> importable;
    for (const auto& file : *files) {
        const auto type = ImportFile::fileTypeForUrl(file);
        if (type && *type != ImportFile::FileType::Zip && ImportFile::canImport(*type))
            importable.push_back(file);
        else
            Log::info("zip {}: {} is not imported", request.url.filename().string(),
                      file.filename().string());
    }
    if (importable.empty()) {
        finish(request);
        return;
    }
    auto left = std::make_shared<std::size_t>(importable.size());
    for (const auto& file : importable) {
        ImportFile::Request entry = request;
        entry.url = file;
        if (request.completion)
            entry.completion = [request, file](const ImportOutcome& outcome) {
                request.completion(inArchive(outcome, request.url, file));
            };
        entry.finished = [left, request] {
            if (--*left == 0) finish(request);
        };
        ImportFile::importUrl(entry, moc, newBackgroundContext, mainLoop);
    }
}

void dispatch(const ImportFile::Request& request, const std::shared_ptr<ManagedObjectContext>& moc,
              const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
              const std::shared_ptr<RunLoop>& mainLoop) {
    using T = ImportFile::FileType;
    const auto type = ImportFile::fileTypeForUrl(request.url);
    const auto baseName = request.url.stem().string();
    switch (type.value_or(T::Xml)) {
    case T::Gpx:
        report(request, ImportGPX::importGpxFile(request.url, baseName, targetFor(request, moc)), baseName,
               moc.get());
        ImportFile::removeFileAtUrl(request.url, request.home);
        break;
    case T::Kml:
        report(request, ImportKML::importKmlFile(request.url, baseName, targetFor(request, moc)), baseName,
               moc.get());
        ImportFile::removeFileAtUrl(request.url, request.home);
        break;
    case T::Kmz:
        importKmz(request, moc);
        break;
    case T::Zip:
        // Finished when the last of its files is.
        importZip(request, moc, newBackgroundContext, mainLoop);
        return;
    case T::Csv:
        CsvWaypointImport::importCsvUrl(request, moc);
        ImportFile::removeFileAtUrl(request.url, request.home);
        break;
    case T::Log:
    case T::Nmea:
        NmeaTrackImport::importNmeaUrl(request, moc);
        ImportFile::removeFileAtUrl(request.url, request.home);
        break;
    case T::Xml:
        report(request, importXml(request, moc), baseName);
        ImportFile::removeFileAtUrl(request.url, request.home);
        break;
    case T::Bin:
        BinaryTrackImport::importBinUrl(request, moc);
        ImportFile::removeFileAtUrl(request.url, request.home);
        break;
    case T::WatchBinary: {
        // Finished once its completion has run on the main loop.
        ImportFile::Request watch = request;
        watch.completion = [request](const ImportOutcome& outcome) {
            if (request.completion) request.completion(outcome);
            finish(request);
        };
        BinaryTrackImport::importWatchBinaryUrl(watch, moc, newBackgroundContext, mainLoop);
        return;
    }
    default:
        reportError(request, Error("files of this type are not read yet", request.url.string()));
        break;
    }
    finish(request);
}

} // namespace

std::optional<ImportFile::FileType> ImportFile::fileTypeForUrl(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, type] : extensionTable())
        if (name == extension) return type;
    return std::nullopt;
}

const std::vector<std::string>& ImportFile::fileTypes() {
    static const std::vector<std::string> types = {"csv", "gpx",         "kml", "kmz", "bin",
                                                   "zip", "watchbinary", "log", "nmea"};
    return types;
}

bool ImportFile::canImport(FileType type) {
    switch (type) {
    case FileType::Csv:
    case FileType::Gpx:
    case FileType::Kml:
    case FileType::Kmz:
    case FileType::Zip:
    case FileType::Bin:
    case FileType::WatchBinary:
    case FileType::Log:
    case FileType::Nmea:
    case FileType::Xml:
        return true;
    default:
        return false;
    }
}

void ImportFile::importUrl(const Request& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                           const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                           const std::shared_ptr<RunLoop>& mainLoop) {
    const auto type = fileTypeForUrl(request.url);
    if (!type || !canImport(*type) || !mainMOC) {
        // The user hears why nothing happened rather than nothing at all.
        ImportOutcome outcome;
        outcome.error = Error(!type               ? "no reader takes files of this type"
                              : !canImport(*type) ? "files of this type are not read yet"
                                                  : "no store to import into",
                              request.url.string());
        if (request.completion) request.completion(outcome);
        finish(request);
        return;
    }
    mainLoop->postAfter(request.startDelaySeconds, [request, mainMOC, newBackgroundContext, mainLoop] {
        dispatch(request, mainMOC, newBackgroundContext, mainLoop);
    });
}

std::filesystem::path ImportFile::getKmzUrl(const Home& home) {
    auto folder = home.documents() / "kmzDir";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path ImportFile::getZipUrl(const Home& home) {
    auto folder = home.documents() / "zipDir";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

void ImportFile::deleteFolderContentsForUrl(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        std::error_code removed;
        std::filesystem::remove_all(it->path(), removed);
        if (removed) Log::error("error {}", removed.message());
    }
}

namespace {
template <class T> std::shared_ptr<T> objectNamed(ManagedObjectContext& context, const std::string& name) {
    for (const auto& object : context.fetch<T>())
        if (object->name() == name) return object;
    auto made = context.insertNewObject<T>();
    made->setName(name);
    made->setDate(Clock::shared()->now());
    made->setUniqueID(makeUniqueID());
    return made;
}
} // namespace

std::shared_ptr<TrackFolder> ImportFile::trackFolderNamed(ManagedObjectContext& context,
                                                          const std::string& name) {
    return objectNamed<TrackFolder>(context, name);
}

std::shared_ptr<WaypointGroup> ImportFile::waypointGroupNamed(ManagedObjectContext& context,
                                                              const std::string& name) {
    return objectNamed<WaypointGroup>(context, name);
}

void ImportFile::removeFileAtUrl(const std::filesystem::path& url, const Home& home) {
    const auto inZip = home.documents() / "zipDir" / url.filename();
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(inZip, ec)))
        std::filesystem::remove(inZip, ec);
}

} // namespace velmora
