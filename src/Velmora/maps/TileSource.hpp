#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CustomMap;

// What a user-defined map type needs to address its tiles, copied out of its `CustomMap` so
// that downloads on other threads never touch the stored object.
struct CustomMapTemplate {
    std::string name;
    std::string url;
    std::vector<std::string> urlArray;
    std::int64_t urlCode = 4;
    std::int64_t serverIndexType = 0; // 0 none, 1 number, 2 letter
    std::int64_t startIndex = 0;
    std::int64_t stopIndex = 0;
    bool geometryFlipped = false;
    std::string localPath;

    static CustomMapTemplate fromCustomMap(const CustomMap& map);
};

// The address of every tile of one map type: its remote URL (built-in provider paths or a
// custom template) and its place in the tile store. Hosts and keys come from the settings at
// construction; a provider without a host, or with a key of the wrong length, has no URL and
// its map shows only stored tiles.
class TileSource {
  public:
    explicit TileSource(std::string title, std::optional<CustomMapTemplate> custom = std::nullopt);
    TileSource(const TileSource& other);
    TileSource& operator=(const TileSource&) = delete;

    const std::string& title() const { return title_; }
    bool isCustomMap() const { return custom_.has_value(); }
    const std::optional<CustomMapTemplate>& customMap() const { return custom_; }
    bool geometryFlipped() const { return custom_ && custom_->geometryFlipped; }

    // The URL of tile (x, y, z) with top-origin rows, or absent when the map type has none.
    // Advances the rotating subdomain or server index shared by all requests of this source.
    std::optional<std::string> urlForTile(std::int64_t x, std::int64_t y, std::int64_t z);
    // The tile-store folder: the title, "Velmora Terrain Maps" for "Velmora Topo Maps", a
    // custom map's `localPath`.
    std::string folder() const;
    // Tiles of this type at zoom z are JPEG (stored with ".jpg").
    bool isJPEG(std::int64_t z) const;
    // "maps/FOLDER/Z/X/Y.png|jpg", absent when the folder is not a plain name.
    std::optional<std::filesystem::path> relativePath(std::int64_t x, std::int64_t y, std::int64_t z) const;

    // Only http and https templates are fetched.
    static bool isWebURL(const std::string& url);
    // The URL as it may appear in the log: its query (where access keys travel) left out.
    static std::string redactedURL(const std::string& url);

  private:
    std::optional<std::string> builtInURL(std::int64_t x, std::int64_t y, std::int64_t z);
    std::optional<std::string> customURL(std::int64_t x, std::int64_t y, std::int64_t z);
    // The next value of the rotation over [start, stop] (inclusive).
    std::int64_t nextIndex(std::int64_t start, std::int64_t stop);

    std::string title_;
    std::optional<CustomMapTemplate> custom_;
    std::atomic<std::int64_t> tileNum_{0};
    bool tileNumStarted_ = false;
};

} // namespace velmora
