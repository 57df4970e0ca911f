/*
 * Tests the tile downloader and its area records. It covers the tile column and row arithmetic,
 * tile counts, size texts, limits and which map types may be downloaded. A fixture then points the
 * Velmora host at a loopback tile server and records progress and events. With it the tests drive
 * whole downloads: pipelining capped at 500, failures counted as finished, resuming, copying from
 * the cache, cancelling and clean-ups. They check the requests, the files and the area counts
 * against each other.
 */
#include "Velmora/maps/DownloadMapTiles.hpp"
#include "Velmora/maps/OfflineMapList.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "support/LogCapture.hpp"
#include "support/LoopbackTileServer.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackTileServer;
using testing::ManualTime;
using testing::TempHome;

// In the cases below, origin at zoom 3 has 2^3 = 8 columns, so longitude 0 lands halfway, in
// column 4. Longitude 180 gives (180 + 180) / 360 * 8 = 8, one past the last column, 7.
TEST(DownloadMapTilesNumbers, TileColumnsAndRows) {
    struct Case {
        const char* name;
        double latitude, longitude;
        int zoom;
        std::int64_t x, y;
    };
    const std::vector<Case> cases = {
        {"origin at zoom 0", 0, 0, 0, 0, 0},
        {"origin at zoom 3", 0, 0, 3, 4, 4},
        {"west edge", 10, -180, 3, 0, 3},
        {"longitude 180 is one past the last column", 10, 180, 3, 8, 3},
        {"longitude 180 at zoom 17", 0, 180, 17, 131072, 65536},
        {"north edge of the projection", 85.0511, 0, 5, 16, 0},
        {"pole held at the edge row", 90, 0, 5, 16, 0},
        {"south pole held at the last row", -90, 0, 5, 16, 31},
        {"Zurich at zoom 16", 47.3769, 8.5417, 16, 34322, 22949},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DownloadMapTiles::calculateXTileForLongitude(c.longitude, c.zoom, 0.5), c.x);
        EXPECT_EQ(DownloadMapTiles::calculateYTileForLatitude(c.latitude, c.zoom, 0.5), c.y);
    }
    // Row 0's top at zoom 4 is the projection's north edge. Row 8 of 16 is the equator.
    EXPECT_NEAR(DownloadMapTiles::calculateLatitudeForY(0, 4), 85.0511287798, 1e-9);
    EXPECT_NEAR(DownloadMapTiles::calculateLatitudeForY(8, 4), 0.0, 1e-12);
    // The top edge of a row lies in that row.
    for (std::int64_t y : {1, 100, 22949})
        EXPECT_EQ(DownloadMapTiles::calculateYTileForLatitude(
                      DownloadMapTiles::calculateLatitudeForY(y, 16) - 1e-9, 16),
                  y);
    // A NaN longitude yields column 0.
    EXPECT_EQ(DownloadMapTiles::calculateXTileForLongitude(std::nan(""), 10), 0);
}

