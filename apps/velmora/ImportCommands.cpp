#include "Commands.hpp"

#include "Platform/Log.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/interchange/FormatRegistry.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

namespace {

using Json = nlohmann::ordered_json;

// Options of `import`; a UTM zone and hemisphere make CSV files read as UTM rows.
struct ImportOptions {
    std::vector<std::string> files;
    std::string folder;
    std::string group;
    bool json = false;
    std::optional<std::int64_t> utmZone;
    std::optional<std::int64_t> utmHemisphere;
};

// Files above this size show a progress bar on a terminal even when imported alone.
constexpr std::uintmax_t kLargeFileBytes = 8u << 20;

// The result dialogs as the terminal shows them: remembered until the completion that follows.
struct TerminalImportUI final : ImportUI {
    std::optional<std::pair<std::string, std::string>> last;
    void showAlert(const std::string& title, const std::string& message) override { last = {title, message}; }
};

// One line on stderr, rewritten in place: files done and points stored.
class ProgressBar {
  public:
    ProgressBar(bool shown, std::size_t files) : shown_(shown), files_(files) {}
    ~ProgressBar() { clear(); }
    // Erases the bar, so a result or error line starts at the left edge; the next update draws
    // it again below that line.
    void clear() {
        // Log lines may come from a background context's thread.
        if (drawn_.exchange(false)) std::cerr << "\r\033[K" << std::flush;
    }
    void update(std::size_t filesDone, std::uint64_t points) {
        if (!shown_) return;
        constexpr int kWidth = 30;
        const double share = files_ == 0 ? 1.0 : static_cast<double>(filesDone) / static_cast<double>(files_);
        const int filled = static_cast<int>(share * kWidth);
        std::cerr << fmt::format("\rImporting... [{}{}] {}/{} files, {} points",
                                 std::string(static_cast<std::size_t>(filled), '#'),
                                 std::string(static_cast<std::size_t>(kWidth - filled), ' '), filesDone,
                                 files_, points)
                  << std::flush;
        drawn_ = true;
    }

  private:
    bool shown_;
    std::size_t files_;
    std::atomic<bool> drawn_{false};
};

// While it lives, the log's lines erase the progress bar before they are printed, and the
// "import error" lines are held back unless --verbose asks for the whole log.
class ImportLog {
  public:
    ImportLog(bool verbose, ProgressBar& bar) {
        auto previous = std::make_shared<Log::Sink>();
        *previous = Log::setSink([previous, verbose, &bar](LogLevel level, std::string_view line) {
            if (!verbose && line.starts_with("import error ")) return;
            bar.clear();
            if (*previous) (*previous)(level, line);
        });
        previous_ = previous;
    }
    ~ImportLog() { Log::setSink(*previous_); }
    ImportLog(const ImportLog&) = delete;
    ImportLog& operator=(const ImportLog&) = delete;

