/*
 * Answers the map's tile requests. loadTileAtPath checks that a tile's XYZ lies inside the world
 * at its zoom, then asks the TileSource for the tile's relative store path and URL.
 * downloadTileUrl then looks in the library and caches stores and hands any download to the HTTP
 * client. When a downloaded-area key set is installed, only tiles in that set are served, and
 * their downloads are kept in the library store; otherwise downloads are kept in caches. Each
 * answer is image bytes, the blank tile, or no data with an optional error. Static helpers turn a
 * title into its maximum zoom, tile size and folder, and a map scale into a zoom level.
 */
#include "Velmora/maps/TileOverlay.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velmora {

namespace {

// Substring test used to match titles by provider name, so contains("CalTopo US Topo Maps",
// "CalTopo") is true.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The mapType setting value under which the map shows no tiles at all.
constexpr std::int64_t kMapTypeNoTiles = 4;

// Width of the world in map points at the platform map's scale 1 (2^28).
constexpr double kWorldWidthMapPoints = 268435456.0;

// Titles drawn with 512-point tiles; every other title is taken as 256, and these six are never
// doubled by the display-zoom setting.
constexpr const char* kFullSizeTitles[] = {"Velmora Street Maps",    "Velmora Topo Maps",
                                           "Velmora Satellite Maps", "Velmora Dark Maps",
                                           "Velmora Light Maps",     "Velmora Maps"};

} // namespace

// Starts with an empty-titled source so the title getters work before setup; maximumZ_ and
// tileSize_ keep 21 and 256 until setupTileOverlayWithCustomMapType runs.
TileOverlay::TileOverlay(TileStore store, std::shared_ptr<HttpClient> http)
    : store_(std::move(store)), http_(std::move(http)), source_(std::make_shared<TileSource>("")) {}

// Builds a fresh TileSource and recomputes zoom and tile size from the chosen title. An empty
// title falls back to the customMapType setting, and with no setting the title stays empty, which
// maxZoomForMapType maps to 21, with tile size 256 (512 with display zoom on).
void TileOverlay::setupTileOverlayWithCustomMapType(const std::string& title,
                                                    std::optional<CustomMapTemplate> custom) {
    std::string chosen = title;
    if (chosen.empty()) chosen = UserDefaults::checkStringDefaults(SettingsKey::customMapType).value_or("");
    source_ = std::make_shared<TileSource>(chosen, std::move(custom));
    maximumZ_ = maxZoomForMapType(chosen);
    tileSize_ = customTileSizeForCustomMapType(chosen);
}

// Matching is by substring, so every "CalTopo …" title is refused as well as "Open Sea Maps".
bool TileOverlay::canReplaceMapContent() const {
    return !contains(source_->title(), "CalTopo") && !contains(source_->title(), "Open Sea Maps");
}

// Guarded by mutex_ because downloadTileUrl reads the set from whichever thread asks for a tile.
void TileOverlay::setTileCountDictionary(std::optional<std::unordered_set<std::string>> keys) {
    std::lock_guard lock(mutex_);
    tileCountDictionary_ = std::move(keys);
}

void TileOverlay::loadTileAtPath(const TilePath& path, ResultCallback result) {
    // One local copy serves both the path and the URL. In the next check z is capped at 62 so 1 <<
    // z stays within int64; at z = 2, for example, valid x and y run 0 to 3.
    auto source = source_;
    // Rows and columns beyond the world at this zoom are no tiles: nothing to ask for.
    if (path.z < 0 || path.z > 62 || path.x < 0 || path.y < 0 || path.x >= (std::int64_t{1} << path.z) ||
        path.y >= (std::int64_t{1} << path.z))
        return answerBlank(result);
    // A source that yields no store path gets the blank tile and never reaches the network.
    const auto relative = source->relativePath(path.x, path.y, path.z);
    if (!relative) return answerBlank(result);
    // Above the maximum zoom no URL is built, so no request can leave.
    const auto url = path.z > maximumZ_ ? std::nullopt : source->urlForTile(path.x, path.y, path.z);
    // A missing URL (above maximum zoom, or no host for the title) still lets stored tiles be
    // served, except that downloadTileUrl blanks everything above maximumZ_.
    downloadTileUrl(url, *relative, path, std::move(result));
}