TEST(DownloadMapTilesNumbers, CountsSizesAndLimits) {
    // One tile at zooms 0 to 3 is four tiles, one per level.
    const LocationCoordinate upperLeft{47.3770, 8.5416}, lowerRight{47.3769, 8.5417};
    // The arguments run deepest zoom first, then shallowest. So (3, 0) is zooms 0 to 3, and the
    // tiny box gives one tile per zoom, four in all.
    EXPECT_EQ(DownloadMapTiles::tileCountForUpperLeftCoordinate(upperLeft, lowerRight, 3, 0), 4);
    ScopedSettings settings;
    ManualTime time;
    TempHome home;
    DownloadMapTiles downloader(TileStore(home.home()), RunLoop::main());
    downloader.calculateTilesForUpperLeftCoordinate(upperLeft, lowerRight, 3, 0);
    EXPECT_EQ(downloader.pendingCount(), 4u);
    // Overlapping requests are fetched once.
    downloader.calculateTilesForUpperLeftCoordinate(upperLeft, lowerRight, 5, 2);
    // Zooms 2 to 5 overlap the pending zooms 2 and 3, so only zooms 4 and 5 add a tile each: 4 + 2
    // = 6.
    EXPECT_EQ(downloader.pendingCount(), 6u);

    struct SizeCase {
        std::int64_t count;
        std::string text;
    };
    // Each tile counts as 8.192 kb. 100 tiles are 819.2 kb and 122 are 999.4 kb. 123 tiles, 1007.6
    // kb, cross into megabytes.
    for (const auto& c : std::vector<SizeCase>{{100, "819.2 kb (100)"},
                                               {122, "999.4 kb (122)"},
                                               {123, "1.0 Mb (123)"},
                                               {122070, "1000.0 Mb (122070)"},
                                               {125000, "1.0 Gb (125000)"}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(DownloadMapTiles::sizeTextForCount(c.count), c.text);
    }
    // The same 100 tiles in megabytes: 819.2 kb / 1000 = 0.8192.
    EXPECT_DOUBLE_EQ(DownloadMapTiles::tileSizeForCount(100), 0.8192);
    // The topographic map allows areas below 125000 tiles and the satellite map below 1000. The
    // bounds themselves are refused.
    EXPECT_FALSE(DownloadMapTiles::areaDownloadAllowed(125000, "Velmora Topo Maps"));
    EXPECT_TRUE(DownloadMapTiles::areaDownloadAllowed(124999, "Velmora Topo Maps"));
    EXPECT_FALSE(DownloadMapTiles::areaDownloadAllowed(1000, "Velmora Satellite Maps"));
    EXPECT_TRUE(DownloadMapTiles::areaDownloadAllowed(999, "Velmora Satellite Maps"));
    EXPECT_EQ(DownloadMapTiles::zoomLevelMax("Velmora Topo Maps"), 18);
    EXPECT_EQ(DownloadMapTiles::zoomLevelMax("ESRI Ocean Base Maps"), 13);
}

TEST(DownloadMapTilesNumbers, WhichMapTypesDownload) {
    ScopedSettings settings;
    struct Case {
        std::string title;
        bool single, bulk;
    };
    const std::vector<Case> cases = {
        {"Velmora Topo Maps", true, true},       {"Velmora Satellite Maps", true, false},
        {"NOAA Nautical Charts", true, true},    {"FAA IFR - High", true, true},
        {"CalTopo US Visitor Maps", true, true}, {"MapQuest Street Maps", true, true},
        {"TomTom Satellite Maps", true, true},   {"USGS Satellite Maps", true, true},
        {"Mapbox Dark Maps", true, true},        {"Open Street Maps", false, false},
        {"ESRI Street Maps", false, false},      {"My own tiles", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(DownloadMapTiles::canDownloadMapType(c.title), c.single);
        EXPECT_EQ(DownloadMapTiles::canBulkDownloadMapType(c.title), c.bulk);
    }
    // With the custom map type chosen in settings, custom tiles may be downloaded singly. The
    // satellite map still may not be downloaded in bulk.
    UserDefaults::setInt(DownloadMapTiles::kMapTypeCustomMaps, SettingsKey::mapType);
    EXPECT_TRUE(DownloadMapTiles::canDownloadMapType("My own tiles"));
    EXPECT_FALSE(DownloadMapTiles::canBulkDownloadMapType("Velmora Satellite Maps"));
}

TEST(OfflineAreaRecords, TitlesAndSizeTexts) {
    OfflineArea area;
    area.name = "Velmora Topo Maps";
    area.totalTileCount = 300;
    area.downloadedTileCount = 100;
    // Without a cache name the title is the map name with "Cache #" and the number given.
    EXPECT_EQ(area.title(2), "Velmora Topo Maps Cache #2");
    EXPECT_EQ(area.tileSizeText(), "Tile Size:  819.2 kb  (100 / 300 tiles)");
    // An area can resume while fewer tiles are stored than its total.
    EXPECT_TRUE(area.canResume());
    area.cacheName = "Alps";
    area.downloadedTileCount = 300;
    // A cache name replaces the numbered suffix.
    EXPECT_EQ(area.title(2), "Velmora Topo Maps - Alps");
    // 300 tiles are 2457.6 kb, shown as 2.5 Mb.
    EXPECT_EQ(area.tileSizeText(), "Tile Size:  2.5 Mb  (300 / 300 tiles)");
    EXPECT_FALSE(area.canResume());
}

// Records what the screens would show.
struct RecordingUI : DownloadMapTilesUI {
    void progressDidChange(const std::string& title, std::int64_t done, std::int64_t total) override {
        // Each progress call is kept as "title done/total", the form the tests search for.
        progress.push_back(title + " " + std::to_string(done) + "/" + std::to_string(total));
    }
    void downloadMapTilesComplete() override { events.push_back("complete"); }
    void showAlert(const std::string& title, const std::string& button) override {
        events.push_back("alert " + title + " " + button);
    }
    void postLocalNotification(const std::string& title, const std::string& identifier) override {
        events.push_back("notification " + title + " " + identifier);
    }
    std::vector<std::string> progress;
    std::vector<std::string> events;
};

// The bytes of a PNG file's signature followed by `text`: an image as far as the store can tell.
std::vector<std::uint8_t> pngHolding(const std::string& text) {
    // The explicit length of 8 keeps exactly the signature bytes before `text`.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + text;
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

// An area near Zurich: 1117 tiles over zooms 0 to 16.
const LocationCoordinate kUpperLeft{47.40, 8.50}, kLowerRight{47.30, 8.65};
constexpr int kZoom = 16;
constexpr std::int64_t kAreaTiles = 1117;

// Members are built in declaration order, so the downloader, declared last, gets a home that
// already exists and the settings scope is in place first.
class DownloadMapTilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every Velmora Street Maps request goes to the loopback server, and the UI is attached
        // before any download starts.
        UserDefaults::setString(server.baseURL(), SettingsKey::tileHostVelmora);
        downloader.setupWithViewController(&ui);
    }
    // Downloaded tiles live under the library folder; `library = false` gives the same relative
    // path under the caches folder, where browsed tiles are kept.
    fs::path tileFile(std::int64_t x, std::int64_t y, std::int64_t z, bool library = true) const {
        const auto relative = TileSource("Velmora Street Maps").relativePath(x, y, z);
        return (library ? home.home().library() : home.home().caches()) / *relative;
    }
    // Every tile key of the area.
    static std::set<std::string> areaKeys(LocationCoordinate upperLeft, LocationCoordinate lowerRight,
                                          int zoom) {
        // Collects the keys of every zoom from 0 to `zoom`, with columns from the west longitude
        // to the east and rows from the north latitude to the south, both ends included. The set
        // drops keys that repeat.
        std::set<std::string> keys;
        for (int z = 0; z <= zoom; ++z)
            for (auto x = DownloadMapTiles::calculateXTileForLongitude(upperLeft.longitude, z);
                 x <= DownloadMapTiles::calculateXTileForLongitude(lowerRight.longitude, z); ++x)
                for (auto y = DownloadMapTiles::calculateYTileForLatitude(upperLeft.latitude, z);
                     y <= DownloadMapTiles::calculateYTileForLatitude(lowerRight.latitude, z); ++y)
                    keys.insert(TileOverlay::tileKey(x, y, z));
        return keys;
    }
    static std::string serverPath(const std::string& key) {
        // Keys are "x_y_z" and the server path puts the zoom first. For example, "34322_22949_16"
        // becomes "/api/maps/openStreets/16/34322/22949.png".
        const auto first = key.find('_'), second = key.rfind('_');
        return "/api/maps/openStreets/" + key.substr(second + 1) + "/" + key.substr(0, first) + "/" +
               key.substr(first + 1, second - first - 1) + ".png";
    }
    fs::path fileForKey(const std::string& key) const {
        const auto first = key.find('_'), second = key.rfind('_');
        // Splits "x_y_z" at its first and last underscores to find the library file of that tile.
        return tileFile(std::stoll(key.substr(0, first)),
                        std::stoll(key.substr(first + 1, second - first - 1)),
                        std::stoll(key.substr(second + 1)));
    }
    std::optional<std::string> download(LocationCoordinate upperLeft = kUpperLeft,
                                        LocationCoordinate lowerRight = kLowerRight, int zoom = kZoom) {
        // The area is named "Zurich". The key is empty when the downloader refuses to start.
        auto key =
            downloader.downloadArea(TileSource("Velmora Street Maps"), upperLeft, lowerRight, zoom, "Zurich");
        downloader.waitUntilFinished();
        // Manual time moves on five seconds after each download, before its key is returned.
        time.advance(5.0);
        return key;
    }

    ScopedSettings settings;
    ManualTime time;
    TempHome home;
    LoopbackTileServer server;
    RecordingUI ui;
    DownloadMapTiles downloader{TileStore(home.home()), RunLoop::main()};
};

TEST_F(DownloadMapTilesTest, AnAreaIsStoredOnceWithAtMost500InFlight) {
    // A delay of 50 keeps each request open long enough for the pipeline to fill.
    server.delay(50); // keeps requests out long enough for the pipeline to fill
    const auto key = download();
    ASSERT_TRUE(key);
    // The area's key is a fixed time text, the same every run.
    EXPECT_EQ(*key, "2023-11-14T22:13:20.000Z");

    const auto stats = server.stats();
    // Every tile of the area is asked for exactly once: as many requests as distinct paths, with
    // none repeated.
    EXPECT_EQ(stats.requests, kAreaTiles);
    EXPECT_EQ(stats.distinct, kAreaTiles);
    EXPECT_EQ(stats.repeated, 0);
    EXPECT_LE(stats.maxInFlight, 500);
    // The server never saw more than 500 at once, and the downloader's own peak reached exactly
    // 500, so the cap was both reached and kept.
    EXPECT_EQ(downloader.counters().maxInFlight, 500);
    for (const auto& k : areaKeys(kUpperLeft, kLowerRight, kZoom)) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(TileStore::hasTile(fileForKey(k)));
    }
    // An area download writes only to the library, never to the caches folder.
    EXPECT_FALSE(fs::exists(home.home().caches() / "maps"));

    const auto counters = downloader.counters();
    EXPECT_EQ(counters.downloaded, kAreaTiles);
    EXPECT_EQ(counters.failed, 0);
    const auto area = OfflineArea::withKey(*key);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->name, "Velmora Street Maps");
    EXPECT_EQ(area->cacheName, "Zurich");
    EXPECT_EQ(area->zoomLevel, kZoom);
    EXPECT_EQ(area->totalTileCount, kAreaTiles);
    EXPECT_EQ(area->downloadedTileCount, kAreaTiles);

    // Progress every 20 tiles, at 1 and at the end; then the finish.
    EXPECT_EQ(ui.progress.front(), "Downloading... 0/1117");
    // Progress is reported at the first tile as well as every 20 tiles.
    EXPECT_NE(std::find(ui.progress.begin(), ui.progress.end(), "Downloading... 1/1117"), ui.progress.end());
    EXPECT_NE(std::find(ui.progress.begin(), ui.progress.end(), "Downloading... 1100/1117"),
              ui.progress.end());
    EXPECT_EQ(ui.progress.back(), "Downloaded 1117/1117");
    EXPECT_EQ(ui.events,
              (std::vector<std::string>{"complete", "notification Download Complete DownloadComplete"}));

    // Starting again while busy is refused; once idle, a second download of the area finds
    // every tile stored and asks nothing.
    server.reset();
    // The fixture's second download runs once the first has finished. Every tile is found stored,
    // so the server sees no request.
    const auto again = download();
    ASSERT_TRUE(again);
    EXPECT_EQ(server.stats().requests, 0);
}