  private:
    std::shared_ptr<Log::Sink> previous_;
};

Json trackJson(const Track& track) {
    return Json{{"uniqueID", track.uniqueID().value_or("")},
                {"name", track.name().value_or("")},
                {"coursePoints", track.coursePointsCount()},
                {"speedAltitudePoints", track.speedAltitudePointsCount()},
                {"trackPoints", track.trackPointsCount()},
                {"overlays", track.overlaysCount()}};
}

std::string countsText(const Track& track) {
    return fmt::format("{} course points, {} samples, {} named points, {} overlays",
                       track.coursePointsCount(), track.speedAltitudePointsCount(), track.trackPointsCount(),
                       track.overlaysCount());
}

// What a reader left out, each kind on its own line when there was any.
void printSkipped(const ImportOutcome& outcome) {
    if (outcome.skippedPoints)
        std::cout << "  skipped " << outcome.skippedPoints
                  << " points off the globe, beyond the calendar or with an impossible altitude\n";
    if (outcome.skippedFixes)
        std::cout << "  skipped " << outcome.skippedFixes
                  << " fixes without a valid position, damaged or not after the fix before\n";
    if (outcome.skippedLines)
        std::cout << "  skipped " << outcome.skippedLines << " lines too long for their format\n";
}

void importFiles(AppContext& context, const ImportOptions& options) {
    for (const auto& file : options.files) {
        const auto format = FormatRegistry::readerForUrl(file);
        if (!format)
            throw CommandFailure{kExitUsage, "cannot import \"" +
                                                 std::filesystem::path(file).filename().string() +
                                                 "\": " + format.error().message};
        if (options.utmZone && (*format)->name != "csv" && (*format)->name != "zip")
            throw CommandFailure{kExitUsage, "--utm-zone and --utm-hemisphere are for CSV files"};
    }
    auto& store = context.store();
    auto main = context.mainContext();

    bool large = false;
    for (const auto& file : options.files) {
        std::error_code ec;
        large = large || std::filesystem::file_size(file, ec) > kLargeFileBytes;
    }
    ProgressBar bar(isatty(STDERR_FILENO) && !options.json && (options.files.size() > 1 || large),
                    options.files.size());
    // Each failure is printed once, below, naming the user's file: the readers' own log lines
    // ("import error ...") are for --verbose.
    ImportLog log(context.verbose, bar);
    auto ui = std::make_shared<TerminalImportUI>();
    Json results = Json::array();
    std::vector<std::string> failures;
    std::uint64_t pointsBefore = 0, points = 0;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        bar.update(i, points);
        // Found or made again for each file: a failed import rolls back the folder it made with it,
        // and the next file must not link to an object that is gone.
        auto folder = options.folder.empty() ? nullptr : ImportFile::trackFolderNamed(*main, options.folder);
        auto group = options.group.empty() ? nullptr : ImportFile::waypointGroupNamed(*main, options.group);
        ImportRequest request;
        request.url = options.files[i];
        request.home = context.home;
        request.cloud = store.dependencies().cloud;
        request.trackFolder = folder;
        request.waypointGroup = group;
        request.showDialog = true;
        request.ui = ui;
        if (options.utmZone) request.fileInfo = {*options.utmZone, *options.utmHemisphere};
        bool finished = false;
        request.finished = [&] { finished = true; };
        // A file stands when any of its documents (a KMZ's, a zip's) stored something; one that
        // yields nothing at all fails like one that cannot be read.
        bool imported = false, readFailed = false;
        // A terminal has no screen to settle: the file is read at once.
        request.startDelaySeconds = 0;
        request.progress = [&](std::uint64_t stored) {
            points = pointsBefore + stored;
            bar.update(i, points);
        };
        request.completion = [&](const ImportOutcome& outcome) {
            const auto alert = ui->last.value_or(std::pair<std::string, std::string>{});
            ui->last.reset();
            pointsBefore = points;
            bar.clear();
            if (outcome.error) {
                readFailed = true;
                failures.push_back(outcome.error->describe());
                std::cerr << "cannot import " << outcome.error->describe() << "\n";
                return;
            }
            if (!outcome.nothingImported() || outcome.overlays > 0) imported = true;
            // The import stands; only the altitudes the elevation server was to fill are missing.
            if (outcome.elevationError)
                std::cerr << "altitudes not completed: " << outcome.elevationError->describe() << "\n";
            if (options.json) {
                Json tracks = Json::array();
                for (const auto& track : outcome.tracks)
                    tracks.push_back(trackJson(*track));
                Json waypoints = Json::array();
                for (const auto& waypoint : outcome.waypoints)
                    waypoints.push_back(Json{{"uniqueID", waypoint->uniqueID().value_or("")},
                                             {"name", waypoint->name().value_or("")}});
                for (const auto& point : outcome.trackPoints)
                    waypoints.push_back(
                        Json{{"uniqueID", point->uniqueID().value_or("")},
                             {"name", point->name().value_or("")},
                             {"track", point->track() ? point->track()->uniqueID().value_or("") : ""}});
                Json result{{"file", request.url.filename().string()},
                            {"title", alert.first},
                            {"message", alert.second},
                            {"tracks", tracks},
                            {"waypoints", waypoints}};
                if (outcome.skippedPoints || outcome.skippedFixes || outcome.skippedLines)
                    result["skipped"] = Json{{"points", outcome.skippedPoints},
                                             {"fixes", outcome.skippedFixes},
                                             {"lines", outcome.skippedLines}};
                results.push_back(std::move(result));
                return;
            }
            // The title is worth a word only when it is a warning.
            std::cout << (alert.first == "Complete" || alert.first.empty() ? "" : alert.first + " ")
                      << alert.second << "\n";
            for (const auto& track : outcome.tracks)
                std::cout << "  " << track->name().value_or("") << "  " << track->uniqueID().value_or("")
                          << "  " << countsText(*track) << "\n";
            printSkipped(outcome);
        };
        ImportFile::importUrl(request, main, [&store] { return store.createBackgroundContext(); });
        RunLoop::main()->runUntil([&] { return finished; });
        if (!imported && !readFailed) failures.push_back(request.url.filename().string() + ": nothing in it");
    }
    bar.update(options.files.size(), points);
    if (options.json) std::cout << (results.size() == 1 ? results.front() : results).dump(2) << "\n";
    if (!failures.empty())
        throw CommandFailure{kExitFailure,
                             failures.size() == 1
                                 ? std::string("nothing was imported from one file")
                                 : fmt::format("nothing was imported from {} files", failures.size())};
}

} // namespace

void addImportCommands(CLI::App& app, AppContext& context) {
    auto options = std::make_shared<ImportOptions>();
    auto* command = app.add_subcommand("import", "Read track, waypoint and overlay files into the store");
    std::string extensions;
    for (const auto& extension : FormatRegistry::readableExtensions())
        extensions += (extensions.empty() ? "." : ", .") + extension;
    command->add_option("FILE", options->files, "The files (" + extensions + ")")->required();
    command->add_option("--folder", options->folder, "File the tracks under this folder (made when missing)");
    command->add_option("--group", options->group, "File the waypoints under this group (made when missing)");
    command->add_flag("--json", options->json, "Print JSON");
    auto* zone =
        command->add_option("--utm-zone", options->utmZone, "Read CSV files as UTM rows in this zone")
            ->check(CLI::Range(1, 60));
    auto* hemisphere = command
                           ->add_option("--utm-hemisphere", options->utmHemisphere,
                                        "Hemisphere of the UTM rows: 0 north, 1 south")
                           ->check(CLI::IsMember({0, 1}))
                           ->needs(zone);
    zone->needs(hemisphere);
    command->callback([&context, options] { importFiles(context, *options); });
}

} // namespace velmora::cli