void TileOverlay::downloadTileUrl(const std::optional<std::string>& url,
                                  const std::filesystem::path& localPath, const TilePath& path,
                                  ResultCallback result) {
    // Both blank cases are decided before any disk access, so tiles stored above maximumZ_ are
    // never shown either.
    if (UserDefaults::checkIntDefaults(SettingsKey::mapType) == kMapTypeNoTiles || path.z > maximumZ_)
        return answerBlank(result);
    // Area downloads are written to the library path, ordinary ones to the caches path (see
    // below).
    const auto library = store_.libraryPath(localPath);
    const auto caches = store_.cachesPath(localPath);

    // inArea stays empty when no key set is installed. The lock covers only the lookup, never the
    // disk reads or the download. Tile (3, 5, 4) is looked up as "3_5_4".
    std::optional<bool> inArea;
    {
        std::lock_guard lock(mutex_);
        if (tileCountDictionary_) inArea = tileCountDictionary_->count(tileKey(path.x, path.y, path.z)) > 0;
    }
    // Area mode: tiles outside the set are blank. Inside it, library is tried and then caches, and
    // the first file that exists decides: one that readTile rejects answers blank instead of
    // falling through to the next store or to a download.
    if (inArea) {
        if (!*inArea) return answerBlank(result);
        for (const auto& file : {library, caches}) {
            std::error_code ec;
            if (!std::filesystem::exists(file, ec)) continue;
            if (auto data = TileStore::readTile(file)) return result(std::move(data), std::nullopt);
            return answerBlank(result);
        }
        // A tile in the set with no stored file is downloaded into the library store, unless the
        // overlay is local-only or there is no URL.
        if (!url || localMapsOnly_) return answerBlank(result);
        return downloadTileForUrl(*url, library, std::nullopt, std::move(result));
    }

    // Ordinary mode: the library store is read even when local-only, while caches is skipped in
    // that case. readTile's result goes to the callback unchecked, so a failed read answers no
    // data instead of the blank tile.
    std::error_code ec;
    if (std::filesystem::exists(library, ec)) return result(TileStore::readTile(library), std::nullopt);
    if (!localMapsOnly_ && std::filesystem::exists(caches, ec))
        return result(TileStore::readTile(caches), std::nullopt);
    if (localMapsOnly_ || !url) return answerBlank(result);
    // A fresh download in ordinary mode is kept only in the caches store.
    downloadTileForUrl(*url, std::nullopt, caches, std::move(result));
}

// The callback runs later on the HTTP client's thread and captures this, so the overlay has to
// outlive every request it starts.
void TileOverlay::downloadTileForUrl(const std::string& url, std::optional<std::filesystem::path> localUrl,
                                     std::optional<std::filesystem::path> localCacheUrl,
                                     ResultCallback result) {
    http_->fetch(url, [this, url, localUrl = std::move(localUrl), localCacheUrl = std::move(localCacheUrl),
                       result = std::move(result)](HttpResponse&& response) {
        // Cancellation and transport errors carry the URL cut at its query by redactedURL, so keys
        // sent as query parameters stay out of error text.
        if (response.cancelled) return result(std::nullopt, Error("cancelled", TileSource::redactedURL(url)));
        if (response.transportError)
            return result(std::nullopt, Error(*response.transportError, TileSource::redactedURL(url)));
        // Every non-200 status is logged, and nothing is stored for it.
        if (response.status != 200) {
            Log::info("status code {}", response.status);
            // 404 and 410 say the server has no such tile; any other status is its failure.
            if (response.status == 404 || response.status == 410) return result(std::nullopt, std::nullopt);
            return result(std::nullopt, Error(fmt::format("the server answered HTTP {}", response.status),
                                              TileSource::redactedURL(url)));
        }
        // An error page or an empty answer sent with 200 is no tile: never kept, never shown.
        if (!TileStore::isTileImage(response.body))
            return result(std::nullopt, Error(response.body.empty()
                                                  ? std::string("the server answered HTTP 200 with nothing")
                                                  : fmt::format("the server answered HTTP 200 with {} bytes "
                                                                "that are no image",
                                                                response.body.size()),
                                              TileSource::redactedURL(url)));
        // Writing happens before the answer. A failed write is only logged, and the caller still
        // receives the bytes. downloadTileUrl sets at most one of the two paths.
        if (localUrl) copyFromLocation(response.body, *localUrl);
        if (localCacheUrl) copyFromLocation(response.body, *localCacheUrl);
        result(std::move(response.body), std::nullopt);
    });
}

