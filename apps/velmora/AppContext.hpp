#pragma once

#include "Platform/Home.hpp"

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

int runMain(int argc, char** argv);

} // namespace velmora::cli
