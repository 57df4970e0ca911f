/*
 * Runs `archive inspect`, `export` and `export-waypoints`. inspect reads a keyed archive whole,
 * decodes it with every class allowed and prints its root: an object field by field, collections
 * and data as class and counts, scalars as values, through describe for text and summary for JSON.
 * The export commands find a track or waypoint group in the home's store and check any -o target.
 * They then hand the chosen FormatRegistry format's writer an ExportDestination and print counts
 * and the written file name. Each command's options live in a shared_ptr that its callback holds.
 */
#include "Commands.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/interchange/FormatRegistry.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::cli {

namespace {

using Json = nlohmann::ordered_json;
using Kind = ArchiveValue::Kind;

// Member classes of a collection in order of first appearance, with their counts.
std::vector<std::pair<std::string, std::size_t>> memberClasses(const ArchiveValue& collection) {
    // The vector keeps first-appearance order, and each name is found by a linear search. For
    // members A, null, A the result is (A, 2), (null, 1). Callers pass only arrays and sets, whose
    // members() is set.
    std::vector<std::pair<std::string, std::size_t>> tally;
    for (const auto& member : *collection.members()) {
        const std::string name = member.isNull() ? "null" : member.className();
        auto it =
            std::find_if(tally.begin(), tally.end(), [&](const auto& entry) { return entry.first == name; });
        if (it == tally.end())
            tally.emplace_back(name, 1);
        else
            ++it->second;
    }
    return tally;
}

// fmt's "{}" prints the shortest text that reads back as the same double, e.g. 0.1 as "0.1" and
// 2.0 as "2".
std::string numberText(double value) { return fmt::format("{}", value); }

// One line for people: scalars as values, everything else summarised by class and size.
std::string describe(const ArchiveValue& value) {
    switch (value.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return *value.ifBool() ? "true" : "false";
    case Kind::Integer:
        return std::to_string(*value.ifInteger());
    case Kind::Real:
        return numberText(*value.ifReal());
    case Kind::String:
        // The string is quoted and escaped as JSON, so an empty string or one with control
        // characters stays visible.
        return Json(*value.ifString()).dump();
    case Kind::Date:
        return DateFormat::iso8601(*value.ifDate(), true);
    case Kind::Data:
        return fmt::format("{}, {} bytes", value.className(), value.ifData()->size());
    case Kind::Array:
    case Kind::Set: {
        std::string text = fmt::format("{}, {} members", value.className(), value.members()->size());
        const auto tally = memberClasses(value);
        for (std::size_t i = 0; i < tally.size(); ++i)
            text += fmt::format("{}{} {}", i == 0 ? " (" : ", ", tally[i].first, tally[i].second);
        return tally.empty() ? text : text + ")";
    }
    case Kind::Dictionary:
        return fmt::format("{}, {} entries", value.className(), value.entries()->size());
    case Kind::Object:
        return fmt::format("{}, {} fields", value.className(), value.ifObject()->fields.size());
    }
    return {};
}

// This is the JSON counterpart of describe. Scalars become JSON values, dates become ISO 8601
// text, and containers become an object with their class and counts.
Json summary(const ArchiveValue& value) {
    switch (value.kind()) {
    case Kind::Null:
        return nullptr;
    case Kind::Bool:
        return *value.ifBool();
    case Kind::Integer:
        return *value.ifInteger();
    case Kind::Real:
        return *value.ifReal();
    case Kind::String:
        return *value.ifString();
    case Kind::Date:
        return DateFormat::iso8601(*value.ifDate(), true);
    case Kind::Data:
        return Json{{"class", value.className()}, {"bytes", value.ifData()->size()}};
    case Kind::Array:
    case Kind::Set: {
        Json classes = Json::object();
        for (const auto& [name, count] : memberClasses(value))
            classes[name] = count;
        return Json{
            {"class", value.className()}, {"count", value.members()->size()}, {"memberClasses", classes}};
    }
    case Kind::Dictionary:
        return Json{{"class", value.className()}, {"count", value.entries()->size()}};
    case Kind::Object:
        return Json{{"class", value.className()}, {"fields", value.ifObject()->fields.size()}};
    }
    return nullptr;
}

void inspect(const std::string& path, bool json) {
    auto bytes = KeyedUnarchiver::readArchiveFile(path);
    // A file that cannot be read ends with exit 1 and the reader's message.
    if (!bytes) throw CommandFailure{kExitFailure, "cannot read " + path + ": " + bytes.error().message};
    // Every class is accepted: the command shows the archive's structure and builds no records.
    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, ClassSet::anyClass());
    if (!root) {
        Error error = root.error();
        // The path is put into the error so that its description names the file.
        error.file = path;
        throw CommandFailure{kExitFailure, "not a readable keyed archive: " + error.describe()};
    }