TEST_F(DownloadMapTilesTest, FailuresCountAsFinished) {
    LogCapture log;
    // The rules match path pieces. Three columns at zoom 16, next to the area's west column,
    // answer 404, 503 or a reset, and all of zooms 15 and 14 answer 410 and 429.
    const auto column = DownloadMapTiles::calculateXTileForLongitude(kUpperLeft.longitude, 16);
    const std::map<std::string, std::string> rules = {{"/16/" + std::to_string(column + 1) + "/", "404"},
                                                      {"/16/" + std::to_string(column + 2) + "/", "503"},
                                                      {"/16/" + std::to_string(column + 3) + "/", "reset"},
                                                      {"/15/", "410"},
                                                      {"/14/", "429"}};
    for (const auto& [text, action] : rules)
        server.rule(text, action);
    ASSERT_TRUE(download());
    const auto keys = areaKeys(kUpperLeft, kLowerRight, kZoom);
    std::int64_t failing = 0;
    for (const auto& k : keys) {
        const auto path = serverPath(k);
        bool fails = false;
        // A tile should fail exactly when its server path contains any rule's text, the same
        // matching the server does.
        for (const auto& [text, action] : rules)
            fails = fails || path.find(text) != std::string::npos;
        SCOPED_TRACE(path);
        EXPECT_EQ(TileStore::hasTile(fileForKey(k)), !fails);
        failing += fails;
    }
    // More than 100 failures shows that the rules really hit tiles of the area.
    ASSERT_GT(failing, 100);
    auto counters = downloader.counters();
    // Failed tiles still count as downloaded, so the counters add up to the whole area and the
    // last progress reads 1117/1117.
    EXPECT_EQ(counters.downloaded, kAreaTiles);
    EXPECT_EQ(counters.failed, failing);
    EXPECT_EQ(counters.fetched, kAreaTiles - failing);
    EXPECT_EQ(counters.fetched + counters.copied + counters.alreadyStored + counters.failed,
              counters.downloaded);
    EXPECT_EQ(static_cast<std::int64_t>(downloader.failures().size()), failing);
    EXPECT_EQ(ui.progress.back(), "Downloaded 1117/1117");
    // The area counts what is stored, so it is offered for resuming.
    const auto area = OfflineArea::all().front();
    EXPECT_EQ(area.downloadedTileCount, kAreaTiles - failing);
    EXPECT_TRUE(area.canResume());
    // 404 and 410 are logged, 429, 503 and resets are not.
    bool logged404 = false, logged503 = false, logged429 = false;
    for (const auto& line : log.lines()) {
        // rfind with position 0 is a starts-with test: only lines that begin with "download
        // failed" count.
        if (line.rfind("download failed", 0) != 0) continue;
        logged404 = logged404 || line.find("/16/" + std::to_string(column + 1) + "/") != std::string::npos;
        logged503 = logged503 || line.find("/16/" + std::to_string(column + 2) + "/") != std::string::npos;
        logged429 = logged429 || line.find("/14/") != std::string::npos;
    }
    EXPECT_TRUE(logged404);
    EXPECT_FALSE(logged503);
    EXPECT_FALSE(logged429);

    // The resume fetches exactly the failed tiles, and the area is complete.
    server.reset();
    ASSERT_TRUE(downloader.resumeArea(area.keyValue));
    downloader.waitUntilFinished();
    counters = downloader.counters();
    // The resume asks only for the failed tiles and finds all the others already stored.
    EXPECT_EQ(server.stats().requests, failing);
    EXPECT_EQ(counters.fetched, failing);
    EXPECT_EQ(counters.alreadyStored, kAreaTiles - failing);
    EXPECT_EQ(counters.failed, 0);
    EXPECT_FALSE(OfflineArea::withKey(area.keyValue)->canResume());
}

