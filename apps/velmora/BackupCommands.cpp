/*
 * Registers the backup and restore subcommands and runs them against the context's store and home
 * folder. Each subcommand gets its own options object, held in a shared_ptr that CLI11 fills while
 * parsing. Its callback hands that object to backup or restore, and these fail by throwing
 * CommandFailure with an exit code. Backup either writes the rotation slots that are due or writes
 * one archive at a chosen or default path. Restore asks for confirmation on a terminal, then
 * imports the archive under the archive size limit.
 */
#include "Commands.hpp"

#include "Platform/Clock.hpp"
#include "Platform/InputFile.hpp"
#include "Velmora/interchange/BackupData.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace velmora::cli {

namespace {

// Filled by the backup flags. When rotate is set, output and force are never read.
struct BackupOptions {
    bool images = false;
    bool rotate = false;
    std::string output;
    bool force = false;
    bool json = false;
};

void backup(AppContext& context, const BackupOptions& options) {
    auto& store = context.store();
    // With --rotate the archive names are fixed and -o has no effect. The printed path is rebuilt
    // from each slot letter, so slot 'B' is shown as Documents/Velmora_backupB.zip.
    if (options.rotate) {
        auto written = BackupData::backupDataWithImages(options.images, store.storeUrl(),
                                                        Clock::shared()->now(), context.home);
        if (!written) throw CommandFailure{kExitFailure, "backup failed: " + written.error().describe()};
        if (options.json) {
            // JSON output is printed even when no slot was due, so scripts get an object in every
            // case.
            std::cout << nlohmann::json{{"slotsWritten", *written}}.dump(2) << "\n";
            return;
        }
        if (written->empty()) std::cout << "No backup slot is due.\n";
        for (char slot : *written)
            std::cout << "Slot " << slot << ": "
                      << (context.home.documents() / (std::string("Velmora_backup") + slot + ".zip")).string()
                      << "\n";
        return;
    }
    const std::filesystem::path target = options.output.empty()
                                             ? context.home.documents() / "Velmora_backup.zip"
                                             : std::filesystem::path(options.output);
    std::error_code ec;
    // Only a path given with -o is guarded. The default Documents/Velmora_backup.zip is written
    // over without --force. If exists() fails it sets ec and returns false, and the path is
    // treated as free.
    if (!options.output.empty() && std::filesystem::exists(target, ec) && !options.force)
        throw CommandFailure{kExitUsage, options.output + " exists; --force writes over it"};
    // Missing parent folders are made first. A failure here is kept in ec and not reported on its
    // own; only a failed backup call stops the command.
    if (!target.parent_path().empty()) std::filesystem::create_directories(target.parent_path(), ec);
    if (auto s = BackupData::backupDataForUrl(target, options.images, store.storeUrl(), context.home); !s)
        throw CommandFailure{kExitFailure, "backup failed: " + s.error().describe()};
    if (options.json) {
        std::cout << nlohmann::json{{"fileName", target.string()}}.dump(2) << "\n";
        return;
    }
    std::cout << target.string() << "\n";
}

struct RestoreOptions {
    std::string file;
    bool yes = false;
};

void restore(AppContext& context, const RestoreOptions& options) {
    // The question is asked only when standard input is a terminal. A piped or scripted run
    // without -y goes ahead without asking.
    if (!options.yes && ::isatty(STDIN_FILENO)) {
        std::cerr << "Replace every track, waypoint and setting with the contents of " << options.file
                  << "? [y/N] " << std::flush;
        std::string answer;
        std::getline(std::cin, answer);
        // Only y, Y and yes proceed. An empty answer, or end of input leaving answer empty,
        // cancels before the store is touched.
        if (answer != "y" && answer != "Y" && answer != "yes")
            throw CommandFailure{kExitFailure, "restore cancelled; nothing was changed"};
    }
    auto& store = context.store();
    // Every entry is bounded as an import's archives are: a small archive must not unpack into
    // a picture of gigabytes.
    const auto limit = InputFile::archiveLimit();
    auto report = BackupData::importBackupDataFromUrl(options.file, store, context.home,
                                                      limit == 0 ? UINT64_MAX : limit);
    if (!report) {
        // The size refusal is recognised by its message text, so the --archive-limit hint appears
        // only while the importer keeps that wording.
        const bool tooLarge = report.error().message.find("unpacks to more than") != std::string::npos;
        throw CommandFailure{kExitFailure, "cannot restore: " + report.error().describe() +
                                               (tooLarge ? " (--archive-limit raises the bound)" : "")};
    }
    std::cout << "Restored the store from " << std::filesystem::path(options.file).filename().string() << " ("
              << report->pictures << " pictures" << (report->preferences ? ", preferences" : "") << ").\n";
}

} // namespace

// The options objects are owned by the callbacks that capture them, so they outlive this function.
// The context is captured by reference and must outlive the parsing and running of app.
void addBackupCommands(CLI::App& app, AppContext& context) {
    auto backupOptions = std::make_shared<BackupOptions>();
    auto* backupCommand =
        app.add_subcommand("backup", "Write a backup archive of the store and the preferences");
    backupCommand->add_flag("--images", backupOptions->images, "Include the pictures");
    backupCommand->add_flag("--rotate", backupOptions->rotate,
                            "Write the automatic slots A, B and C that are due");
    backupCommand->add_option("-o,--output", backupOptions->output,
                              "Where to write the archive (default: Documents/Velmora_backup.zip)");
    backupCommand->add_flag("--force", backupOptions->force, "Write over an existing file named by -o");
    backupCommand->add_flag("--json", backupOptions->json, "Print JSON");
    backupCommand->callback([&context, backupOptions] { backup(context, *backupOptions); });

    auto restoreOptions = std::make_shared<RestoreOptions>();
    auto* restoreCommand =
        app.add_subcommand("restore", "Replace the store, pictures and preferences with a backup archive");
    restoreCommand->add_option("FILE", restoreOptions->file, "The backup archive")->required();
    restoreCommand->add_flag("-y,--yes", restoreOptions->yes, "Do not ask for confirmation");
    restoreCommand->callback([&context, restoreOptions] { restore(context, *restoreOptions); });
}

} // namespace velmora::cli
