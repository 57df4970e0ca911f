#pragma once

#include "Platform/Home.hpp"
#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The two tile stores, one relative layout "maps/FOLDER/Z/X/Y.png" (or ".jpg") below each root:
// the Library root keeps the tiles of offline areas for good, the Caches root the tiles fetched
// while browsing (the system may empty it).
//
// A tile path is made only from the map type's folder (one checked path component) and three
// integers, so nothing a template or a server sends can point a write outside the store.
// Tiles are written to a temporary file beside their place and renamed into it: a reader, or a
// download resumed after a crash, sees the whole tile or none.
class TileStore {
  public:
    explicit TileStore(const Home& home) : library_(home.library()), caches_(home.caches()) {}
    TileStore(std::filesystem::path libraryRoot, std::filesystem::path cachesRoot)
        : library_(std::move(libraryRoot)), caches_(std::move(cachesRoot)) {}

    // "maps/FOLDER/Z/X/Y.png" (".jpg" when `jpeg`); absent when FOLDER is not one plain path
    // component (empty, ".", "..", a separator or a NUL in it).
    static std::optional<std::filesystem::path> relativeTilePath(std::string_view folder, std::int64_t z,
                                                                 std::int64_t x, std::int64_t y, bool jpeg);
    // One path component that is not hidden: no separator, NUL or leading dot.
    static bool isSafeFolderName(std::string_view folder);

    std::filesystem::path libraryPath(const std::filesystem::path& relative) const {
        return library_ / relative;
    }
    std::filesystem::path cachesPath(const std::filesystem::path& relative) const {
        return caches_ / relative;
    }
    // The "maps" folders of each root, and of one map type's folder in the Library root.
    std::filesystem::path libraryMaps() const { return library_ / "maps"; }
    std::filesystem::path cachesMaps() const { return caches_ / "maps"; }

    // Writes `bytes` as the tile at `path` (folders created as needed) through a temporary file
    // renamed into place. Temporary files live in "maps/.partial/PID/" of the path's root, so
    // that those of a killed process are found and removed without walking the store. Not
    // synced to disk: a tile lost to a power cut is fetched again, while a sync per tile would
    // cost more than the download itself.
    Status writeTile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) const;
    // Copies the tile at `from` to `to` the same way.
    Status copyTile(const std::filesystem::path& from, const std::filesystem::path& to) const;
    // Removes the temporary files that processes no longer running left behind (killed in the
    // middle of a write).
    void removeStalePartialFiles() const;
    // True when a non-empty tile lies at `path`: an empty file holds no tile.
    static bool hasTile(const std::filesystem::path& path);
    // True when the bytes start as a PNG, JPEG or WebP image does. A server's error page sent
    // with status 200, or an empty answer, is no tile and must not be kept as one.
    static bool isTileImage(std::span<const std::uint8_t> bytes);
    // True when the file at `path` starts as an image (read: its first 12 bytes).
    static bool hasImageTile(const std::filesystem::path& path);
    static std::optional<std::vector<std::uint8_t>> readTile(const std::filesystem::path& path);

  private:
    std::filesystem::path partialFolderFor(const std::filesystem::path& path) const;

    std::filesystem::path library_;
    std::filesystem::path caches_;
};

} // namespace velmora