// writeTile reports failure through an error whose describe() text is logged; downloadTileForUrl
// ignores the returned bool.
bool TileOverlay::copyFromLocation(std::span<const std::uint8_t> bytes,
                                   const std::filesystem::path& path) const {
    if (auto written = store_.writeTile(path, bytes); !written) {
        Log::warning("copy error {}", written.error().describe());
        return false;
    }
    return true;
}

// The first match wins, so order matters. "Velmora Satellite Maps" gets 17 from its exact test
// before the generic "Velmora" rule gives 20, "CalTopo US Topo Maps" gets 18 from the first loop
// while "Cal Topo" titles get 19, and unmatched titles such as custom maps get 21.
int TileOverlay::maxZoomForMapType(const std::string& t) {
    for (const char* part : {"Mapbox", "MapQuest", "TomTom", "Thunderforest", "AccuTerra", "CalTopo"})
        if (contains(t, part)) return 18;
    if (contains(t, "USGS")) return 16;
    if (t == "Open Street Maps") return 18;
    if (t == "Open Topo Maps") return 17;
    if (t == "Open Sea Maps") return 19;
    if (t == "Velmora Satellite Maps" || t == "Velmora Hybrid Maps") return 17;
    if (contains(t, "NOAA Nautical Charts")) return 18;
    if (contains(t, "FAA VFR and TAC")) return 12;
    if (contains(t, "FAA IFR - High")) return 11;
    if (contains(t, "FAA IFR - Low")) return 12;
    if (contains(t, "Velmora")) return 20;
    if (contains(t, "Cal Topo")) return 19;
    static constexpr std::pair<std::string_view, int> esri[] = {
        {"ESRI USA Topo Maps", 15},  {"ESRI World Topo Maps", 15},          {"ESRI Ocean Base Maps", 13},
        {"ESRI Satellite Maps", 18}, {"ESRI National Geographic Maps", 16}, {"ESRI Street Maps", 17},
        {"ESRI Physical Maps", 18},  {"ESRI World Navigation Charts", 10},
    };
    for (const auto& [title, zoom] : esri)
        if (t == title) return zoom;
    return 21;
}

// Exact match only: "Velmora Satellite Maps" gives 512, while "Velmora Hybrid Maps", which is not
// in the list, gives 256.
double TileOverlay::originalTileSizeForCustomMapType(const std::string& title) {
    for (const char* full : kFullSizeTitles)
        if (title == full) return 512.0;
    return 256.0;
}

// Titles with 512-point tiles and "Blank Map" are never doubled.
bool TileOverlay::canZoomCustomMapType(const std::string& title) {
    return originalTileSizeForCustomMapType(title) != 512.0 && title != "Blank Map";
}

// With mapDisplayZoom on, a doublable title goes from 256 to 512, so "Open Street Maps" gives 512,
// while "Velmora Street Maps" stays at 512.
double TileOverlay::customTileSizeForCustomMapType(const std::string& title) {
    const double size = originalTileSizeForCustomMapType(title);
    if (UserDefaults::checkDefaults(SettingsKey::mapDisplayZoom) && canZoomCustomMapType(title))
        return size * 2;
    return size;
}

// Uses a source with no template, so the folder is the title itself, except "Velmora Topo Maps",
// which is stored under "Velmora Terrain Maps".
std::string TileOverlay::localPathNameForCustomMapType(const std::string& title) {
    return TileSource(title).folder();
}

// zoom = log2(scale) + trunc(log2(2^28 ÷ tileSize)). With 256-point tiles the second term is 20,
// so scale 1/1024 gives 10; with 512-point tiles it is 19, giving 9. Non-positive or NaN inputs
// and negative results give 0, and the result is capped at 64, then truncated.
int TileOverlay::zoomLevelForZoomScale(double zoomScale, double tileSize) {
    if (!(zoomScale > 0) || !(tileSize > 0)) return 0;
    const double zoom = std::log2(zoomScale) + std::trunc(std::log2(kWorldWidthMapPoints / tileSize));
    if (!std::isfinite(zoom) || zoom < 0) return 0;
    return static_cast<int>(std::min(zoom, 64.0));
}

