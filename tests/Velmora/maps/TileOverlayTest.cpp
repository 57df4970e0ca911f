/*
 * Runs the tile overlay against a loopback tile server and a temporary home. The fixture points
 * the hosts at that server, selects the street map type and turns each asynchronous tile load into
 * a blocking call. The tests check that the library store answers before the browsing cache, and
 * the cache before the network. Downloads land in the caches store, or in the library store for a
 * downloaded area, and failed downloads store nothing. Tiles off the world, above the maximum
 * zoom, under map type 4 or outside an area come back blank without a request.
 */
#include "Velmora/maps/TileOverlay.hpp"
#include "support/LogCapture.hpp"
#include "support/LoopbackTileServer.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackTileServer;
using testing::TempHome;
using Bytes = std::vector<std::uint8_t>;

// The outcome of one tile load. blank() is true only when the data equals the overlay's blank tile
// bytes, so an answer with no data at all is not blank.
struct Answer {
    std::optional<Bytes> data;
    std::optional<Error> error;
    bool blank() const { return data == TileOverlay::blankTileData(); }
};

class TileOverlayTest : public ::testing::Test {
  protected:
    // Both host settings point at the loopback server before the map type is chosen. The street
    // type is what every test here loads unless it switches type.
    void SetUp() override {
        UserDefaults::setString(server.baseURL(), SettingsKey::tileHostVelmora);
        UserDefaults::setString(server.baseURL(), SettingsKey::tileHostArcGIS);
        overlay.setupTileOverlayWithCustomMapType("Velmora Street Maps");
    }
    // Blocks until the callback delivers. The lambda holds the promise by reference, which holds
    // up because get() waits here for set_value, with no time bound.
    Answer load(std::int64_t x, std::int64_t y, std::int64_t z) {
        std::promise<Answer> promise;
        overlay.loadTileAtPath(TilePath{x, y, z, 2.0},
                               [&](std::optional<Bytes> data, std::optional<Error> error) {
                                   promise.set_value(Answer{std::move(data), std::move(error)});
                               });
        return promise.get_future().get();
    }
    fs::path library(const std::string& relative) { return home.home().library() / relative; }
    fs::path caches(const std::string& relative) { return home.home().caches() / relative; }
    // Creates the parent folders first, then writes through TileStore, so stored files look as the
    // overlay would write them; a failed write stops the test.
    void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(TileStore(home.home()).writeTile(path, Bytes(text.begin(), text.end())));
    }
    static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // Members are built in declaration order, so home and server exist before the overlay's store
    // is made from home. The overlay is destroyed before them.
    ScopedSettings settings;
    TempHome home;
    LoopbackTileServer server;
    TileOverlay overlay{TileStore(home.home()), std::make_shared<HttpClient>()};
};

TEST_F(TileOverlayTest, StoresAnswerBeforeTheNetwork) {
    const std::string tile = "maps/Velmora Street Maps/5/1/2.png";
    put(library(tile), "library");
    put(caches(tile), "caches");
    EXPECT_EQ(load(1, 2, 5).data, bytes("library"));
    fs::remove(library(tile));
    EXPECT_EQ(load(1, 2, 5).data, bytes("caches"));
    // Only stored tiles while downloads are off; the browsing cache is not read either.
    overlay.setLocalMapsOnly(true);
    // The caches copy still exists, but local-only mode does not read it; the next tile is not
    // stored anywhere.
    EXPECT_TRUE(load(1, 2, 5).blank());
    EXPECT_TRUE(load(1, 3, 5).blank());
    EXPECT_EQ(server.stats().requests, 0);
}

