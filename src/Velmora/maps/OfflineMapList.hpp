#pragma once

#include "Velmora/maps/OfflineArea.hpp"
#include "Velmora/maps/TileSource.hpp"
#include "Velmora/maps/TileStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The stored areas and the clean-ups of the tile stores, as the list of offline maps offers them.
class OfflineMapList {
  public:
    explicit OfflineMapList(TileStore store) : store_(std::move(store)) {}

    // Stores `cacheName` ("Cache Name"); false when no area has the key.
    static bool rename(const std::string& key, const std::string& cacheName);

    // Removes every tile of the area's rectangle at zooms 0 to its "zoomLevel" from the permanent
    // store (tiles shared with an overlapping area go too), then the record. Returns the map type
    // name, absent when no area has the key. The tiles are found where downloads put them: the
    // map type's folder with its own extension per zoom.
    std::optional<std::string> deleteArea(const std::string& key,
                                          std::optional<CustomMapTemplate> custom = std::nullopt) const;
    // "Clear Temp Cache": the browsing cache's "maps" folder. Reports "Temporary Cache Deleted".
    std::string clearTempCache() const;
    // "Delete All Maps": every permanent tile. Reports "Local Maps Deleted".
    std::string deleteAllMaps() const;
    // "Delete Current Maps": the permanent tiles of one map type.
    std::string deleteCurrentMaps(const TileSource& source) const;

  private:
    TileStore store_;
};

} // namespace velmora
