#pragma once

#include "Platform/HttpClient.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/SerialQueue.hpp"
#include "Velmora/maps/OfflineArea.hpp"
#include "Velmora/maps/TileSource.hpp"
#include "Velmora/maps/TileStore.hpp"
#include "VelmoraKit/model/LocationCoordinate.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// What the screens show of a download; every call arrives on the main run loop. The defaults do
// nothing.
class DownloadMapTilesUI {
  public:
    virtual ~DownloadMapTilesUI() = default;
    // "Downloading...", "Downloaded" or "Deleting..." with the finished and total tile counts.
    virtual void progressDidChange(const std::string& /*title*/, std::int64_t /*done*/,
                                   std::int64_t /*total*/) {}
    virtual void downloadMapTilesComplete() {}
    // "Download Canceled" with an "OK" button.
    virtual void showAlert(const std::string& /*title*/, const std::string& /*button*/) {}
    // "Download Complete", identifier "DownloadComplete", 5 s after the end.
    virtual void postLocalNotification(const std::string& /*title*/, const std::string& /*identifier*/) {}
    virtual void requestNotificationPermission() {}
};

// The one offline downloader: it fills a set of pending tile keys ("X_Y_Z") for an area, a track,
// a waypoint group or a position, fetches them with at most `maxInFlight` (500) requests out,
// stores them in the permanent tile store, keeps the area record up to date and reports progress.
//
// Threads: keys are taken and counted on its serial bookkeeping queue; transfers end on the
// HTTP client's thread, where tiles are written; screens hear from it on the main run loop. The
// counters and the pending set are guarded by one lock, so they may be read from anywhere.
class DownloadMapTiles {
  public:
    static constexpr std::size_t kMaxInFlight = 500;
    static constexpr std::int64_t kAreaTileLimit = 125000;
    static constexpr std::int64_t kSatelliteAreaTileLimit = 1000;
    // The setting "mapType" under which map types other than the listed ones may be downloaded:
    // the user shows one of his own templates.
    static constexpr std::int64_t kMapTypeCustomMaps = 3;

    DownloadMapTiles(TileStore store, std::shared_ptr<RunLoop> mainLoop,
                     std::size_t maxInFlight = kMaxInFlight, HttpClient::Limits limits = {});
    ~DownloadMapTiles();
    DownloadMapTiles(const DownloadMapTiles&) = delete;
    DownloadMapTiles& operator=(const DownloadMapTiles&) = delete;

    // The process-wide downloader over Home::shared() and RunLoop::main().
    static DownloadMapTiles& sharedInstance();

    void setupWithViewController(DownloadMapTilesUI* ui);

    // Tile column and row (Web Mercator XYZ) of a position at a zoom: x = trunc((lon + 180) ÷ 360
    // · 2^z), y = trunc((1 − ln(tan φ + sec φ) ÷ π) ÷ 2 · 2^z). Longitude is not clamped (180 lies
    // in column 2^z); latitude is held within the projection's ±85.0511° so the poles give the
    // edge rows. The buffer does not change the result.
    static std::int64_t calculateXTileForLongitude(double longitude, int zoom, double buffer = 0);
    static std::int64_t calculateYTileForLatitude(double latitude, int zoom, double buffer = 0);
    // Latitude of the top edge of row y, degrees.
    static double calculateLatitudeForY(std::int64_t y, int zoom);
    // Tiles of the rectangle over every zoom from `zoom` down to `zoomLowerLimit`, inclusive.
    static std::int64_t tileCountForUpperLeftCoordinate(LocationCoordinate upperLeft,
                                                        LocationCoordinate lowerRight, int zoom,
                                                        int zoomLowerLimit = 0);

    // --- Filling the pending set
    void calculateTilesForUpperLeftCoordinate(LocationCoordinate upperLeft, LocationCoordinate lowerRight,
                                              int zoom, int zoomLowerLimit);
    // ±0.015° around the position for zooms 16 to 0, ±0.01° at zoom 17.
    void downloadTilesForCoordinate(LocationCoordinate coordinate);

    // --- Starting (each refuses, returning false or absent, while a download runs)
    // A rectangle: creates the area record (or, with `resumeKey`, reuses that record with its
    // count reset to 0) and downloads every zoom from `zoom` down to 0. Returns the record key.
    std::optional<std::string> downloadArea(TileSource source, LocationCoordinate upperLeft,
                                            LocationCoordinate lowerRight, int zoom,
                                            std::optional<std::string> cacheName = std::nullopt,
                                            std::optional<std::string> resumeKey = std::nullopt);
    // Resumes a stored area (tiles already stored are not fetched again).
    bool resumeArea(const std::string& key, std::optional<CustomMapTemplate> custom = std::nullopt);
    // The boxes around every point of a track or every waypoint of a group; no area record.
    bool downloadTilesForTrack(const std::vector<LocationCoordinate>& points, TileSource source);
    bool downloadTilesForGroup(const std::vector<LocationCoordinate>& waypoints, TileSource source);

