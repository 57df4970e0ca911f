#pragma once

#include "Platform/Home.hpp"
#include "Velmora/viewer/ViewerReply.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

class CoreDataManager;
class TileOverlay;

// The viewer's answers over the store, in the user's units and texts: every text comes from the
// same library code as the command line's (statistics rows, split rows, chart labels, coordinate
// texts), so the page and `velmora stats` cannot disagree. Everything except `tile` runs on the
// main run loop, where the store's main context lives.
class ViewerApi {
  public:
    ViewerApi(std::shared_ptr<CoreDataManager> store, Home home, bool offline);
    ~ViewerApi();

    // The settings that change what the page shows.
    ViewerReply settings() const;
    // Every track, newest first, with its folder and its list texts.
    ViewerReply tracks() const;
    // One track opened: statistics rows, splits, chart axes and labels, the simplified line
    // coloured by "trackMapColor", named points and overlays.
    ViewerReply track(const std::string& uniqueID);
    // The full series of the opened track, little-endian, each `count` long: x, speed, altitude and
    // heart rate as 32-bit floats, then latitude and longitude as doubles (NaN where a position is
    // missing).
    ViewerReply series(const std::string& uniqueID);
    // One sample of the series as texts: the x value, each series' value, the position.
    ViewerReply sample(const std::string& uniqueID, std::int64_t index);
    // The three x-axis labels of the opened track's charts showing x values `from` to `to`: at a
    // quarter, a half and three quarters of that part, empty beyond the track's end.
    ViewerReply xLabels(const std::string& uniqueID, double from, double to);
    // The course points from `offset`, at most `limit` (up to kMaxPageSize).
    ViewerReply points(const std::string& uniqueID, std::int64_t offset, std::int64_t limit) const;
    static constexpr std::int64_t kMaxPageSize = 5000;
    // Waypoint groups with their waypoints, and those without a group.
    ViewerReply waypoints() const;
    // A ground overlay's picture.
    ViewerReply overlayImage(const std::string& uniqueID) const;
    // Every ground overlay with its bounds (and its track, when it has one).
    ViewerReply overlays() const;
    // The offline areas, newest first.
    ViewerReply areas() const;
    // A position as the user's coordinate format and datum write it.
    ViewerReply coordinates(double latitude, double longitude) const;
    // The MGRS lines of the visible part of the map for its width in metres.
    ViewerReply grid(double south, double west, double north, double east, double spanMetres) const;
    // Writes the track in a format of the export table and answers the file.
    ViewerReply exportTrack(const std::string& uniqueID, const std::string& format) const;
    // Imports `file` (named as the user's file, in a folder of its own that is removed after)
    // with the readers of the command line; `done` gets the answer on the main loop once the
    // import has ended.
    void importFile(const std::filesystem::path& file, std::function<void(ViewerReply)> done);

    // Makes the tile source of map type `map` (a built-in title, or a custom map of the store):
    // false when there is none. Main loop.
    bool prepareTileMap(const std::string& map);
    // Any thread.
    bool hasTileMap(const std::string& map);
    // A tile of a prepared map type through the tile look-up (stores first; downloads unless
    // offline). Any thread.
    ViewerReply tile(const std::string& map, std::int64_t z, std::int64_t x, std::int64_t y);

    const Home& home() const { return home_; }

  private:
    struct Opened;
    Opened* open(const std::string& uniqueID);

    std::shared_ptr<CoreDataManager> store_;
    Home home_;
    bool offline_;
    std::unique_ptr<Opened> opened_;
    std::mutex tileMutex_;
    std::map<std::string, std::shared_ptr<TileOverlay>> overlays_;
};

} // namespace velmora