// One tile per zoom, 0 to 2.
const LocationCoordinate kTinyUpperLeft{47.3770, 8.5416}, kTinyLowerRight{47.3769, 8.5417};

TEST_F(DownloadMapTilesTest, AnswersThatAreNoTileFailTheTileAndLeaveTheAreaResumable) {
    struct Case {
        const char* action;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"404", "the server has no such tile (HTTP 404)"},
        {"410", "the server has no such tile (HTTP 410)"},
        {"500", "the server answered HTTP 500"},
        {"429", "the server answered HTTP 429"},
        {"html", "bytes that are no image"},
        {"empty", "the server answered HTTP 200 with nothing"},
        {"reset", ""},
        {"huge", "the answer is larger than 4 MB"},
        {"huge-announced", "the answer is larger than 4 MB"},
    };
    // The failing tile is the single tile at zoom 2. Zooms 0 and 1 are fetched normally.
    const auto x2 = DownloadMapTiles::calculateXTileForLongitude(kTinyUpperLeft.longitude, 2);
    const auto y2 = DownloadMapTiles::calculateYTileForLatitude(kTinyUpperLeft.latitude, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Each case starts from an empty map folder and a server with no rules, so nothing of the
        // previous case is stored.
        fs::remove_all(home.home().library() / "maps");
        server.reset();
        server.rule("/openStreets/2/", c.action);
        const auto key = download(kTinyUpperLeft, kTinyLowerRight, 2);
        ASSERT_TRUE(key);
        const auto counters = downloader.counters();
        // One tile per zoom from 0 to 2 makes three, two fetched and one failed.
        EXPECT_EQ(counters.downloaded, 3);
        EXPECT_EQ(counters.fetched, 2);
        EXPECT_EQ(counters.failed, 1);
        const auto failures = downloader.failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].z, 2);
        EXPECT_EQ(failures[0].x, x2);
        EXPECT_EQ(failures[0].y, y2);
        // The reset case has an empty expected text; find("") always matches, so any cause passes
        // there.
        EXPECT_NE(failures[0].cause.find(c.cause), std::string::npos) << failures[0].cause;
        // A failed answer leaves no file at the tile's place.
        EXPECT_FALSE(fs::exists(tileFile(x2, y2, 2)));
        auto area = OfflineArea::withKey(*key);
        EXPECT_EQ(area->downloadedTileCount, 2);
        EXPECT_TRUE(area->canResume());

        server.reset();
        ASSERT_TRUE(downloader.resumeArea(*key));
        downloader.waitUntilFinished();
        EXPECT_EQ(downloader.counters().fetched, 1);
        EXPECT_EQ(downloader.counters().alreadyStored, 2);
        EXPECT_TRUE(TileStore::hasImageTile(tileFile(x2, y2, 2)));
        EXPECT_FALSE(OfflineArea::withKey(*key)->canResume());
        // The area is removed so that the next case starts with no record of it.
        OfflineArea::remove(*key);
    }
}

