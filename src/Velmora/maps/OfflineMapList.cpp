/*
 * Carries out the offline map list's actions: renaming areas, deleting one area's tiles, clearing
 * whole tile folders and removing a map type. The tiles of an area are found again by recomputing
 * its rectangle at each zoom with `DownloadMapTiles`' tile maths and mapping each tile through the
 * `TileSource` into the permanent store. After tiles are deleted, the affected records'
 * "downloadedTileCount" is rewritten, so the stored counts follow the disk.
 */
#include "Velmora/maps/OfflineMapList.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/maps/DownloadMapTiles.hpp"

#include <algorithm>
#include <filesystem>

namespace velmora {

namespace fs = std::filesystem;

// The record is read and written back whole. An empty cache name is stored as given, and `title()`
// then shows the numbered form.
bool OfflineMapList::rename(const std::string& key, const std::string& cacheName) {
    auto area = OfflineArea::withKey(key);
    if (!area) return false;
    area->cacheName = cacheName;
    OfflineArea::save(*area);
    return true;
}

namespace {

// Calls `visit` with the permanent-store path of every tile of the area's rectangle.
template <typename Visit>
void forEachAreaTile(const OfflineArea& area, const TileSource& source, const TileStore& store, Visit visit) {
    for (int z = 0; z <= area.zoomLevel; ++z) {
        // The highest index at zoom z is 2^z − 1, for example 3 at zoom 2. The clamps hold the
        // longitude 180, which maps to column 2^z, to the last column. From zoom 62 up the shift
        // is not taken and every index clamps to 0.
        const auto last = z < 62 ? (std::int64_t{1} << z) - 1 : 0;
        const auto left = std::clamp<std::int64_t>(
            DownloadMapTiles::calculateXTileForLongitude(area.upperLeft.longitude, z), 0, last);
        const auto right = std::clamp<std::int64_t>(
            DownloadMapTiles::calculateXTileForLongitude(area.lowerRight.longitude, z), 0, last);
        const auto top = std::clamp<std::int64_t>(
            DownloadMapTiles::calculateYTileForLatitude(area.upperLeft.latitude, z), 0, last);
        const auto bottom = std::clamp<std::int64_t>(
            DownloadMapTiles::calculateYTileForLatitude(area.lowerRight.latitude, z), 0, last);
        // When the left column lies right of the right one, no tile of that zoom is visited.
        for (auto x = left; x <= right; ++x) {
            for (auto y = top; y <= bottom; ++y) {
                // A tile without a relative path is neither visited, removed nor counted.
                if (const auto relative = source.relativePath(x, y, z)) visit(store.libraryPath(*relative));
            }
        }
    }
}

} // namespace

std::optional<std::string> OfflineMapList::deleteArea(const std::string& key,
                                                      std::optional<CustomMapTemplate> custom) const {
    const auto area = OfflineArea::withKey(key);
    if (!area) return std::nullopt;
    const TileSource source(area->name, std::move(custom));
    // Errors are dropped, so tiles already missing or not removable do not stop the deletion.
    forEachAreaTile(*area, source, store_, [](const fs::path& path) {
        std::error_code ec;
        fs::remove(path, ec);
    });
    // The record goes before the recount, so `all()` no longer lists it.
    OfflineArea::remove(key);
    // Areas of the same map type that overlapped this one have lost the shared tiles.
    for (const auto& other : OfflineArea::all()) {
        if (other.name != area->name) continue;
        // Every other area of the same map type is counted with this area's source, including its
        // `custom` template.
        const auto stored = storedTileCount(other, source);
        // Only records whose count changed are written.
        if (stored != other.downloadedTileCount) OfflineArea::saveDownloadedTileCount(other.keyValue, stored);
    }
    return area->name;
}

std::int64_t OfflineMapList::storedTileCount(const OfflineArea& area, const TileSource& source) const {
    std::int64_t count = 0;
    forEachAreaTile(area, source, store_,
                    [&](const fs::path& path) { count += TileStore::hasImageTile(path); });
    return count;
}

void OfflineMapList::setDownloadedTileCount(const std::optional<std::string>& title, std::int64_t count) {
    for (const auto& area : OfflineArea::all()) {
        // With no title every area matches.
        if (title && area.name != *title) continue;
        if (area.downloadedTileCount != count) OfflineArea::saveDownloadedTileCount(area.keyValue, count);
    }
}

std::string OfflineMapList::clearTempCache() const {
    std::error_code ec;
    // A failed removal is only logged; the success message is still returned.
    fs::remove_all(store_.cachesMaps(), ec);
    if (ec) Log::warning("clear cache error {}", ec.message());
    return Localization::localized("Temporary Cache Deleted");
}

std::string OfflineMapList::deleteAllMaps() const {
    std::error_code ec;
    fs::remove_all(store_.libraryMaps(), ec);
    if (ec) Log::warning("delete maps error {}", ec.message());
    // The counts are set to 0 even when the removal reported an error.
    setDownloadedTileCount(std::nullopt, 0);
    return Localization::localized("Local Maps Deleted");
}

std::string OfflineMapList::deleteCurrentMaps(const TileSource& source) const {
    const std::string folder = source.folder();
    // A folder name that fails the check deletes nothing and leaves the counts unchanged, but the
    // same message is returned.
    if (TileStore::isSafeFolderName(folder)) {
        std::error_code ec;
        fs::remove_all(store_.libraryMaps() / folder, ec);
        if (ec) Log::warning("delete maps error {}", ec.message());
        setDownloadedTileCount(source.title(), 0);
    }
    return Localization::localized("Local Maps Deleted");
}

void OfflineMapList::removeMapType(const TileSource& source) const {
    const std::string folder = source.folder();
    if (TileStore::isSafeFolderName(folder)) {
        // The permanent store and the browsing cache are both cleared of the folder.
        for (const auto& maps : {store_.libraryMaps(), store_.cachesMaps()}) {
            std::error_code ec;
            fs::remove_all(maps / folder, ec);
            if (ec) Log::warning("delete maps error {}", ec.message());
        }
    }
    // Records are removed by title, also when the folder name failed the check.
    for (const auto& area : OfflineArea::all())
        if (area.name == source.title()) OfflineArea::remove(area.keyValue);
}

} // namespace velmora
