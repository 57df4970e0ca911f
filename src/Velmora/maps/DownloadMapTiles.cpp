/*
 * Bulk-downloads web map tiles into a TileStore for an area, a track or a waypoint group. A
 * request fills tileCountDictionary_ with tile keys over a range of zooms, under lock_. begin then
 * resets the counters and starts downloadNextTile on queue_, which takes up to maxInFlight_ keys
 * at a time. Each key is settled from the library store, copied from the caches store, or fetched
 * through http_. Every outcome goes through decrementCountandIncrement, which updates the
 * counters, the OfflineArea record and the progress. checkFinishedLocked then ends the run through
 * downloadMapsFinishedComplete once nothing is queued or in flight. UI calls are posted to
 * mainLoop_, and waitUntilFinished blocks on finished_.
 */
#include "Velmora/maps/DownloadMapTiles.hpp"

#include "Platform/Clock.hpp"
#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>

namespace velmora {

namespace {

// The projection's latitude limit: the square world of Web Mercator ends here.
constexpr double kMaxMercatorLatitude = 85.0511287798066;
// How often the area record is written and the progress redrawn, in processed tiles.
constexpr std::int64_t kRecordInterval = 500;
constexpr std::int64_t kProgressInterval = 20;
// Megabytes per tile in the estimate (8192 bytes, decimal megabytes).
constexpr double kTileMegabytes = 0.008192;

// The columns and rows that exist at a zoom: a rectangle's edge at longitude 180 lies in column
// 2^z, one past the last, where no server has a tile.
std::int64_t lastTile(int zoom) { return zoom >= 0 && zoom < 62 ? (std::int64_t{1} << zoom) - 1 : 0; }

// Scales a 0..1 fraction of the world by 2^zoom and truncates toward zero. For example, fraction
// 0.5 at zoom 3 gives 4. A result outside the tile range is left for the caller to clamp.
std::int64_t tileNumber(double fraction, int zoom) {
    const double value = fraction * std::ldexp(1.0, zoom);
    // Tile numbers stay far inside 64 bits for any real zoom; hostile input (NaN, 1e300) is held
    // there too instead of overflowing the conversion.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::clamp(value, -4.0e18, 4.0e18));
}

// Reads a key "x_y_z" of three integers with nothing after them: "5_12_4" gives x 5, y 12, z 4. A
// missing underscore, trailing text or an out-of-range number returns false and leaves the outputs
// untouched.
bool parseKey(const std::string& key, std::int64_t& x, std::int64_t& y, std::int64_t& z) {
    std::int64_t parts[3];
    const char* p = key.data();
    const char* end = key.data() + key.size();
    for (int i = 0; i < 3; ++i) {
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc()) return false;
        p = next;
        if (i < 2) {
            if (p == end || *p != '_') return false;
            ++p;
        }
    }
    if (p != end) return false;
    x = parts[0], y = parts[1], z = parts[2];
    return true;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

// maxInFlight is raised to at least 1, so downloadNextTile can always take a tile.
DownloadMapTiles::DownloadMapTiles(TileStore store, std::shared_ptr<RunLoop> mainLoop,
                                   std::size_t maxInFlight, HttpClient::Limits limits)
    : store_(std::move(store)), mainLoop_(std::move(mainLoop)),
      maxInFlight_(std::max<std::size_t>(1, maxInFlight)), http_(limits) {}

// Setting the flag and emptying the set under the lock stop downloadNextTile from taking more
// work. Cancelling http_ lets pending fetches end, and the destructor waits for queue_ to drain
// before the members go.
DownloadMapTiles::~DownloadMapTiles() {
    {
        std::lock_guard lock(lock_);
        shuttingDown_ = true;
        tileCountDictionary_.clear();
    }
    http_.cancelAll();
    queue_.waitUntilIdle();
}

// A function-local static built on first use with the home tile store and the main run loop. The
// other constructor arguments take their defaults.
DownloadMapTiles& DownloadMapTiles::sharedInstance() {
    static DownloadMapTiles shared(TileStore(Home::shared()), RunLoop::main());
    return shared;
}

// The UI is a raw pointer that is not owned. The caller keeps it alive while downloads may post to
// it.
void DownloadMapTiles::setupWithViewController(DownloadMapTilesUI* ui) {
    std::lock_guard lock(lock_);
    ui_ = ui;
}

// Web Mercator column: longitude -180 maps to 0 and +180 maps to 2^zoom. For example, longitude 0
// at zoom 1 gives column 1. The buffer argument is ignored.
std::int64_t DownloadMapTiles::calculateXTileForLongitude(double longitude, int zoom, double /*buffer*/) {
    return tileNumber((longitude + 180.0) / 360.0, zoom);
}

// The latitude is clamped to the Mercator limit first, because tan and 1/cos grow without bound at
// the poles. Latitude 0 at zoom 1 gives row 1, and the clamped north pole gives row 0.
std::int64_t DownloadMapTiles::calculateYTileForLatitude(double latitude, int zoom, double /*buffer*/) {
    const double phi =
        std::clamp(latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude) * std::numbers::pi / 180.0;
    return tileNumber((1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0, zoom);
}

// The inverse of the row formula, giving the latitude of row y's top edge. y 0 gives about 85.05,
// and y equal to 2^zoom gives about -85.05.
double DownloadMapTiles::calculateLatitudeForY(std::int64_t y, int zoom) {
    const double n =
        std::numbers::pi - 2.0 * std::numbers::pi * static_cast<double>(y) / std::ldexp(1.0, zoom);
    return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

// Adds up columns times rows for each zoom from zoom down to zoomLowerLimit, with every edge
// clamped to tiles that exist. The upper-left corner must have the smaller column and row; swapped
// corners give a span of zero or less, and that zoom adds nothing. For example, the whole world
// over zooms 1 to 0 is 4 + 1 = 5.
std::int64_t DownloadMapTiles::tileCountForUpperLeftCoordinate(LocationCoordinate upperLeft,
                                                               LocationCoordinate lowerRight, int zoom,
                                                               int zoomLowerLimit) {
    std::int64_t count = 0;
    for (int z = zoom; z >= zoomLowerLimit; --z) {
        const auto columns =
            std::clamp<std::int64_t>(calculateXTileForLongitude(lowerRight.longitude, z), 0, lastTile(z)) -
            std::clamp<std::int64_t>(calculateXTileForLongitude(upperLeft.longitude, z), 0, lastTile(z)) + 1;
        const auto rows =
            std::clamp<std::int64_t>(calculateYTileForLatitude(lowerRight.latitude, z), 0, lastTile(z)) -
            std::clamp<std::int64_t>(calculateYTileForLatitude(upperLeft.latitude, z), 0, lastTile(z)) + 1;
        if (columns > 0 && rows > 0) count += columns * rows;
    }
    return count;
}

// Uses the same clamped rectangle as the count but inserts every key into the set, so tiles shared
// by overlapping rectangles appear once. Callers must already hold lock_.
void DownloadMapTiles::addRectangleLocked(LocationCoordinate upperLeft, LocationCoordinate lowerRight,
                                          int zoom, int zoomLowerLimit) {
    for (int z = zoom; z >= zoomLowerLimit; --z) {
        const auto last = lastTile(z);
        const auto left =
            std::clamp<std::int64_t>(calculateXTileForLongitude(upperLeft.longitude, z), 0, last);
        const auto right =
            std::clamp<std::int64_t>(calculateXTileForLongitude(lowerRight.longitude, z), 0, last);
        const auto top = std::clamp<std::int64_t>(calculateYTileForLatitude(upperLeft.latitude, z), 0, last);
        const auto bottom =
            std::clamp<std::int64_t>(calculateYTileForLatitude(lowerRight.latitude, z), 0, last);
        for (auto x = left; x <= right; ++x)
            for (auto y = top; y <= bottom; ++y)
                tileCountDictionary_.insert(TileOverlay::tileKey(x, y, z));
    }
}

void DownloadMapTiles::calculateTilesForUpperLeftCoordinate(LocationCoordinate upperLeft,
                                                            LocationCoordinate lowerRight, int zoom,
                                                            int zoomLowerLimit) {
    std::lock_guard lock(lock_);
    addRectangleLocked(upperLeft, lowerRight, zoom, zoomLowerLimit);
}

// Adds two squares per point: about 0.015 degrees each way for zooms 16 down to 0, and a tighter
// 0.01 for zoom 17 alone. Nearby points mostly add keys that are already there.
void DownloadMapTiles::downloadTilesForCoordinate(LocationCoordinate c) {
    std::lock_guard lock(lock_);
    addRectangleLocked({c.latitude + 0.015, c.longitude - 0.015}, {c.latitude - 0.015, c.longitude + 0.015},
                       16, 0);
    addRectangleLocked({c.latitude + 0.01, c.longitude - 0.01}, {c.latitude - 0.01, c.longitude + 0.01}, 17,
                       17);
}

// Resets every counter and takes the number of queued keys as the total. A recordKey marks an area
// download, whose record is updated as tiles finish. The first task on queue_ removes stale
// partial files and checks for an already finished run, which ends an empty set at once. Only then
// does it start fetching.
bool DownloadMapTiles::begin(TileSource source, std::optional<std::string> recordKey) {
    DownloadMapTilesUI* ui = nullptr;
    {
        std::lock_guard lock(lock_);
        ui = ui_;
        source_.emplace(source);
        coordinateBoxDownload_ = recordKey.has_value();
        currentDownloadDateString_ = recordKey.value_or("");
        downloadBatchCount_ = 0;
        downloadedCount_ = 0;
        downloadedFailedCount_ = 0;
        fetchedCount_ = 0;
        copiedCount_ = 0;
        alreadyStoredCount_ = 0;
        failures_.clear();
        maxBatchCount_ = 0;
        lastCancelled_ = false;
        cancelling_ = false;
        totalTileCount_ = static_cast<std::int64_t>(tileCountDictionary_.size());
        begun_ = true;
    }
    if (ui) mainLoop_->post([ui] { ui->requestNotificationPermission(); });
    // pendingCount takes lock_ itself, so it can only be called after the block above has released
    // the lock.
    postProgress("Downloading...", 0, static_cast<std::int64_t>(pendingCount()));
    queue_.async([this] {
        store_.removeStalePartialFiles();
        std::unique_lock lock(lock_);
        checkFinishedLocked(lock);
        lock.unlock();
        downloadNextTile();
    });
    return true;
}

// Returns the area's key, or nothing when a download is running or the instance is shutting down.
// A resumed area keeps its key and fields but starts its stored count at zero, because every tile
// is checked again and tiles already stored count as stored. A resumeKey whose record is gone
// starts a new area with a fresh key.
std::optional<std::string> DownloadMapTiles::downloadArea(TileSource source, LocationCoordinate upperLeft,
                                                          LocationCoordinate lowerRight, int zoom,
                                                          std::optional<std::string> cacheName,
                                                          std::optional<std::string> resumeKey) {
    std::optional<OfflineArea> existing;
    if (resumeKey) existing = OfflineArea::withKey(*resumeKey);
    {
        std::lock_guard lock(lock_);
        if (downloading_ || shuttingDown_) return std::nullopt;
        downloading_ = true;
        tileCountDictionary_.clear();
        addRectangleLocked(upperLeft, lowerRight, zoom, 0);
    }
    OfflineArea area;
    if (existing) {
        area = *existing;
        area.downloadedTileCount = 0;
    } else {
        const Date now = Clock::shared()->now();
        area.keyValue = DateFormat::iso8601(now, true);
        area.date = now;
        area.name = source.title();
        area.upperLeft = upperLeft;
        area.lowerRight = lowerRight;
        area.zoomLevel = zoom;
        area.cacheName = std::move(cacheName);
    }
    // The total is the number of distinct keys in the set, read after the rectangle was added.
    area.totalTileCount = static_cast<std::int64_t>(pendingCount());
    OfflineArea::save(area);
    begin(std::move(source), area.keyValue);
    return area.keyValue;
}

// Rebuilds the source from the stored title and the given custom template, then restarts the area
// under its own key. Returns false when the record is missing or a download is already running.
bool DownloadMapTiles::resumeArea(const std::string& key, std::optional<CustomMapTemplate> custom) {
    const auto area = OfflineArea::withKey(key);
    if (!area) return false;
    return downloadArea(TileSource(area->name, std::move(custom)), area->upperLeft, area->lowerRight,
                        static_cast<int>(area->zoomLevel), area->cacheName, key)
        .has_value();
}

// The busy flag is claimed before the points are added, so a second request fails while the keys
// are still being built. Each downloadTilesForCoordinate call takes the lock on its own. An empty
// point list finishes at once.
bool DownloadMapTiles::downloadTilesForTrack(const std::vector<LocationCoordinate>& points,
                                             TileSource source) {
    {
        std::lock_guard lock(lock_);
        if (downloading_ || shuttingDown_) return false;
        downloading_ = true;
        tileCountDictionary_.clear();
    }
    for (const auto& point : points)
        downloadTilesForCoordinate(point);
    return begin(std::move(source), std::nullopt);
}

bool DownloadMapTiles::downloadTilesForGroup(const std::vector<LocationCoordinate>& waypoints,
                                             TileSource source) {
    return downloadTilesForTrack(waypoints, std::move(source));
}

// Tops up the in-flight count to maxInFlight_ by moving keys out of the set, then handles them
// outside the lock. A key settled locally frees its slot at once, so the next pass can take more.
// A key handed to http_ keeps its slot until its response task calls back here. The loop stops
// when nothing could be taken.
void DownloadMapTiles::downloadNextTile() {
    for (;;) {
        std::vector<std::string> taken;
        {
            std::lock_guard lock(lock_);
            if (!downloading_ || !begun_ || cancelling_ || shuttingDown_) return;
            auto it = tileCountDictionary_.begin();
            while (it != tileCountDictionary_.end() &&
                   downloadBatchCount_ < static_cast<std::int64_t>(maxInFlight_)) {
                ++downloadBatchCount_;
                taken.push_back(*it);
                it = tileCountDictionary_.erase(it);
            }
            maxBatchCount_ = std::max(maxBatchCount_, downloadBatchCount_);
        }
        if (taken.empty()) return;
        for (const auto& key : taken) {
            std::int64_t x = 0, y = 0, z = 0;
            if (!parseKey(key, x, y, z) || downloadTilesXYZ(x, y, z)) continue;
        }
    }
}

// Returns true when the tile was settled without a request and false when a fetch was started. The
// library store is checked first, then the caches store, then the zoom limit and the URL, so a
// cached tile is copied even beyond the type's highest zoom.
bool DownloadMapTiles::downloadTilesXYZ(std::int64_t x, std::int64_t y, std::int64_t z) {
    const auto relative = source_->relativePath(x, y, z);
    if (!relative) {
        decrementCountandIncrement(Outcome::failed, x, y, z,
                                   fmt::format("\"{}\" has no folder in the tile store", source_->title()));
        return true;
    }
    // A file that is no image (an error page an older version kept) is fetched again.
    const auto library = store_.libraryPath(*relative);
    if (TileStore::hasImageTile(library)) {
        decrementCountandIncrement(Outcome::alreadyStored, x, y, z);
        return true;
    }
    const auto caches = store_.cachesPath(*relative);
    if (TileStore::hasImageTile(caches)) {
        if (auto copied = store_.copyTile(caches, library); !copied) {
            Log::warning("copy cache error {}", copied.error().describe());
            decrementCountandIncrement(Outcome::failed, x, y, z,
                                       "the tile could not be copied: " + copied.error().describe());
        } else {
            decrementCountandIncrement(Outcome::copied, x, y, z);
        }
        return true;
    }
    const int maxZoom = TileOverlay::maxZoomForMapType(source_->title());
    if (z > maxZoom) {
        decrementCountandIncrement(
            Outcome::failed, x, y, z,
            fmt::format("zoom {} is beyond the highest zoom of \"{}\" ({})", z, source_->title(), maxZoom));
        return true;
    }
    const auto url = source_->urlForTile(x, y, z);
    if (!url) {
        decrementCountandIncrement(
            Outcome::failed, x, y, z,
            fmt::format("\"{}\" has no tile server (its host or access key is not set)", source_->title()));
        return true;
    }
    downloadTileUrl(*url, library, x, y, z);
    return false;
}

// The callback only turns the response into a failure cause, where empty means success, and hands
// the counting to queue_. A cancelled request frees its slot without counting as processed.
// Statuses of 401 and above, other than 404 and 410, are counted as failures without being logged.
void DownloadMapTiles::downloadTileUrl(const std::string& url, const std::filesystem::path& localPath,
                                       std::int64_t x, std::int64_t y, std::int64_t z) {
    http_.fetch(url, [this, url, localPath, x, y, z](HttpResponse&& response) {
        if (response.cancelled) {
            queue_.async([this] { requestCancelled(); });
            return;
        }
        std::string cause;
        if (response.transportError) {
            cause = *response.transportError;
        } else if (response.status == 200) {
            // Only an image is a tile: an error page or an empty answer kept as one would be
            // shown as a broken map and skipped by every resume.
            if (!TileStore::isTileImage(response.body)) {
                cause = response.body.empty()
                            ? std::string("the server answered HTTP 200 with nothing")
                            : fmt::format("the server answered HTTP 200 with {} bytes that are no image",
                                          response.body.size());
            } else if (auto written = store_.writeTile(localPath, response.body); !written) {
                Log::warning("create directory error {}", written.error().describe());
                cause = "the tile could not be written: " + written.error().describe();
            }
        } else if (response.status == 404 || response.status == 410) {
            Log::info("download failed {}", TileSource::redactedURL(url));
            cause = fmt::format("the server has no such tile (HTTP {})", response.status);
        } else {
            if (response.status < 401) Log::info("download failed {}", TileSource::redactedURL(url));
            cause = fmt::format("the server answered HTTP {}", response.status);
        }
        queue_.async([this, x, y, z, cause = std::move(cause)]() mutable {
            const auto outcome = cause.empty() ? Outcome::fetched : Outcome::failed;
            decrementCountandIncrement(outcome, x, y, z, std::move(cause));
            downloadNextTile();
        });
    });
}

// Frees one in-flight slot and counts the tile as processed under one of four outcomes; a failure
// keeps its tile and cause. The area record is written on the first tile, on every 500th and on
// the last, and progress on every 20th. For example, a 1234-tile area is recorded at 1, 500, 1000
// and 1234.
void DownloadMapTiles::decrementCountandIncrement(Outcome outcome, std::int64_t x, std::int64_t y,
                                                  std::int64_t z, std::string cause) {
    std::unique_lock lock(lock_);
    --downloadBatchCount_;
    ++downloadedCount_;
    switch (outcome) {
    case Outcome::alreadyStored:
        ++alreadyStoredCount_;
        break;
    case Outcome::copied:
        ++copiedCount_;
        break;
    case Outcome::fetched:
        ++fetchedCount_;
        break;
    case Outcome::failed:
        ++downloadedFailedCount_;
        failures_.push_back(TileFailure{x, y, z, std::move(cause)});
        break;
    }
    const std::int64_t processed = downloadedCount_;
    const std::int64_t total = totalTileCount_;
    // The record counts the tiles that are stored: an area with failed tiles is not complete,
    // and the list offers to resume it.
    if (coordinateBoxDownload_ && (processed < 2 || processed % kRecordInterval == 0 || processed == total)) {
        // The key and the stored count are copied under the lock, so the record write that follows
        // can run without holding lock_.
        const auto key = currentDownloadDateString_;
        const auto stored = processed - downloadedFailedCount_;
        lock.unlock();
        OfflineArea::saveDownloadedTileCount(key, stored);
        lock.lock();
    }
    if (processed < 2 || processed % kProgressInterval == 0 || processed == total)
        postProgress("Downloading...", processed, total);
    // Must run with the lock held, and may release and retake it.
    checkFinishedLocked(lock);
}

// A cancelled fetch only gives back its slot. It is not a processed tile, so the counters stay as
// they were at cancellation.
void DownloadMapTiles::requestCancelled() {
    std::unique_lock lock(lock_);
    --downloadBatchCount_;
    checkFinishedLocked(lock);
}

// Ends the run when nothing is in flight and either a cancel was asked or the set is empty with
// every counted tile processed. The lock is dropped around downloadMapsFinishedComplete because
// that method takes lock_ itself.
void DownloadMapTiles::checkFinishedLocked(std::unique_lock<std::mutex>& lock) {
    if (!downloading_ || !begun_ || downloadBatchCount_ > 0) return;
    if (!cancelling_ && (!tileCountDictionary_.empty() || downloadedCount_ < totalTileCount_)) return;
    const bool cancelled = cancelling_;
    lock.unlock();
    downloadMapsFinishedComplete(cancelled);
    lock.lock();
}

// The set is emptied first so that downloadNextTile takes nothing more; the fetches are then
// cancelled outside the lock. Each cancelled response frees its slot through requestCancelled, and
// the queued check covers the case where nothing was in flight.
void DownloadMapTiles::progressBarCancel() {
    {
        std::lock_guard lock(lock_);
        if (!downloading_ || cancelling_) return;
        cancelling_ = true;
        tileCountDictionary_.clear();
        postProgress("Downloading...", downloadedCount_, totalTileCount_);
    }
    http_.cancelAll();
    queue_.async([this] {
        std::unique_lock lock(lock_);
        checkFinishedLocked(lock);
    });
}

// Returns early when no run is active, so a repeated call does nothing. The UI is skipped during
// shutdown. The flags are cleared only after the UI task is posted.
void DownloadMapTiles::downloadMapsFinishedComplete(bool cancelled) {
    std::int64_t done = 0, total = 0;
    DownloadMapTilesUI* ui = nullptr;
    {
        std::lock_guard lock(lock_);
        if (!downloading_) return;
        done = downloadedCount_;
        total = totalTileCount_;
        ui = shuttingDown_ ? nullptr : ui_;
        // A cancelled area keeps what it reached, not only the last multiple of 500.
        if (cancelled && coordinateBoxDownload_)
            OfflineArea::saveDownloadedTileCount(currentDownloadDateString_, done - downloadedFailedCount_);
    }
    // The screens hear of the end before anyone waiting for it wakes up.
    if (ui) {
        // The loop is held weakly: a task of the loop that owned its loop would never be freed.
        mainLoop_->post([ui, done, total, cancelled, weakLoop = std::weak_ptr<RunLoop>(mainLoop_)] {
            ui->downloadMapTilesComplete();
            ui->progressDidChange("Downloaded", done, total);
            if (cancelled) ui->showAlert("Download Canceled", "OK");
            if (auto loop = weakLoop.lock())
                loop->postAfter(5.0,
                                [ui] { ui->postLocalNotification("Download Complete", "DownloadComplete"); });
        });
    }
    {
        std::lock_guard lock(lock_);
        downloading_ = false;
        begun_ = false;
        cancelling_ = false;
        lastCancelled_ = cancelled;
    }
    finished_.notify_all();
}

// Does nothing without a UI. The title and numbers are captured by value for the main-loop task.
void DownloadMapTiles::postProgress(const std::string& title, std::int64_t done, std::int64_t total) {
    DownloadMapTilesUI* ui = ui_;
    if (!ui) return;
    mainLoop_->post([ui, title, done, total] { ui->progressDidChange(title, done, total); });
}

bool DownloadMapTiles::downloading() const {
    std::lock_guard lock(lock_);
    return downloading_;
}

DownloadMapTiles::Counters DownloadMapTiles::counters() const {
    std::lock_guard lock(lock_);
    Counters c;
    c.downloaded = downloadedCount_;
    c.failed = downloadedFailedCount_;
    c.total = totalTileCount_;
    c.inFlight = downloadBatchCount_;
    c.fetched = fetchedCount_;
    c.copied = copiedCount_;
    c.alreadyStored = alreadyStoredCount_;
    c.maxInFlight = maxBatchCount_;
    c.cancelled = lastCancelled_;
    return c;
}

std::vector<DownloadMapTiles::TileFailure> DownloadMapTiles::failures() const {
    std::lock_guard lock(lock_);
    return failures_;
}

// Returns at once when no download is running.
void DownloadMapTiles::waitUntilFinished() {
    std::unique_lock lock(lock_);
    finished_.wait(lock, [this] { return !downloading_; });
}

std::size_t DownloadMapTiles::pendingCount() const {
    std::lock_guard lock(lock_);
    return tileCountDictionary_.size();
}

// A title can be downloaded when it is one of the listed names or contains one of the provider
// names anywhere. Failing both, it can be downloaded whenever the map type setting is the
// custom-maps value, whatever the title.
bool DownloadMapTiles::canDownloadMapType(const std::string& title) {
    static constexpr const char* exact[] = {"Velmora Street Maps",
                                            "Velmora Topo Maps",
                                            "Velmora Satellite Maps",
                                            "Velmora Hybrid Maps",
                                            "Velmora Dark Maps",
                                            "Velmora Light Maps",
                                            "Velmora Maps",
                                            "NOAA Nautical Charts",
                                            "FAA VFR and TAC",
                                            "FAA IFR - High",
                                            "FAA IFR - Low",
                                            "CalTopo US Topo Maps",
                                            "CalTopo US 1900 Topo Maps",
                                            "CalTopo US 1930 Topo Maps",
                                            "CalTopo US Forrest Service Maps",
                                            "CalTopo US Visitor Maps",
                                            "CalTopo US Shaded Relief Terrain Maps",
                                            "MapQuest Satellite Maps",
                                            "MapQuest Street Maps"};
    for (const char* t : exact)
        if (title == t) return true;
    for (const char* part : {"TomTom", "USGS", "Thunderforest", "AccuTerra", "Mapbox"})
        if (contains(title, part)) return true;
    return UserDefaults::checkIntDefaults(SettingsKey::mapType) == kMapTypeCustomMaps;
}

// Satellite is excluded from bulk downloads even though it is in the downloadable list.
bool DownloadMapTiles::canBulkDownloadMapType(const std::string& title) {
    return title != "Velmora Satellite Maps" && canDownloadMapType(title);
}

double DownloadMapTiles::tileSizeForCount(std::int64_t count) {
    return static_cast<double>(count) * kTileMegabytes;
}

// For example, 100 tiles are 0.8192 MB, shown as "819.2 kb (100)", and 250 tiles are 2.048 MB,
// shown as "2.0 Mb (250)".
std::string DownloadMapTiles::sizeTextForCount(std::int64_t count) {
    const double size = tileSizeForCount(count);
    const auto tiles = std::to_string(count);
    if (size < 1.0) return stringWithFormat("%0.1f kb (%@)", size * 1000, tiles);
    if (size > 1000) return stringWithFormat("%0.1f Gb (%@)", size / 1000, tiles);
    return stringWithFormat("%0.1f Mb (%@)", size, tiles);
}

// The limit is strict, so a count equal to it is refused. Satellite has its own limit.
bool DownloadMapTiles::areaDownloadAllowed(std::int64_t count, const std::string& title) {
    return count < (title == "Velmora Satellite Maps" ? kSatelliteAreaTileLimit : kAreaTileLimit);
}

// Caps the type's highest zoom at 18.
int DownloadMapTiles::zoomLevelMax(const std::string& title) {
    return std::min(18, TileOverlay::maxZoomForMapType(title));
}

} // namespace velmora
