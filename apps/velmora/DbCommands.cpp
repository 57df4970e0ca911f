/*
 * Implements the `db` subcommands (info, check, maintenance) and the AppContext accessors that the
 * other commands use to reach the store. AppContext::store opens the store on first use and caches
 * it, and mainContext and findTrack build on it. addDbCommands registers the subcommands, whose
 * callbacks call the file-local functions. Every error reaches the caller as a CommandFailure that
 * carries an exit code.
 */
#include "Commands.hpp"

#include "Platform/Log.hpp"
#include "Velmora/interchange/BackupData.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreCheck.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/TrackLookup.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

namespace velmora::cli {

// Opens the store on the first call, registers it as the shared manager and caches it in
// storeManager, so later calls return the same manager. Because failure is read right after
// setupCoreDataWithCompletion returns, only a completion that has already run by then can report
// an error.
CoreDataManager& AppContext::store() {
    if (!storeManager) {
        CoreDataManager::Dependencies dependencies;
        dependencies.home = home;
        dependencies.backups = std::make_shared<BackupDataHooks>(home); // archives, not log lines
        auto manager = std::make_shared<CoreDataManager>(std::move(dependencies));
        std::optional<Error> failure;
        manager->setupCoreDataWithCompletion(
            [&](const StoreDescription&, const std::optional<Error>& error) { failure = error; });
        // The throw comes before setShared and before the cache is filled, so a failed open leaves
        // nothing behind and the next call tries again.
        if (failure) throw CommandFailure{kExitFailure, "cannot open the store: " + failure->describe()};
        CoreDataManager::setShared(manager);
        // Leftover backup files are removed only when the store opened writable.
        if (auto container = manager->persistentContainer();
            container && container->persistentStore() && !container->persistentStore()->isReadOnly())
            BackupData::removeLeftovers(manager->storeUrl(), home);
        storeManager = std::move(manager);
    }
    return *storeManager;
}

std::shared_ptr<ManagedObjectContext> AppContext::mainContext() {
    auto main = store().managedObjectContext();
    if (!main) throw CommandFailure{kExitFailure, "the store has no main context"};
    return main;
}

// An ambiguous key exits with the usage code, so the user is told to be more specific, while a key
// that matches nothing exits with the failure code.
std::shared_ptr<Track> AppContext::findTrack(const std::string& key) {
    auto lookup = TrackLookup::find(*mainContext(), key);
    if (!lookup.found()) throw CommandFailure{lookup.ambiguous() ? kExitUsage : kExitFailure, lookup.message};
    return lookup.track;
}

namespace {

// The pointers stay owned by the shared model. Sorting by name fixes the order in which entities
// are counted.
std::vector<const EntityDescription*> entitiesByName() {
    std::vector<const EntityDescription*> entities;
    for (const auto& entity : ManagedObjectModel::shared().entities())
        entities.push_back(entity.get());
    std::sort(entities.begin(), entities.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    return entities;
}

// Counts every entity through the main context. Text mode prints the schema version, then the
// counts, then the store path, and JSON mode prints the same data as one object.
void info(AppContext& context, bool json) {
    auto& store = context.store();
    auto main = store.managedObjectContext();
    nlohmann::json counts = nlohmann::json::object();
    for (const auto* entity : entitiesByName())
        counts[entity->name()] = main->count(FetchRequest(*entity));
    // The reported version is the code's current schema constant and is not read from the store
    // file.
    const int version = StoreSchema::kCurrentVersion;
    if (json) {
        std::cout << nlohmann::json{{"store", store.storeUrl().string()},
                                    {"schemaVersion", version},
                                    {"objects", counts}}
                         .dump(2)
                  << "\n";
        return;
    }
    std::cout << "schema version: " << version << "\nobjects:\n";
    for (const auto& [name, count] : counts.items())
        std::cout << "  " << name << ": " << count.get<long long>() << "\n";
    std::cout << "store: " << store.storeUrl().string() << "\n";
}

void check(AppContext& context, bool json) {
    // The file is checked without opening the store, which a damaged store may not survive; a
    // home without a store gets its new, empty one first.
    const auto file = context.home.library() / CoreDataManager::kStoreFileName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) context.store();
    // A check that cannot run at all exits with its own error and prints no report.
    auto report = StoreCheck::runOnFile(file);
    if (!report) throw CommandFailure{kExitFailure, report.error().describe()};
    // With onlyFound set, entities with a zero count are dropped: {("Track",0),("Waypoint",3)}
    // becomes {"Waypoint":3}. Orphaned points are printed with onlyFound false, so their zero
    // counts show too.
    auto asObject = [](const std::vector<std::pair<std::string, std::int64_t>>& counts, bool onlyFound) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [name, count] : counts)
            if (!onlyFound || count > 0) out[name] = count;
        return out;
    };
    if (json) {
        std::cout << nlohmann::json{{"integrity", report->isSound()
                                                      ? nlohmann::json("ok")
                                                      : nlohmann::json(report->integrityProblems)},
                                    {"orphanedPoints", asObject(report->orphanedPoints, false)},
                                    {"missingUniqueID", asObject(report->missingUniqueIDs, true)}}
                         .dump(2)
                  << "\n";
    } else {
        std::cout << "integrity: " << (report->isSound() ? "ok" : "damaged") << "\n";
        for (const auto& problem : report->integrityProblems)
            std::cout << "  " << problem << "\n";
        std::cout << "orphaned points:\n";
        for (const auto& [name, count] : report->orphanedPoints)
            std::cout << "  " << name << ": " << count << "\n";
        std::cout << "objects without uniqueID:";
        const auto missing = asObject(report->missingUniqueIDs, true);
        if (missing.empty()) std::cout << " none";
        std::cout << "\n";
        for (const auto& [name, count] : missing.items())
            std::cout << "  " << name << ": " << count.get<long long>() << "\n";
    }
    // The throw comes after the report is printed, so a damaged store still shows its problems
    // while the exit code reports the failure.
    if (!report->isSound()) throw CommandFailure{kExitFailure, "the store failed its integrity check"};
}

