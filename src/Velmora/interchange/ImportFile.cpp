/*
 * Sends a file to the reader that FormatRegistry names for it, after a delay on the main loop, and
 * opens the KMZ and zip containers in working folders of their own. A KMZ first stores its images,
 * then reads each KML document inside under the archive's name. A zip imports each entry again
 * through importUrl; each entry's completion rewrites errors to name the archive. A shared
 * countdown calls `finished` once, after the last entry. The file also finds or makes named
 * folders and groups, and deletes files unpacked from a zip.
 */
#include "Velmora/interchange/ImportFile.hpp"

#include "Platform/Clock.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Platform/WorkingFolder.hpp"
#include "Velmora/formats/ZipArchiveReader.hpp"
#include "Velmora/interchange/FormatRegistry.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportEnding.hpp"
#include "Velmora/interchange/ImportKML.hpp"
#include "Velmora/interchange/XmlExportImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

#include <utility>

namespace velmora {

namespace {

// An error about a file unpacked from the user's archive names the archive the user knows, with
// the document inside it, never the working folder it was unpacked into.
ImportOutcome inArchive(ImportOutcome outcome, const std::filesystem::path& archive,
                        const std::filesystem::path& document) {
    // Only the error's file is renamed, as in "/in/trip.kmz (doc.kml)" for a document unpacked
    // from trip.kmz; an outcome without an error passes unchanged.
    if (outcome.error) outcome.error->file = archive.string() + " (" + document.filename().string() + ")";
    return outcome;
}

void finish(const ImportRequest& request) {
    if (request.finished) request.finished();
}

// The application's own XML export, read whole like a KML document and bounded the same way.
ImportOutcome readXml(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc) {
    auto file = InputFile::open(request.url, InputFile::archiveLimit(), "document");
    if (!file) return ImportOutcome::failure(file.error());
    auto text = file->readText();
    if (!text) return ImportOutcome::failure(text.error());
    auto track =
        XmlExportImport::importXmlFileText(*text, *moc, request.url.stem().string(), request.trackFolder);
    if (!track) {
        // Logged by the reader already.
        ImportOutcome outcome;
        outcome.error = track.error();
        outcome.error->file = request.url.string();
        return outcome;
    }
    // Only a track that was read is handed to the cloud; a failed read returns before this with
    // its error pointed at the user's file.
    request.cloud->updateObjects(moc, {*track}, true, true, true);
    ImportOutcome outcome;
    outcome.tracks.push_back(*track);
    return outcome;
}

} // namespace

void ImportFile::importXmlUrl(const ImportRequest& request,
                              const std::shared_ptr<ManagedObjectContext>& moc) {
    ImportEnding::end(request, readXml(request, moc), request.url.stem().string(), *moc);
}

void ImportFile::importKmzUrl(const ImportRequest& request, const ImportSession& session) {
    const auto& moc = session.mainMOC;
    const auto name = request.url.stem().string();
    // `folder` is a local, so the unpacked contents last only while this function runs, which is
    // enough because every document is read before it returns.
    auto folder = WorkingFolder::create(getKmzUrl(request.home));
    if (!folder) {
        ImportEnding::end(request, ImportOutcome::failure(folder.error()), name, *moc);
        finish(request);
        return;
    }
    auto files = ZipArchiveReader::unzipFileAtPath(request.url, folder->path());
    if (!files) {
        ImportEnding::end(request, ImportOutcome::failure(files.error()), name, *moc);
        finish(request);
        return;
    }
    // Entries that cannot be read or are not document images are passed over silently, and a
    // failed save is ignored.
    const ImageStore images(request.home);
    for (const auto& file : *files) {
        // A name holding ".kml" anywhere, not only as its extension, counts as a document and not
        // as an image.
        if (file.filename().string().find(".kml") != std::string::npos) continue;
        auto bytes = readFileBytes(file);
        if (bytes && ImageStore::isDocumentImageData(*bytes))
            (void)images.saveImageNamed(*bytes, file.filename().string());
    }
    ImportTarget target = request.targetIn(moc);
    target.archiveFolder = folder->path();
    bool any = false;
    for (const auto& file : *files) {
        if (file.filename().string().find(".kml") == std::string::npos) continue;
        any = true;
        // Each document ends on its own, so a KMZ with two documents shows two dialogs and calls
        // the completion twice.
        auto outcome = inArchive(ImportKML::importKmlFile(file, name, target), request.url, file);
        ImportEnding::end(request, std::move(outcome), name, *moc);
    }
    // Without any document the user still hears once, with the archive named as the file.
    if (!any)
        ImportEnding::end(
            request,
            ImportOutcome::failure(Error("the KMZ archive holds no KML document", request.url.string())),
            name, *moc);
    // This deletes the KMZ only when it lies under zipDir, that is, when it was itself unpacked
    // from a zip; a file the user picked stays.
    removeFileAtUrl(request.url, request.home);
    finish(request);
}

// A zip inside a zip is not opened: it would empty the working folder under the files still
// waiting there.
void ImportFile::importZipUrl(const ImportRequest& request, const ImportSession& session) {
    auto made = WorkingFolder::create(getZipUrl(request.home));
    if (!made) {
        ImportEnding::end(request, ImportOutcome::failure(made.error()), request.url.stem().string(),
                          *session.mainMOC);
        finish(request);
        return;
    }
    // The unpacked files wait on the loop for their own imports: the folder lives until the last.
    auto folder = std::make_shared<WorkingFolder>(std::move(*made));
    // Unlike the KMZ case the folder is shared, because the entries are read later on the loop,
    // after this function has returned.
    auto files = ZipArchiveReader::unzipFileAtPath(request.url, folder->path());
    if (!files) {
        ImportEnding::end(request, ImportOutcome::failure(files.error()), request.url.stem().string(),
                          *session.mainMOC);
        finish(request);
        return;
    }
    std::vector<std::filesystem::path> importable;
    for (const auto& file : *files) {
        const auto format = FormatRegistry::readerForUrl(file);
        // Comparing reader functions leaves out zips nested in the zip; entries with no reader are
        // only logged.
        if (format && (*format)->reader != importZipUrl)
            importable.push_back(file);
        else
            Log::info("zip {}: {} is not imported", request.url.filename().string(),
                      file.filename().string());
    }
    // With nothing to import there is no completion, only `finished`.
    if (importable.empty()) {
        finish(request);
        return;
    }
    // The countdown starts at the number of entries: with 3 entries it falls 3, 2, 1, 0, and only
    // the third entry's `finished` calls the outer one.
    auto left = std::make_shared<std::size_t>(importable.size());
    for (const auto& file : importable) {
        // The copy keeps the caller's dialog flag, home and targets; only the url, completion and
        // `finished` are replaced.
        ImportRequest entry = request;
        entry.url = file;
        if (request.completion)
            entry.completion = [request, file](const ImportOutcome& outcome) {
                request.completion(inArchive(outcome, request.url, file));
            };
        // Capturing `folder` keeps the working folder alive until every entry's `finished`
        // callback has been released.
        entry.finished = [left, request, folder] {
            if (--*left == 0) finish(request);
        };
        // Each entry is scheduled separately and waits its own `startDelaySeconds`.
        importUrl(entry, session.mainMOC, session.newBackgroundContext, session.mainLoop);
    }
}

void ImportFile::importUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                           const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                           const std::shared_ptr<RunLoop>& mainLoop) {
    const auto format = FormatRegistry::readerForUrl(request.url);
    // No reader is run and no dialog is shown: the completion gets the error directly, then
    // `finished`.
    if (!format || !mainMOC) {
        // The user hears why nothing happened rather than nothing at all.
        const auto outcome = ImportOutcome::failure(
            format ? Error("no store to import into", request.url.string()) : format.error());
        if (request.completion) request.completion(outcome);
        finish(request);
        return;
    }
    const ImportSession session{mainMOC, newBackgroundContext, mainLoop};
    // The callback captures copies of the request and the session, so the caller's values may go
    // away once this returns.
    mainLoop->postAfter(request.startDelaySeconds,
                        [request, session, read = (*format)->reader] { read(request, session); });
}

std::filesystem::path ImportFile::getKmzUrl(const Home& home) {
    auto folder = home.documents() / "kmzDir";
    std::error_code ec;
    // A failure to create the folder is not reported here; the path is returned either way.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path ImportFile::getZipUrl(const Home& home) {
    auto folder = home.documents() / "zipDir";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

namespace {
template <class T> std::shared_ptr<T> objectNamed(ManagedObjectContext& context, const std::string& name) {
    // This is a linear scan in which the first object with an equal name wins; a new object is
    // only inserted, not saved.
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
    // Only a file unpacked from a zip, which lies inside the zip working folders.
    const auto inside =
        url.lexically_normal().lexically_relative((home.documents() / "zipDir").lexically_normal());
    // An empty relative path, or one starting with "..", lies outside zipDir. For example,
    // zipDir/abc/a.gpx gives "abc/a.gpx" and is deleted, while a file elsewhere gives "../…" and
    // is kept.
    if (inside.empty() || *inside.begin() == "..") return;
    std::error_code ec;
    // `symlink_status` does not follow links, so a symbolic link or a directory is left in place.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(url, ec)))
        std::filesystem::remove(url, ec);
}

} // namespace velmora
