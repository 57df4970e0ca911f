/*
 * Builds the velmora command line from the global options and each group's commands, runs the one
 * subcommand given, and turns every outcome into an exit code. Nothing touches the home folder
 * during parsing: parse_complete_callback sets it up only after parsing succeeds. --help,
 * --version and bad input end parsing with a CLI::ParseError, so they create nothing.
 */
#include "Commands.hpp"

#include "Platform/InputFile.hpp"
#include "Platform/Log.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

namespace velmora::cli {

int runMain(int argc, char** argv) {
    CLI::App app{"Velmora: GPS tracks, waypoints, coordinates and maps"};
    // Zero or one subcommand may be given. With none, help is printed and the exit code is 0.
    app.require_subcommand(0, 1);
    AppContext context;
    app.add_option("--home", context.homeOption,
                   "Home folder (default: $VELMORA_HOME or ~/.local/share/velmora)");
    app.add_flag("-v,--verbose", context.verbose, "Print the log");
    std::uint64_t archiveLimit = InputFile::kDefaultArchiveLimit;
    app.add_option("--archive-limit", archiveLimit,
                   "Largest keyed archive or KML document read whole, e.g. 2GiB (default 1GiB; 0: no limit)")
        ->transform(CLI::AsSizeValue(false));
    app.set_version_flag("--version", std::string("velmora ") + VELMORA_VERSION);

    app.parse_complete_callback([&] {
        // An empty home would put Documents/, Library/ and Caches/ into the current folder.
        if (context.homeOption && context.homeOption->empty())
            throw CommandFailure{kExitUsage, "--home needs a folder"};
        // An explicit --home wins; without one, Home::fromEnvironment decides.
        context.home = context.homeOption ? Home(*context.homeOption) : Home::fromEnvironment();
        Home::setShared(context.home);
        InputFile::setArchiveLimit(archiveLimit);
        if (context.verbose) Log::setThreshold(LogLevel::Debug);
        // As at every launch: the settings upgrade runs first, before anything reads a setting.
        if (auto created = context.home.create(); !created)
            throw CommandFailure{kExitFailure, created.error().describe()};
        UserDefaults::install(SettingsStores::openInHome(context.home));
        UserDefaults::updateUserDefaults();
    });

    addSettingsCommands(app, context);
    addDbCommands(app, context);
    addArchiveCommands(app, context);
    addImportCommands(app, context);
    addCoordsCommands(app, context);
    addTracksCommands(app, context);
    addLocationCommands(app, context);
    addRecordCommands(app, context);
    addBackupCommands(app, context);
    addWaypointsCommands(app, context);
    addMapsCommands(app, context);
    addAccountCommands(app, context);
    addShareCommands(app, context);
    addServeCommands(app, context);
    addLiveCommands(app, context);

    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty()) {
            std::cout << app.help();
        }
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // app.exit prints the help, the version or the parse error. Help and version give 0, and
        // every other parse error becomes exit 2.
        return code == 0 ? 0 : kExitUsage;
    } catch (const CommandFailure& failure) {
        if (!failure.message.empty()) std::cerr << "velmora: " << failure.message << "\n";
        // A failure with an empty message exits with its code and prints nothing.
        return failure.exitCode;
    } catch (const std::bad_alloc&) {
        std::cerr << "velmora: out of memory\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        // Whatever escaped the command is reported, never an abort with a core dump.
        std::cerr << "velmora: " << e.what() << "\n";
        return kExitFailure;
    }
    return 0;
}

} // namespace velmora::cli