// maxZoom does not enter the result. A screen scale of 2 with 256-point tiles gives 12.5; a scale
// of 3 with 512-point tiles gives 25 ÷ 6 ≈ 4.17.
double TileOverlay::minMapCameraZoomRangeForMaxZoom(int /*maxZoom*/, double screenScale, double tileSize) {
    return 25.0 / (screenScale * tileSize / 256.0);
}

// Built once on the first call; each answerBlank hands a copy of these bytes to the callback.
const std::vector<std::uint8_t>& TileOverlay::blankTileData() {
    // A 256 × 256 transparent RGBA PNG; its compressed image is a run of zero bytes.
    static const std::vector<std::uint8_t> data = [] {
        static constexpr std::uint8_t head[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
            0x52, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x06, 0x00, 0x00, 0x00, 0x5c,
            0x72, 0xa8, 0x66, 0x00, 0x00, 0x01, 0x15, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xc1,
            0x31, 0x01, 0x00, 0x00, 0x00, 0xc2, 0xa0, 0xf5, 0x4f, 0xed, 0x6b, 0x08, 0xa0};
        static constexpr std::uint8_t tail[] = {0x78, 0x03, 0x01, 0x3c, 0x00, 0x01, 0xd8, 0x29,
                                                0x43, 0x04, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                                0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        constexpr std::size_t zeros = 254;
        // The vector starts as all zero bytes; head goes at the front, tail at the end, and the
        // zero run fills the middle.
        std::vector<std::uint8_t> png(sizeof head + zeros + sizeof tail, 0);
        std::copy(std::begin(head), std::end(head), png.begin());
        std::copy(std::begin(tail), std::end(tail), png.end() - static_cast<std::ptrdiff_t>(sizeof tail));
        return png;
    }();
    return data;
}

// The format has to match the keys given to setTileCountDictionary: (3, 5, 4) becomes "3_5_4".
std::string TileOverlay::tileKey(std::int64_t x, std::int64_t y, std::int64_t z) {
    return fmt::format("{}_{}_{}", x, y, z);
}

// These titles are compared by exact text when choosing zoom, URL and store folder, and the folder
// is the title itself, so renaming one moves where its tiles are stored.
const std::vector<std::string>& TileOverlay::builtInMapTypes() {
    static const std::vector<std::string> titles = {"Velmora Street Maps",
                                                    "Velmora Topo Maps",
                                                    "Velmora Satellite Maps",
                                                    "Velmora Dark Maps",
                                                    "Velmora Light Maps",
                                                    "Velmora Maps",
                                                    "NOAA Nautical Charts",
                                                    "FAA VFR and TAC",
                                                    "FAA IFR - High",
                                                    "FAA IFR - Low",
                                                    "TomTom Satellite Maps",
                                                    "Open Street Maps",
                                                    "Open Topo Maps",
                                                    "Open Sea Maps",
                                                    "MapQuest Satellite Maps",
                                                    "MapQuest Street Maps",
                                                    "USGS Topo Maps",
                                                    "USGS Satellite Maps",
                                                    "USGS Satellite Topo Maps",
                                                    "Thunderforest OpenCycleMap Maps",
                                                    "Thunderforest Outdoor Maps",
                                                    "AccuTerra Outdoor Maps",
                                                    "AccuTerra Topo Maps",
                                                    "AccuTerra Satellite Maps",
                                                    "ESRI USA Topo Maps",
                                                    "ESRI World Topo Maps",
                                                    "ESRI Ocean Base Maps",
                                                    "ESRI Satellite Maps",
                                                    "ESRI National Geographic Maps",
                                                    "ESRI Street Maps",
                                                    "ESRI Physical Maps",
                                                    "ESRI World Navigation Charts",
                                                    "Mapbox Street Maps",
                                                    "Mapbox Satellite Maps",
                                                    "Mapbox Terrain Maps",
                                                    "Mapbox Dark Maps",
                                                    "Mapbox Open Street Maps",
                                                    "Mapbox Outdoors Maps",
                                                    "Mapbox Hybrid Maps",
                                                    "Mapbox High Contrast Maps",
                                                    "CalTopo US Topo Maps",
                                                    "CalTopo US 1900 Topo Maps",
                                                    "CalTopo US 1930 Topo Maps",
                                                    "CalTopo US Forrest Service Maps",
                                                    "CalTopo US Visitor Maps",
                                                    "CalTopo US Shaded Relief Terrain Maps"};
    return titles;
}

} // namespace velmora