TEST_F(TileOverlayTest, DownloadsIntoTheBrowsingCache) {
    const auto answer = load(3, 4, 6);
    ASSERT_TRUE(answer.data);
    // A fresh tile comes from the server, and its first four bytes are the PNG signature.
    EXPECT_EQ((Bytes{answer.data->begin(), answer.data->begin() + 4}), (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(TileStore::readTile(caches("maps/Velmora Street Maps/6/3/4.png")), answer.data);
    EXPECT_FALSE(fs::exists(library("maps/Velmora Street Maps/6/3/4.png")));
    // The request path puts the zoom first, then x and y: tile (3, 4) at zoom 6 becomes /6/3/4.
    EXPECT_EQ(server.paths(), (std::map<std::string, long>{{"/api/maps/openStreets/6/3/4.png", 1}}));
    // The second time the cache answers.
    EXPECT_EQ(load(3, 4, 6).data, answer.data);
    EXPECT_EQ(server.stats().requests, 1);
}

TEST_F(TileOverlayTest, FailedDownloadsStoreNothing) {
    LogCapture log;
    // 404 and 410 say the server has no such tile; everything else is a failure with its cause.
    struct Case {
        const char* action;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"404", std::nullopt},
        {"410", std::nullopt},
        {"500", "the server answered HTTP 500"},
        {"503", "the server answered HTTP 503"},
        {"html", "bytes that are no image"},
        {"empty", "the server answered HTTP 200 with nothing"},
        {"reset", ""},
        {"huge", "the answer is larger than 4 MB"},
    };
    // Each case gets its own zoom, 3 for the first and 10 for the last, so the "/z/" rule it adds
    // matches only its own request. Earlier rules stay, but their /z/ never appears in later
    // paths. An empty expected text matches any description, so the reset case only checks that an
    // error exists.
    std::int64_t z = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        server.rule("/" + std::to_string(z) + "/", c.action);
        const auto answer = load(1, 1, z++);
        EXPECT_FALSE(answer.data);
        ASSERT_EQ(answer.error.has_value(), c.error.has_value());
        if (c.error) {
            EXPECT_NE(answer.error->describe().find(*c.error), std::string::npos);
        }
    }
    EXPECT_TRUE(log.contains("status code 404"));
    // No maps folder may appear in the caches, not even an empty one.
    EXPECT_FALSE(fs::exists(home.home().caches() / "maps"));
}

TEST_F(TileOverlayTest, TilesBeyondTheWorldAreBlankWithoutARequest) {
    // At zoom 3 the indices run 0 to 7, so 8 and -1 fall off. A negative zoom is off too, and so
    // is x 1 at zoom 0, where only tile 0 exists.
    for (const auto& path : std::vector<TilePath>{{8, 0, 3}, {0, 8, 3}, {-1, 0, 3}, {0, 0, -1}, {1, 0, 0}}) {
        SCOPED_TRACE(std::to_string(path.z) + "/" + std::to_string(path.x) + "/" + std::to_string(path.y));
        EXPECT_TRUE(load(path.x, path.y, path.z).blank());
    }
    EXPECT_EQ(server.stats().requests, 0);
    // Tile (7, 7, 3), the last one in range, is still fetched.
    EXPECT_FALSE(load(7, 7, 3).blank());
}

// This type stops at zoom 15, so zoom 19 is blank, while zoom 15 reaches its host under the type's
// own path.
TEST_F(TileOverlayTest, AboveTheMaximumZoomIsBlankWithoutARequest) {
    overlay.setupTileOverlayWithCustomMapType("ESRI World Topo Maps");
    EXPECT_EQ(overlay.maximumZ(), 15);
    EXPECT_TRUE(load(1, 1, 19).blank());
    EXPECT_EQ(server.stats().requests, 0);
    EXPECT_FALSE(load(1, 1, 15).blank());
    EXPECT_EQ(server.paths(),
              (std::map<std::string, long>{{"/World_Topo_Map/MapServer/tile/15/1/1.png", 1}}));
}

TEST_F(TileOverlayTest, MapTypeFourShowsNoTiles) {
    // With this setting even an in-range tile is blank, and the server is never asked.
    UserDefaults::setInt(4, SettingsKey::mapType);
    EXPECT_TRUE(load(1, 1, 3).blank());
    EXPECT_EQ(server.stats().requests, 0);
}

TEST_F(TileOverlayTest, ADownloadedAreaShowsOnlyItsTiles) {
    // The area is a set of "x_y_z" keys, so tile (2, 1, 3) is "2_1_3".
    overlay.setTileCountDictionary(std::unordered_set<std::string>{"1_1_3", "2_1_3", "3_1_3"});
    put(caches("maps/Velmora Street Maps/3/2/1.png"), "cached");
    put(library("maps/Velmora Street Maps/3/3/1.png"), "");
    put(library("maps/Velmora Street Maps/3/5/5.png"), "outside");
    EXPECT_TRUE(load(5, 5, 3).blank()); // stored, but not part of the area
    // Inside the area a browsing-cache copy is still used.
    EXPECT_EQ(load(2, 1, 3).data, bytes("cached"));
    EXPECT_TRUE(load(3, 1, 3).blank()); // an empty file holds no tile
    EXPECT_EQ(server.stats().requests, 0);
    // A missing tile of the area is fetched into the permanent store.
    const auto fetched = load(1, 1, 3);
    ASSERT_TRUE(fetched.data);
    // Unlike an ordinary download, a tile of the area is written to the library store, not the
    // caches.
    EXPECT_EQ(TileStore::readTile(library("maps/Velmora Street Maps/3/1/1.png")), fetched.data);
}

} // namespace
} // namespace velmora