    // Takes keys from the pending set while fewer than `maxInFlight` requests are out.
    void downloadNextTile();
    // Cancels: the pending keys go, transfers in flight are ended, then the finish step runs.
    void progressBarCancel();

    bool downloading() const;
    struct Counters {
        std::int64_t downloaded = 0; // finished tiles, failures included
        std::int64_t failed = 0;     // of which none could be stored
        std::int64_t total = 0;
        std::int64_t inFlight = 0;
        std::int64_t fetched = 0;       // of which came over the network and were stored
        std::int64_t copied = 0;        // of which came from the browsing cache
        std::int64_t alreadyStored = 0; // of which were in the permanent store before
        std::int64_t maxInFlight = 0;   // the most requests out at one moment
        bool cancelled = false;
        // Tiles in the permanent store now: fetched + copied + alreadyStored.
        std::int64_t stored() const { return downloaded - failed; }
    };
    Counters counters() const;
    // One tile that could not be stored, and why, in the order they failed.
    struct TileFailure {
        std::int64_t x = 0, y = 0, z = 0;
        std::string cause;
    };
    std::vector<TileFailure> failures() const;
    // Blocks until the running download (if any) has finished or been cancelled and nothing is in
    // flight any more.
    void waitUntilFinished();
    // The pending keys (for tests and the area screen).
    std::size_t pendingCount() const;

    // --- Map types and sizes
    static bool canDownloadMapType(const std::string& title);
    static bool canBulkDownloadMapType(const std::string& title);
    // Megabytes of `count` tiles (8192 bytes each, decimal megabytes).
    static double tileSizeForCount(std::int64_t count);
    // "%0.1f kb (%@)", "%0.1f Mb (%@)" or "%0.1f Gb (%@)" with the count.
    static std::string sizeTextForCount(std::int64_t count);
    // The area screen enables the download only below the limit (125000, 1000 for satellite).
    static bool areaDownloadAllowed(std::int64_t count, const std::string& title);
    // The highest zoom the area screen offers for a map type.
    static int zoomLevelMax(const std::string& title);

  private:
    bool begin(TileSource source, std::optional<std::string> recordKey);
    void addRectangleLocked(LocationCoordinate upperLeft, LocationCoordinate lowerRight, int zoom,
                            int zoomLowerLimit);
    // Handles one tile; true when it finished at once (already stored, copied, no URL).
    bool downloadTilesXYZ(std::int64_t x, std::int64_t y, std::int64_t z);
    void downloadTileUrl(const std::string& url, const std::filesystem::path& localPath, std::int64_t x,
                         std::int64_t y, std::int64_t z);
    enum class Outcome { alreadyStored, copied, fetched, failed };
    // Accounts one finished tile; a failure carries its cause.
    void decrementCountandIncrement(Outcome outcome, std::int64_t x, std::int64_t y, std::int64_t z,
                                    std::string cause = {});
    void requestCancelled();
    void downloadMapsFinishedComplete(bool cancelled);
    void checkFinishedLocked(std::unique_lock<std::mutex>& lock);
    void postProgress(const std::string& title, std::int64_t done, std::int64_t total);

    TileStore store_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::size_t maxInFlight_;
    DownloadMapTilesUI* ui_ = nullptr;

    mutable std::mutex lock_;
    std::condition_variable finished_;
    std::set<std::string> tileCountDictionary_;
    bool downloading_ = false;
    // Set once begin() has reset the counters: until then the tiles of a download being set up
    // are not taken, not even by the last completion of the download before it, which runs its
    // next-tile step after waking whoever waited for the end.
    bool begun_ = false;
    bool cancelling_ = false;
    std::int64_t downloadBatchCount_ = 0;
    std::int64_t downloadedCount_ = 0;
    std::int64_t downloadedFailedCount_ = 0;
    std::int64_t fetchedCount_ = 0;
    std::int64_t copiedCount_ = 0;
    std::int64_t alreadyStoredCount_ = 0;
    std::vector<TileFailure> failures_;
    std::int64_t maxBatchCount_ = 0;
    std::int64_t totalTileCount_ = 0;
    bool lastCancelled_ = false;
    bool shuttingDown_ = false;
    std::optional<TileSource> source_;
    bool coordinateBoxDownload_ = false;
    std::string currentDownloadDateString_;

    // Declared last: destroyed first, so no transfer completes into a half-destroyed downloader.
    SerialQueue queue_{"downloadMapTilesQueue", SerialQueue::Mode::Thread};
    HttpClient http_;
};

} // namespace velmora
