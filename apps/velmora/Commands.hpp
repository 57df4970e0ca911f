#pragma once

#include "Platform/Home.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {
class CoreDataManager;
class ManagedObjectContext;
class Track;
} // namespace velmora

namespace velmora::cli {

// Exit codes: 0 success, 1 a failure or nothing found, 2 bad input on the command line.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Thrown by a command to end with a message on stderr and an exit code.
struct CommandFailure {
    int exitCode;
    std::string message;
};

// What every command shares: the home folder and the global flags. Commands open what they need
// (settings, the store) through it, so `--help` and `--version` touch nothing.
struct AppContext {
    std::optional<std::string> homeOption;
    bool verbose = false;
    Home home{""};
    // The home's object store, opened on first use by `store()` (in DbCommands.cpp), which throws
    // CommandFailure when the store cannot be opened.
    std::shared_ptr<CoreDataManager> storeManager;
    CoreDataManager& store();
    // The store's main context; CommandFailure when there is none.
    std::shared_ptr<ManagedObjectContext> mainContext();
    // The track a command names (a uniqueID in any letter case, or a unique name); CommandFailure
    // with exit 1 when none matches and exit 2 when several tracks share the name.
    std::shared_ptr<Track> findTrack(const std::string& key);
};

// One function per command group adds its subcommands; each subcommand's callback runs the
// command and may throw CommandFailure.
void addSettingsCommands(CLI::App& app, AppContext& context);  // settings
void addDbCommands(CLI::App& app, AppContext& context);        // db
void addArchiveCommands(CLI::App& app, AppContext& context);   // archive, export
void addImportCommands(CLI::App& app, AppContext& context);    // import
void addCoordsCommands(CLI::App& app, AppContext& context);    // coords, geo
void addTracksCommands(CLI::App& app, AppContext& context);    // tracks, stats, splits, chart, summary, units
void addLocationCommands(CLI::App& app, AppContext& context);  // location
void addRecordCommands(CLI::App& app, AppContext& context);    // record, waypoint, guide
void addBackupCommands(CLI::App& app, AppContext& context);    // backup, restore
void addWaypointsCommands(CLI::App& app, AppContext& context); // waypoints
void addMapsCommands(CLI::App& app, AppContext& context);      // maps, tiles

// An option's check that its value is a finite number: CLI11's number checks let "nan" through,
// since no comparison holds for it. `refusal` starts the message ("not a finite number").
inline CLI::Validator finiteNumber(std::string refusal) {
    return CLI::Validator(
        [refusal = std::move(refusal)](std::string& text) {
            double value = 0;
            return CLI::detail::lexical_cast(text, value) && std::isfinite(value) ? std::string()
                                                                                  : refusal + ": " + text;
        },
        "FINITE");
}

int runMain(int argc, char** argv);

} // namespace velmora::cli