TEST_F(DownloadMapTilesTest, WithoutAHostEveryTileFails) {
    // With the host empty no request can be made, so all three tiles fail with the same cause and
    // the area stays resumable with nothing stored.
    UserDefaults::setString("", SettingsKey::tileHostVelmora);
    const auto key = download(kTinyUpperLeft, kTinyLowerRight, 2);
    ASSERT_TRUE(key);
    EXPECT_EQ(server.stats().requests, 0);
    EXPECT_EQ(downloader.counters().failed, 3);
    EXPECT_EQ(downloader.counters().stored(), 0);
    const auto failures = downloader.failures();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].cause,
              "\"Velmora Street Maps\" has no tile server (its host or access key is not set)");
    EXPECT_EQ(OfflineArea::withKey(*key)->downloadedTileCount, 0);
    EXPECT_TRUE(OfflineArea::withKey(*key)->canResume());
}

TEST_F(DownloadMapTilesTest, AServerThatTricklesCannotHoldTheDownload) {
    // A separate downloader gives up on answers slower than 100 bytes a second for 2 seconds, with
    // the usual in-flight cap.
    HttpClient::Limits limits;
    limits.lowSpeedBytesPerSecond = 100;
    limits.lowSpeedSeconds = 2;
    DownloadMapTiles impatient(TileStore(home.home()), RunLoop::main(), DownloadMapTiles::kMaxInFlight,
                               limits);
    // Only the zoom 2 tile trickles, so it alone fails as too slow while the other two arrive.
    server.rule("/openStreets/2/", "trickle");
    ASSERT_TRUE(
        impatient.downloadArea(TileSource("Velmora Street Maps"), kTinyUpperLeft, kTinyLowerRight, 2));
    impatient.waitUntilFinished();
    EXPECT_EQ(impatient.counters().fetched, 2);
    ASSERT_EQ(impatient.failures().size(), 1u);
    EXPECT_NE(impatient.failures()[0].cause.find("too slow"), std::string::npos);
}

