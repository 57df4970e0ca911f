#pragma once

#include "Platform/HttpClient.hpp"
#include "Platform/Result.hpp"
#include "Velmora/maps/TileSource.hpp"
#include "Velmora/maps/TileStore.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmora {

// A tile as the map asks for it: Web Mercator XYZ numbers (rows from the top) and the display's
// scale factor.
struct TilePath {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    double contentScaleFactor = 1.0;
};

// The tile source of the map: for every tile the map asks for it looks in the tile stores,
// downloads what is missing (keeping it on disk) and answers the image data or the blank tile.
// Requests may arrive from any thread; answers come on the caller's thread when the stores
// decide, on the HTTP client's thread after a download.
class TileOverlay {
  public:
    // Image data (absent: no data), and the transport error when a download failed.
    using ResultCallback =
        std::function<void(std::optional<std::vector<std::uint8_t>>, std::optional<Error>)>;

    TileOverlay(TileStore store, std::shared_ptr<HttpClient> http);

    // Configures the overlay for a map type (its title; empty means the "customMapType" setting)
    // and, for a user-defined one, its template.
    void setupTileOverlayWithCustomMapType(const std::string& title,
                                           std::optional<CustomMapTemplate> custom = std::nullopt);
    const std::string& customMapType() const { return source_->title(); }
    bool isCustomMap() const { return source_->isCustomMap(); }
    bool geometryFlipped() const { return source_->geometryFlipped(); }
    int maximumZ() const { return maximumZ_; }
    double tileSize() const { return tileSize_; }
    // False for titles drawn over the platform map ("CalTopo", "Open Sea Maps").
    bool canReplaceMapContent() const;

    // Never download: only stored tiles are shown.
    void setLocalMapsOnly(bool value) { localMapsOnly_ = value; }
    // The tile keys of a downloaded area the overlay shows; absent for the ordinary map.
    void setTileCountDictionary(std::optional<std::unordered_set<std::string>> keys);

    void loadTileAtPath(const TilePath& path, ResultCallback result);
    // The lookup: stores first, then a download when allowed.
    void downloadTileUrl(const std::optional<std::string>& url, const std::filesystem::path& localPath,
                         const TilePath& path, ResultCallback result);
    // Downloads one tile and, on status 200, copies it into the given stores.
    void downloadTileForUrl(const std::string& url, std::optional<std::filesystem::path> localUrl,
                            std::optional<std::filesystem::path> localCacheUrl, ResultCallback result);
    // Copies downloaded bytes to a store path, creating folders; false (logged) on failure.
    bool copyFromLocation(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) const;

    static int maxZoomForMapType(const std::string& title);
    static double originalTileSizeForCustomMapType(const std::string& title);
    static double customTileSizeForCustomMapType(const std::string& title);
    static bool canZoomCustomMapType(const std::string& title);
    static std::string localPathNameForCustomMapType(const std::string& title);
    // Zoom level of a map scale (view points per map point) for tiles of `tileSize` points.
    static int zoomLevelForZoomScale(double zoomScale, double tileSize);
    // Closest camera distance allowed, metres: 25 ÷ (screen scale × tile size ÷ 256).
    static double minMapCameraZoomRangeForMaxZoom(int maxZoom, double screenScale, double tileSize = 256.0);

    // A transparent 256 × 256 PNG, answered where no tile exists.
    static const std::vector<std::uint8_t>& blankTileData();
    // "X_Y_Z".
    static std::string tileKey(std::int64_t x, std::int64_t y, std::int64_t z);
    // Titles of the built-in map types, in the order the map-type list shows them.
    static const std::vector<std::string>& builtInMapTypes();

  private:
    void answerBlank(const ResultCallback& result) const { result(blankTileData(), std::nullopt); }

    TileStore store_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<TileSource> source_;
    int maximumZ_ = 21;
    double tileSize_ = 256.0;
    bool localMapsOnly_ = false;
    mutable std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> tileCountDictionary_;
};

} // namespace velmora
