// velmora waypoints list [--group G] [--json]: the stored waypoints, group by group.

#include "Commands.hpp"

#include "Platform/DateFormat.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Predicate.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace velmora::cli {

namespace {

using json = nlohmann::json;

// Holds the parsed `list` options; CLI11 writes into it while parsing, and the callback reads it
// afterwards. With no `group`, every group's waypoints are printed, followed by the waypoints that
// belong to no group.
struct WaypointOptions {
    std::optional<std::string> group;
    bool json = false;
};

// Formats a coordinate with six decimals, so 47.5 prints as "47.500000". An absent value gives an
// empty cell.
std::string coordinateText(const std::optional<double>& degrees) {
    return degrees ? fmt::format("{:.6f}", *degrees) : std::string();
}

// Absent, NaN and infinite values all become JSON null, so each JSON record always carries every
// numeric key.
json optionalNumber(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

void listWaypoints(AppContext& context, const WaypointOptions& options) {
    auto& main = *context.mainContext();
    // Groups come sorted by date, then by name, and this order decides the order of the whole
    // listing.
    auto groups = main.fetch<WaypointGroup>(Predicate(), {{"date"}, {"name"}});
    if (options.group) {
        // A group is named by its name or its uniqueID (in any letter case).
        std::string key = *options.group;
        // The name must match exactly, while the uniqueID is compared against an upper-cased copy
        // of the key. So "ab12" finds a group whose uniqueID reads "AB12".
        std::string upper = key;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // Keeps every group that matches either way, so two groups sharing a name are both listed.
        std::erase_if(groups, [&](const auto& g) { return g->name() != key && g->uniqueID() != upper; });
        // An unmatched `--group` ends the command with kExitFailure instead of printing an empty
        // list.
        if (groups.empty()) throw CommandFailure{kExitFailure, "no waypoint group \"" + key + "\""};
    }
    std::vector<std::shared_ptr<Waypoint>> waypoints;
    for (const auto& group : groups) {
        // Each group's waypoints are sorted by position, then by name, and appended in group
        // order, so one group's waypoints stay contiguous.
        auto members = main.fetch<Waypoint>(Predicate::equal("group", group.get()), {{"position"}, {"name"}});
        waypoints.insert(waypoints.end(), members.begin(), members.end());
    }
    // Ungrouped waypoints are appended after all grouped ones, and only when the listing is
    // unfiltered.
    if (!options.group) {
        // Waypoints outside every group are listed too.
        auto loose = main.fetch<Waypoint>(Predicate::isNil("group"), {{"position"}, {"name"}});
        waypoints.insert(waypoints.end(), loose.begin(), loose.end());
    }

    if (options.json) {
        json out = json::array();
        for (const auto& w : waypoints) {
            const auto group = w->group();
            out.push_back({{"name", w->name().value_or("")},
                           {"group", group ? json(group->name().value_or("")) : json(nullptr)},
                           {"latitude", optionalNumber(w->latitude())},
                           {"longitude", optionalNumber(w->longitude())},
                           {"altitude", optionalNumber(w->altitude())},
                           {"date", w->date() ? json(DateFormat::iso8601(*w->date())) : json(nullptr)},
                           {"notes", w->notes().value_or("")},
                           {"uniqueID", w->uniqueID().value_or("")}});
        }
        // Prints the JSON array indented by two spaces; an empty selection prints `[]`.
        std::cout << out.dump(2) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> rows;
    // The table has seven columns: name, group, latitude, longitude, altitude, date and uniqueID.
    // Notes appear only in the JSON output.
    std::vector<std::size_t> widths(7, 0);
    for (const auto& w : waypoints) {
        const auto group = w->group();
        rows.push_back({w->name().value_or(""), group ? group->name().value_or("") : std::string(),
                        coordinateText(w->latitude()), coordinateText(w->longitude()),
                        w->altitude() ? fmt::format("{:.1f} m", *w->altitude()) : std::string(),
                        w->date() ? DateFormat::iso8601(*w->date()) : std::string(),
                        w->uniqueID().value_or("")});
        // Each column's width is the longest cell it holds, measured in bytes.
        for (std::size_t i = 0; i < rows.back().size(); ++i)
            widths[i] = std::max(widths[i], rows.back()[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads every cell except the last one to its column width plus two spaces. With a
            // width of 5, the cell "ab" gets 5 spaces after it.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::cout << line << "\n";
    }
}

} // namespace

void addWaypointsCommands(CLI::App& app, AppContext& context) {
    // The options live on the heap and are captured by value in the callback, so they outlive this
    // function. The context is captured by reference and must outlive the app.
    auto options = std::make_shared<WaypointOptions>();
    // Requiring exactly one subcommand makes a bare `velmora waypoints` a usage error.
    auto* waypoints = app.add_subcommand("waypoints", "Stored waypoints")->require_subcommand(1);
    auto* list = waypoints->add_subcommand(
        "list",
        "Every waypoint with its group, latitude, longitude, altitude, date and uniqueID, group by group");
    list->add_option("--group", options->group, "Only the waypoints of this group (its name or uniqueID)");
    list->add_flag("--json", options->json, "Print JSON");
    list->callback([&context, options] { listWaypoints(context, *options); });
}

} // namespace velmora::cli