    // This is non-null only when the root is of Kind::Object.
    const auto* object = root->ifObject();
    if (json) {
        Json out{{"rootClass", root->className()}};
        if (object) {
            Json fields = Json::object();
            for (const auto& field : object->fields)
                fields[field.key] = summary(field.value);
            out["fields"] = std::move(fields);
        } else if (root->members() || root->entries() || root->ifData()) {
            const Json counts = summary(*root);
            for (const auto& [key, item] : counts.items())
                if (key != "class") out[key] = item;
        } else {
            // A scalar root goes under "value".
            out["value"] = summary(*root);
        }
        std::cout << out.dump(2) << "\n";
        return;
    }
    if (!object) {
        const bool summarised = root->members() || root->entries() || root->ifData();
        // describe already begins containers and data with their class, so only the other roots
        // get the class name in front.
        std::cout << "root: " << (summarised ? "" : root->className() + " ") << describe(*root) << "\n";
        return;
    }
    std::cout << "root: " << root->className() << "\n";
    for (const auto& field : object->fields)
        std::cout << "  " << field.key << ": " << describe(field.value) << "\n";
}

// --- Track archives as files: export and import

Json trackSummary(const Track& track) {
    // A missing uniqueID or name prints as "".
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

struct ExportOptions {
    std::string track;
    std::string format = "bin";
    std::string output;
    bool force = false;
    bool json = false;
};

// Where `-o` may write: never over the store's own files, and over an existing file only when
// told to, since the user may not have meant to lose it.
void checkOutput(const AppContext& context, const ExportOptions& options) {
    std::error_code ec;
    // weakly_canonical resolves ".", ".." and symbolic links in the part of the path that exists,
    // so another spelling of a store file still matches. On failure it returns an empty path, and
    // an empty target skips the comparison.
    const auto target = std::filesystem::weakly_canonical(options.output, ec);
    // The database is refused, and so are its -wal and -shm companions in the home's Library
    // folder.
    for (const char* name : {"Velmora.sqlite", "Velmora.sqlite-wal", "Velmora.sqlite-shm"}) {
        const auto storeFile = std::filesystem::weakly_canonical(context.home.library() / name, ec);
        if (!target.empty() && target == storeFile)
            throw CommandFailure{kExitUsage, "will not write over the store's file " + options.output};
    }
    // A missing file has a status that is neither a folder nor existing, so it passes. A folder is
    // refused even with --force.
    const auto status = std::filesystem::status(options.output, ec);
    if (std::filesystem::is_directory(status))
        throw CommandFailure{kExitUsage, options.output + " is a folder; name the file to write"};
    if (std::filesystem::exists(status) && !options.force)
        throw CommandFailure{kExitUsage, options.output + " exists; --force writes over it"};
}

// Where the writer puts the file: where `-o` names, else a free name in the export folder.
ExportDestination destinationFor(const AppContext& context, const ExportOptions& options) {
    if (options.output.empty()) return ExportDestination(context.home);
    return ExportDestination(context.home, options.output);
}

const FileFormat& formatNamed(const std::string& name) {
    const auto* format = FormatRegistry::named(name);
    // The choices were checked against the same table when the options were parsed.
    if (!format) throw CommandFailure{kExitUsage, "unknown format " + name};
    return *format;
}

// A writer's failure as the user reads it: where `-o` named the file, that file and why.
CommandFailure exportFailure(const ExportOptions& options, const Error& error) {
    // When the writer's error names the file given by -o, the short form names that file. Any
    // other error is described in full.
    if (!options.output.empty() && error.file == options.output)
        return CommandFailure{kExitFailure, "cannot write " + options.output + ": " + error.message};
    return CommandFailure{kExitFailure, "cannot export: " + error.describe()};
}

void exportTrack(AppContext& context, const ExportOptions& options) {
    // The store and the track are looked up first, exiting 1 when none matches and 2 on an
    // ambiguous name. Only then is -o checked, and all of this happens before anything is written.
    auto main = context.mainContext();
    const auto track = context.findTrack(options.track);
    if (!options.output.empty()) checkOutput(context, options);
    const auto written =
        formatNamed(options.format).trackWriter(*main, *track, destinationFor(context, options));
    if (!written) throw exportFailure(options, written.error());
    if (options.json) {
        Json out = trackSummary(*track);
        out["fileName"] = written->file.string();
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::cout << track->name().value_or("") << ": " << countsText(*track) << "\n"
              << written->file.string() << "\n";
}

std::shared_ptr<WaypointGroup> findGroup(ManagedObjectContext& main, const std::string& key) {
    // The uniqueID is tried first, then the name. When neither matches, the command exits 1.
    auto group = main.objectWithUniqueID<WaypointGroup>(key);
    if (!group) group = main.objectWithName<WaypointGroup>(key);
    if (!group) throw CommandFailure{kExitFailure, "no waypoint group \"" + key + "\""};
    return group;
}

void exportWaypoints(AppContext& context, const ExportOptions& options) {
    auto main = context.mainContext();
    const auto group = findGroup(*main, options.track);
    if (!options.output.empty()) checkOutput(context, options);
    auto waypoints = group->waypoint();
    // Waypoints are ordered by position, with a missing position counting as 0. stable_sort keeps
    // the group's own order among equal positions.
    std::stable_sort(waypoints.begin(), waypoints.end(), [](const auto& a, const auto& b) {
        return a->position().value_or(0) < b->position().value_or(0);
    });
    const auto written =
        formatNamed(options.format).waypointWriter(waypoints, *group, destinationFor(context, options));
    if (!written) throw exportFailure(options, written.error());
    if (options.json) {
        // `count` is the number of waypoints the writer reports.
        std::cout << Json{{"fileName", written->file.string()}, {"exportCount", written->count}}.dump(2)
                  << "\n";
        return;
    }
    std::cout << group->name().value_or("") << ": " << written->count << " waypoints\n"
              << written->file.string() << "\n";
}

// The help text of --format: each format the command writes, with what it is.
std::string formatHelp(const std::vector<std::string>& names) {
    std::string text = "File format:";
    for (const auto& name : names)
        text += "\n  " + name + ": " + FormatRegistry::named(name)->description;
    return text;
}

} // namespace

void addArchiveCommands(CLI::App& app, AppContext& context) {
    auto* archive =
        app.add_subcommand("archive", "Read keyed archives (track archives, colours, point lists)");
    archive->require_subcommand(1);

    struct InspectOptions {
        std::string file;
        bool json = false;
    };
    auto options = std::make_shared<InspectOptions>();
    auto* inspectCommand = archive->add_subcommand(
        "inspect", "Show the root class of a keyed archive, its field values and member counts");
    inspectCommand->add_option("FILE", options->file, "The archive")->required();
    inspectCommand->add_flag("--json", options->json, "Print JSON");
    // The callback keeps the shared_ptr, so the options outlive this function through parsing.
    inspectCommand->callback([options] { inspect(options->file, options->json); });

    auto exportOptions = std::make_shared<ExportOptions>();
    auto* exportCommand = app.add_subcommand("export", "Write a stored track into an interchange file");
    exportCommand->add_option("TRACK", exportOptions->track, "The track: its uniqueID or its name")
        ->required();
    exportCommand
        ->add_option("--format", exportOptions->format, formatHelp(FormatRegistry::trackFormatNames()))
        ->check(CLI::IsMember(FormatRegistry::trackFormatNames()))
        ->default_val("bin");
    exportCommand->add_option("-o,--output", exportOptions->output,
                              "Where to write the file (default: a free name in Documents/export)");
    exportCommand->add_flag("--force", exportOptions->force, "Write over an existing file named by -o");
    exportCommand->add_flag("--json", exportOptions->json, "Print JSON");
    // context is captured by reference. It is runMain's local and stays alive through the whole
    // parse.
    exportCommand->callback([&context, exportOptions] { exportTrack(context, *exportOptions); });

    auto waypointOptions = std::make_shared<ExportOptions>();
    auto* waypointCommand =
        app.add_subcommand("export-waypoints", "Write the waypoints of a group into an interchange file");
    // export-waypoints reuses ExportOptions, with `track` holding the group's key and gpx as its
    // default format.
    waypointCommand->add_option("GROUP", waypointOptions->track, "The group: its uniqueID or its name")
        ->required();
    waypointCommand
        ->add_option("--format", waypointOptions->format, formatHelp(FormatRegistry::waypointFormatNames()))
        ->check(CLI::IsMember(FormatRegistry::waypointFormatNames()))
        ->default_val("gpx");
    waypointCommand->add_option("-o,--output", waypointOptions->output,
                                "Where to write the file (default: a free name in Documents/export)");
    waypointCommand->add_flag("--force", waypointOptions->force, "Write over an existing file named by -o");
    waypointCommand->add_flag("--json", waypointOptions->json, "Print JSON");
    waypointCommand->callback([&context, waypointOptions] { exportWaypoints(context, *waypointOptions); });
}

} // namespace velmora::cli
