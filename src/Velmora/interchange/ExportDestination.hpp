#pragma once

#include "Platform/Date.hpp"
#include "Platform/Home.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

// Where an export writes its file: the path the caller names (written whole or not at all, over
// a file there), or, when none is named, a free name after the track or group in the export
// folder of `home`. The home also holds the pictures and tiles an export draws on.
struct ExportDestination {
    // The export folder of `home`.
    ExportDestination(Home home_ = Home::shared()) : home(std::move(home_)) {}
    ExportDestination(Home home_, std::filesystem::path path_)
        : home(std::move(home_)), path(std::move(path_)) {}

    Home home;
    std::optional<std::filesystem::path> path;

    // The file to write for an export of `name` (as the user sees it) dated `date`, of type
    // `fileType`: the path named, else ExportTrack::filePathForName in the export folder.
    std::filesystem::path fileFor(std::string_view name, std::optional<Date> date,
                                  std::string_view fileType) const;
};

} // namespace velmora