TEST_F(DownloadMapTilesTest, AStoredFileThatIsNoImageIsFetchedAgain) {
    const TileStore store(home.home());
    const std::string page = "<html>Service unavailable</html>";
    // A stored page that is no image, at tile 0/0/0, must not count as stored.
    ASSERT_TRUE(store.writeTile(tileFile(0, 0, 0), std::vector<std::uint8_t>(page.begin(), page.end())));
    ASSERT_TRUE(download(kTinyUpperLeft, kTinyLowerRight, 0));
    // Its one request refetches that tile, and the answer replaces the page with an image.
    EXPECT_EQ(server.stats().requests, 1);
    EXPECT_EQ(downloader.counters().fetched, 1);
    EXPECT_TRUE(TileStore::hasImageTile(tileFile(0, 0, 0)));
}

TEST_F(DownloadMapTilesTest, ACachedAreaIsCopiedWithoutNetwork) {
    const LocationCoordinate upperLeft{47.40, 8.50}, lowerRight{47.38, 8.52};
    const auto keys = areaKeys(upperLeft, lowerRight, 14);
    ASSERT_EQ(keys.size(), 23u);
    const TileStore store(home.home());
    for (const auto& k : keys) {
        const auto first = k.find('_'), second = k.rfind('_');
        const auto cached =
            tileFile(std::stoll(k.substr(0, first)), std::stoll(k.substr(first + 1, second - first - 1)),
                     std::stoll(k.substr(second + 1)), false);
        // Each cached tile holds its own key, so the comparison below proves that each file was
        // copied to its own place.
        ASSERT_TRUE(store.writeTile(cached, pngHolding(k)));
    }
    ASSERT_TRUE(download(upperLeft, lowerRight, 14));
    // Every tile comes from the cache and none from the network: 23 copied of 23.
    EXPECT_EQ(server.stats().requests, 0);
    for (const auto& k : keys) {
        SCOPED_TRACE(k);
        EXPECT_EQ(TileStore::readTile(fileForKey(k)), pngHolding(k));
    }
    EXPECT_EQ(downloader.counters().downloaded, 23);
    EXPECT_EQ(downloader.counters().copied, 23);
}

TEST_F(DownloadMapTilesTest, CancelStopsEverythingAndResumeFinishes) {
    // A delay of 5000 keeps requests open while the test cancels.
    server.delay(5000);
    const auto key =
        downloader.downloadArea(TileSource("Velmora Street Maps"), kUpperLeft, kLowerRight, kZoom);
    ASSERT_TRUE(key);
    // A second download is refused while the first is busy.
    EXPECT_FALSE(downloader.downloadArea(TileSource("Velmora Street Maps"), kUpperLeft, kLowerRight, kZoom));
    // Waits until the server holds a full pipeline.
    while (server.stats().inFlight < 500) {
    }
    // The busy wait above returns only once the server holds 500 requests; the cancel comes after
    // that.
    downloader.progressBarCancel();
    downloader.waitUntilFinished();
    time.advance(5.0);
    EXPECT_TRUE(downloader.counters().cancelled);
    EXPECT_EQ(downloader.counters().inFlight, 0);
    EXPECT_EQ(downloader.pendingCount(), 0u);
    EXPECT_NE(std::find(ui.events.begin(), ui.events.end(), "alert Download Canceled OK"), ui.events.end());
    // No tile finished before the cancel, so the source's library folder was never made, yet the
    // area record stays resumable.
    EXPECT_FALSE(fs::exists(home.home().library() / "maps" / "Velmora Street Maps"));
    auto area = OfflineArea::withKey(*key);
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->canResume());

    server.reset();
    ASSERT_TRUE(downloader.resumeArea(*key));
    downloader.waitUntilFinished();
    // The resume fetches the whole area, since nothing was stored before the cancel.
    EXPECT_EQ(server.stats().requests, kAreaTiles);
    area = OfflineArea::withKey(*key);
    EXPECT_EQ(area->downloadedTileCount, kAreaTiles);
    EXPECT_FALSE(area->canResume());

    // Deleting the area removes its tiles and its record.
    OfflineMapList list{TileStore(home.home())};
    // Deleting an area returns its map's name.
    EXPECT_EQ(list.deleteArea(*key), "Velmora Street Maps");
    EXPECT_FALSE(OfflineArea::withKey(*key));
    for (const auto& k : areaKeys(kUpperLeft, kLowerRight, kZoom))
        ASSERT_FALSE(fs::exists(fileForKey(k))) << k;
}