void maintenance(AppContext& context) {
    auto& store = context.store();
    const auto report = store.runMaintenance();
    // What the repairs report: their counts, then how long the orphan clean-up took.
    for (const auto& line : report.lines)
        if (line.find(" count ") != std::string::npos) std::cout << line << "\n";
    // rfind at position 0 tests for the prefix, so only the timing line itself is printed, after
    // every count line.
    for (const auto& line : report.lines)
        if (line.rfind("maintenance running time", 0) == 0) std::cout << line << "\n";
    // The failures themselves were logged to stderr as they happened.
    if (!report.ok())
        throw CommandFailure{kExitFailure, "maintenance failed; the failed repairs run again next time"};
}

} // namespace

void addDbCommands(CLI::App& app, AppContext& context) {
    auto* db = app.add_subcommand("db", "Look after the object store")->require_subcommand(1);
    // One flag value is shared by info and check. require_subcommand(1) lets only one of them run,
    // and the callbacks hold the shared_ptr, so the bool outlives this function.
    auto json = std::make_shared<bool>(false);

    auto* infoCommand = db->add_subcommand("info", "Store path, schema version and objects per entity");
    infoCommand->add_flag("--json", *json, "Machine-readable output");
    // context is captured by reference and must outlive the parsed app.
    infoCommand->callback([&context, json] { info(context, *json); });

    auto* checkCommand =
        db->add_subcommand("check", "SQLite integrity check, orphaned points and objects without uniqueID");
    checkCommand->add_flag("--json", *json, "Machine-readable output");
    checkCommand->callback([&context, json] { check(context, *json); });

    db->add_subcommand("maintenance", "Run the maintenance repairs")->callback([&context] {
        maintenance(context);
    });
}

} // namespace velmora::cli
