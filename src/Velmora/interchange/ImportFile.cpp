#include "Velmora/interchange/ImportFile.hpp"

#include "Velmora/interchange/CsvWaypointImport.hpp"
#include "Velmora/interchange/NmeaTrackImport.hpp"

#include <algorithm>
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
    return type == FileType::Bin || type == FileType::WatchBinary || type == FileType::Csv ||
           type == FileType::Log || type == FileType::Nmea;
}

void ImportFile::importUrl(const Request& request, const std::shared_ptr<ManagedObjectContext>& mainMOC,
                           const std::function<std::shared_ptr<ManagedObjectContext>()>& newBackgroundContext,
                           const std::shared_ptr<RunLoop>& mainLoop) {
    const auto type = fileTypeForUrl(request.url);
    if (type == FileType::Bin) {
        BinaryTrackImport::importBinUrl(request, mainMOC);
    } else if (type == FileType::WatchBinary) {
        // As a watch transfer arrives: on a background context, answered on the main thread.
        BinaryTrackImport::importWatchBinaryUrl(request, mainMOC, newBackgroundContext, mainLoop);
    } else if (type == FileType::Csv) {
        CsvWaypointImport::importCsvUrl(request, mainMOC);
    } else if (type == FileType::Log || type == FileType::Nmea) {
        NmeaTrackImport::importNmeaUrl(request, mainMOC);
    } else if (request.completion) {
        ImportOutcome outcome;
        outcome.error =
            Error(type ? "files of this type are not read yet" : "no reader takes files of this type",
                  request.url.string());
        request.completion(outcome);
    }
}

} // namespace velmora