TEST_F(DownloadMapTilesTest, TracksAndWaypointsFetchBoxesAroundEveryPoint) {
    const std::vector<LocationCoordinate> points = {{47.3769, 8.5417}, {47.3770, 8.5418}, {46.0, 7.0}};
    // Around each point the downloader fetches a box 0.015° in every direction for zooms 0 to 16,
    // and a box 0.01° in every direction at zoom 17 only.
    ASSERT_TRUE(downloader.downloadTilesForTrack(points, TileSource("Velmora Street Maps")));
    downloader.waitUntilFinished();
    std::set<std::string> expected =
        areaKeys({47.3769 + 0.015, 8.5417 - 0.015}, {47.3769 - 0.015, 8.5417 + 0.015}, 16);
    for (const auto& p : points) {
        const auto box16 = areaKeys({p.latitude + 0.015, p.longitude - 0.015},
                                    {p.latitude - 0.015, p.longitude + 0.015}, 16);
        expected.insert(box16.begin(), box16.end());
        for (auto x = DownloadMapTiles::calculateXTileForLongitude(p.longitude - 0.01, 17);
             x <= DownloadMapTiles::calculateXTileForLongitude(p.longitude + 0.01, 17); ++x)
            for (auto y = DownloadMapTiles::calculateYTileForLatitude(p.latitude + 0.01, 17);
                 y <= DownloadMapTiles::calculateYTileForLatitude(p.latitude - 0.01, 17); ++y)
                expected.insert(TileOverlay::tileKey(x, y, 17));
    }
    const auto stats = server.stats();
    // The two close points share tiles; requests equal the union's size with none repeated, so
    // shared tiles were fetched once.
    EXPECT_EQ(stats.requests, static_cast<long>(expected.size()));
    EXPECT_EQ(stats.repeated, 0);
    for (const auto& k : expected)
        ASSERT_TRUE(TileStore::hasTile(fileForKey(k))) << k;
    // No area record for tracks and groups.
    EXPECT_TRUE(OfflineArea::all().empty());
}

TEST_F(DownloadMapTilesTest, CleanUps) {
    const TileStore store(home.home());
    const std::vector<std::uint8_t> tile = {1, 2, 3};
    ASSERT_TRUE(store.writeTile(tileFile(1, 1, 1, false), tile));
    ASSERT_TRUE(store.writeTile(tileFile(1, 1, 1), tile));
    const auto topo = home.home().library() / *TileSource("Velmora Topo Maps").relativePath(1, 1, 1);
    ASSERT_TRUE(store.writeTile(topo, tile));
    OfflineMapList list{store};
    // Clearing the temporary cache removes the caches store only; downloaded tiles stay.
    EXPECT_EQ(list.clearTempCache(), "Temporary Cache Deleted");
    EXPECT_FALSE(fs::exists(home.home().caches() / "maps"));
    EXPECT_TRUE(fs::exists(tileFile(1, 1, 1)));
    // Deleting the current maps removes only that source's tiles; the street map tile stays.
    EXPECT_EQ(list.deleteCurrentMaps(TileSource("Velmora Topo Maps")), "Local Maps Deleted");
    EXPECT_FALSE(fs::exists(topo));
    EXPECT_TRUE(fs::exists(tileFile(1, 1, 1)));
    // Deleting all maps removes the whole library map folder.
    EXPECT_EQ(list.deleteAllMaps(), "Local Maps Deleted");
    EXPECT_FALSE(fs::exists(home.home().library() / "maps"));
}

