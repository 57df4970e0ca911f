#include "Velmora/maps/OfflineMapList.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/maps/DownloadMapTiles.hpp"

#include <filesystem>

namespace velmora {

namespace fs = std::filesystem;

bool OfflineMapList::rename(const std::string& key, const std::string& cacheName) {
    auto area = OfflineArea::withKey(key);
    if (!area) return false;
    area->cacheName = cacheName;
    OfflineArea::save(*area);
    return true;
}

std::optional<std::string> OfflineMapList::deleteArea(const std::string& key,
                                                      std::optional<CustomMapTemplate> custom) const {
    const auto area = OfflineArea::withKey(key);
    if (!area) return std::nullopt;
    const TileSource source(area->name, std::move(custom));
    for (int z = 0; z <= area->zoomLevel; ++z) {
        const auto left = DownloadMapTiles::calculateXTileForLongitude(area->upperLeft.longitude, z);
        const auto right = DownloadMapTiles::calculateXTileForLongitude(area->lowerRight.longitude, z);
        const auto top = DownloadMapTiles::calculateYTileForLatitude(area->upperLeft.latitude, z);
        const auto bottom = DownloadMapTiles::calculateYTileForLatitude(area->lowerRight.latitude, z);
        for (auto x = left; x <= right; ++x) {
            for (auto y = top; y <= bottom; ++y) {
                const auto relative = source.relativePath(x, y, z);
                if (!relative) continue;
                std::error_code ec;
                fs::remove(store_.libraryPath(*relative), ec);
            }
        }
    }
    OfflineArea::remove(key);
    return area->name;
}

std::string OfflineMapList::clearTempCache() const {
    std::error_code ec;
    fs::remove_all(store_.cachesMaps(), ec);
    if (ec) Log::warning("clear cache error {}", ec.message());
    return Localization::localized("Temporary Cache Deleted");
}

std::string OfflineMapList::deleteAllMaps() const {
    std::error_code ec;
    fs::remove_all(store_.libraryMaps(), ec);
    if (ec) Log::warning("delete maps error {}", ec.message());
    return Localization::localized("Local Maps Deleted");
}

std::string OfflineMapList::deleteCurrentMaps(const TileSource& source) const {
    const std::string folder = source.folder();
    if (TileStore::isSafeFolderName(folder)) {
        std::error_code ec;
        fs::remove_all(store_.libraryMaps() / folder, ec);
        if (ec) Log::warning("delete maps error {}", ec.message());
    }
    return Localization::localized("Local Maps Deleted");
}

} // namespace velmora
