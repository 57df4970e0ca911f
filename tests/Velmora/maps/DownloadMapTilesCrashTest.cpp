// A download killed with SIGKILL in the middle, then resumed: the resumed download asks for none
// of the tiles the killed one stored, every stored tile is whole and no temporary file remains.
#include "Velmora/maps/DownloadMapTiles.hpp"
#include "support/KilledChild.hpp"
#include "support/LoopbackTileServer.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include "Platform/Clock.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHomeVariable = "VELMORA_TILES_KILL_HOME";
constexpr const char* kServerVariable = "VELMORA_TILES_KILL_SERVER";
constexpr const char* kPipeVariable = "VELMORA_TILES_KILL_FD";
// 4141 tiles over zooms 0 to 17.
const LocationCoordinate kUpperLeft{47.40, 8.50}, kLowerRight{47.30, 8.65};
constexpr int kZoom = 17;

// Reports every progress step (each 20 tiles) through the pipe.
struct ReportingUI : DownloadMapTilesUI {
    int fd = -1;
    void progressDidChange(const std::string&, std::int64_t done, std::int64_t) override {
        if (done > 0 && ::write(fd, "p", 1) != 1) _exit(5);
    }
};

[[noreturn]] void downloadForever(const char* homePath, const char* server, int reportFd) {
    const Home home(homePath);
    UserDefaults::install(SettingsStores::openInHome(home));
    UserDefaults::setString(server, SettingsKey::tileHostVelmora);
    auto loop = std::make_shared<RunLoop>(std::make_shared<SystemClock>());
    ReportingUI ui;
    ui.fd = reportFd;
    DownloadMapTiles downloader(TileStore(home), loop);
    downloader.setupWithViewController(&ui);
    if (!downloader.downloadArea(TileSource("Velmora Street Maps"), kUpperLeft, kLowerRight, kZoom)) _exit(3);
    loop->run();
    _exit(4);
}

// Runs before the tests: in the child, the download takes the process over.
const bool kChild = [] {
    const char* home = std::getenv(kHomeVariable);
    const char* server = std::getenv(kServerVariable);
    const char* fd = std::getenv(kPipeVariable);
    if (home && server && fd) downloadForever(home, server, std::atoi(fd));
    return false;
}();

std::set<fs::path> storedTiles(const fs::path& folder) {
    std::set<fs::path> tiles;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) tiles.insert(it->path().lexically_relative(folder));
    return tiles;
}

bool isWholePNG(const fs::path& file) {
    auto bytes = TileStore::readTile(file);
    static const std::uint8_t iend[] = {0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return bytes && bytes->size() > 16 && (*bytes)[0] == 0x89 &&
           std::equal(std::end(iend) - 8, std::end(iend), bytes->end() - 8);
}

TEST(DownloadMapTilesCrash, AKilledDownloadResumesWithoutRefetching) {
    testing::TempHome home;
    testing::LoopbackTileServer server;
    server.delay(20);
    // About 600 tiles finished before the kill, with hundreds in flight and being written.
    testing::killChildAfterReports({std::string(kHomeVariable) + "=" + home.root().string(),
                                    std::string(kServerVariable) + "=" + server.baseURL()},
                                   kPipeVariable, 30);

    testing::ScopedSettings settings(SettingsStores::openInHome(home.home()));
    const auto areas = OfflineArea::all();
    ASSERT_EQ(areas.size(), 1u);
    const auto area = areas.front();
    EXPECT_EQ(area.totalTileCount, 4141);
    EXPECT_GE(area.downloadedTileCount, 500); // written back every 500 tiles
    EXPECT_TRUE(area.canResume());

    const fs::path folder = home.home().library() / "maps" / "Velmora Street Maps";
    const auto before = storedTiles(folder);
    ASSERT_GE(before.size(), 500u);
    for (const auto& tile : before)
        ASSERT_TRUE(isWholePNG(folder / tile)) << tile;

    server.reset();
    auto loop = std::make_shared<RunLoop>(std::make_shared<SystemClock>());
    DownloadMapTiles downloader(TileStore(home.home()), loop);
    ASSERT_TRUE(downloader.resumeArea(area.keyValue));
    downloader.waitUntilFinished();

    // None of the stored tiles was asked for again.
    const auto paths = server.paths();
    EXPECT_EQ(paths.size(), 4141 - before.size());
    for (const auto& [path, count] : paths) {
        const auto tile = fs::path(path.substr(std::string("/api/maps/openStreets/").size()));
        ASSERT_EQ(before.count(tile), 0u) << path;
        ASSERT_EQ(count, 1) << path;
    }
    const auto after = storedTiles(folder);
    EXPECT_EQ(after.size(), 4141u);
    for (const auto& tile : after)
        ASSERT_TRUE(isWholePNG(folder / tile)) << tile;
    // The killed writer's temporary files are gone; no tile lies outside its place.
    EXPECT_EQ(storedTiles(home.home().library() / "maps" / ".partial"), std::set<fs::path>{});
    EXPECT_EQ(OfflineArea::withKey(area.keyValue)->downloadedTileCount, 4141);
}

} // namespace
} // namespace velmora
