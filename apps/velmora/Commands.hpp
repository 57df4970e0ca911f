#pragma once

// The command groups: what registers commands needs CLI11; what only runs them (main.cpp, the
// source option) includes AppContext.hpp and stays clear of it.
#include "AppContext.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <string>

namespace velmora::cli {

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
void addAccountCommands(CLI::App& app, AppContext& context);   // account, friends
void addShareCommands(CLI::App& app, AppContext& context);     // share
void addServeCommands(CLI::App& app, AppContext& context);     // serve
void addLiveCommands(CLI::App& app, AppContext& context);      // live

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

} // namespace velmora::cli
