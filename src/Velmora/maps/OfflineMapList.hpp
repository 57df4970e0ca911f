#pragma once

#include "Velmora/maps/OfflineArea.hpp"
#include "Velmora/maps/TileSource.hpp"
#include "Velmora/maps/TileStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The stored areas and the clean-ups of the tile stores, as the list of offline maps offers them.
// Every clean-up of the permanent store brings the area records it touched back in line with what
// is on disk, so no area is listed as complete whose tiles are gone.
class OfflineMapList {
  public:
    explicit OfflineMapList(TileStore store) : store_(std::move(store)) {}

    // Stores `cacheName` ("Cache Name"); false when no area has the key.
    static bool rename(const std::string& key, const std::string& cacheName);

    // Removes every tile of the area's rectangle at zooms 0 to its "zoomLevel" from the permanent
    // store (tiles shared with an overlapping area go too, and those areas are counted again),
    // then the record. Returns the map type name, absent when no area has the key. The tiles are
    // found where downloads put them: the map type's folder with its own extension per zoom.
    std::optional<std::string> deleteArea(const std::string& key,
                                          std::optional<CustomMapTemplate> custom = std::nullopt) const;
    // "Clear Temp Cache": the browsing cache's "maps" folder. Reports "Temporary Cache Deleted".
    std::string clearTempCache() const;
    // "Delete All Maps": every permanent tile; every area then holds none. Reports "Local Maps
    // Deleted".
    std::string deleteAllMaps() const;
    // "Delete Current Maps": the permanent tiles of one map type; its areas then hold none.
    std::string deleteCurrentMaps(const TileSource& source) const;
    // Everything of a map type that goes away (a removed custom map): its tiles in both stores
    // and its area records.
    void removeMapType(const TileSource& source) const;

    // The tiles of an area's rectangle (zooms 0 to its "zoomLevel") that are in the permanent
    // store.
    std::int64_t storedTileCount(const OfflineArea& area, const TileSource& source) const;

  private:
    // Sets "downloadedTileCount" of every area of `title` (every area when absent) to `count`.
    static void setDownloadedTileCount(const std::optional<std::string>& title, std::int64_t count);

    TileStore store_;
};

} // namespace velmora