TEST_F(DownloadMapTilesTest, CleanUpsKeepTheAreaRecordsInLineWithTheDisk) {
    OfflineMapList list{TileStore(home.home())};
    const auto street = download(kTinyUpperLeft, kTinyLowerRight, 2);
    // A second area of the same map that shares zooms 0 and 1 with the first.
    const auto overlapping = download(kTinyUpperLeft, kTinyLowerRight, 1);
    // A topographic area over the same box, with no cache name.
    ASSERT_TRUE(downloader.downloadArea(TileSource("Velmora Topo Maps"), kTinyUpperLeft, kTinyLowerRight, 2));
    downloader.waitUntilFinished();
    ASSERT_TRUE(street && overlapping);
    // The list's order is not the order of the downloads: the topographic area is the other one.
    std::string topo;
    for (const auto& area : OfflineArea::all())
        if (area.keyValue != *street && area.keyValue != *overlapping) topo = area.keyValue;
    ASSERT_FALSE(topo.empty());
    const auto count = [](const std::string& key) { return OfflineArea::withKey(key)->downloadedTileCount; };
    // The street area covers zooms 0 to 2, one tile each.
    ASSERT_EQ(count(*street), 3);
    // Should the last download fall short, say how: its counters and each tile's cause.
    const auto counters = downloader.counters();
    std::string causes;
    for (const auto& failure : downloader.failures())
        causes += fmt::format(" {}/{}/{}: {};", failure.z, failure.x, failure.y, failure.cause);
    ASSERT_EQ(count(topo), 3) << "downloaded " << counters.downloaded << " of " << counters.total << ", "
                              << counters.failed << " failed:" << causes
                              << " areas: " << OfflineArea::all().size();

    // Deleting an area takes the shared tiles from the other one, which then holds zoom 2 only.
    list.deleteArea(*overlapping);
    // The overlapping area held zooms 0 and 1, which the street area shares. Deleting it leaves
    // the street area with only its zoom 2 tile, so the area can resume.
    EXPECT_EQ(count(*street), 1);
    EXPECT_TRUE(OfflineArea::withKey(*street)->canResume());
    EXPECT_EQ(count(topo), 3);

    list.deleteCurrentMaps(TileSource("Velmora Topo Maps"));
    // Deleting the topographic maps zeroes only that map's area.
    EXPECT_EQ(count(topo), 0);
    EXPECT_EQ(count(*street), 1);

    ASSERT_TRUE(downloader.resumeArea(*street));
    downloader.waitUntilFinished();
    // The resume refetches the two shared tiles, bringing the street area back to 3.
    ASSERT_EQ(count(*street), 3);
    list.deleteAllMaps();
    EXPECT_EQ(count(*street), 0);
    // Deleting all maps zeroes the counts but keeps the records, which can then resume.
    EXPECT_TRUE(OfflineArea::withKey(*street)->canResume());

    // A map type that goes away takes its tiles in both stores and its areas along.
    ASSERT_TRUE(downloader.resumeArea(*street));
    downloader.waitUntilFinished();
    const TileStore store(home.home());
    // A browsing tile in the caches store, to show that removing a map type clears both stores.
    ASSERT_TRUE(store.writeTile(tileFile(0, 0, 0, false), pngHolding("browsing")));
    list.removeMapType(TileSource("Velmora Street Maps"));
    EXPECT_FALSE(fs::exists(home.home().library() / "maps" / "Velmora Street Maps"));
    EXPECT_FALSE(fs::exists(home.home().caches() / "maps" / "Velmora Street Maps"));
    // Only the removed map's area record goes; the topographic record stays.
    EXPECT_FALSE(OfflineArea::withKey(*street));
    EXPECT_TRUE(OfflineArea::withKey(topo));
}

TEST_F(DownloadMapTilesTest, AreasHoldOnlyTilesThatExist) {
    // A rectangle up to longitude 180 ends in column 2^z, where no tile is: it is left out.
    const LocationCoordinate upperLeft{10, 170}, lowerRight{-10, 180};
    std::int64_t expected = 0;
    for (int z = 0; z <= 3; ++z) {
        const auto last = (std::int64_t{1} << z) - 1;
        // Columns run from longitude 170 to the last real column, 2^z - 1. At zoom 1: last = 1 and
        // longitude 170 is in column 1, so one column. Latitudes 10 and -10 fall in rows 0 and 1,
        // so two rows, two tiles.
        const auto columns = last - DownloadMapTiles::calculateXTileForLongitude(170, z) + 1;
        const auto rows = DownloadMapTiles::calculateYTileForLatitude(-10, z) -
                          DownloadMapTiles::calculateYTileForLatitude(10, z) + 1;
        expected += columns * rows;
    }
    // The counted total leaves out column 2^z, which longitude 180 would reach.
    EXPECT_EQ(DownloadMapTiles::tileCountForUpperLeftCoordinate(upperLeft, lowerRight, 3, 0), expected);
    ASSERT_TRUE(download(upperLeft, lowerRight, 3));
    EXPECT_EQ(downloader.counters().total, expected);
    EXPECT_EQ(downloader.counters().failed, 0);
    for (const auto& [path, requests] : server.paths()) {
        SCOPED_TRACE(path);
        const auto z = std::stoll(path.substr(std::string("/api/maps/openStreets/").size()));
        // The prefix "/api/maps/openStreets/" is 22 characters, so the zoom starts at index 22.
        // The next slash ends it, and stoll on the rest reads the column up to its own slash.
        const auto rest = path.substr(path.find('/', 22) + 1);
        // No request asked for a column at or past 2^z.
        EXPECT_LT(std::stoll(rest), std::int64_t{1} << z);
    }
}

} // namespace
} // namespace velmora
