// The viewer over real HTTP on loopback: a server started on a temporary home, asked the way a
// browser asks, and the way a foreign page or a rebound host name would.
#include "Velmora/viewer/ViewerServer.hpp"

#include "Platform/Clock.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/analysis/TrackDetailLoader.hpp"
#include "Velmora/analysis/TrackStatistics.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora {

namespace {

using nlohmann::json;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ViewerServerTest : public ::testing::Test {
  protected:
    void start(ViewerServer::Options options = {}) {
        deps_.home = home_.home();
        deps_.mainLoop = RunLoop::main();
        deps_.notificationCenter = NotificationCenter::create();
        deps_.clock = Clock::shared();
        store_ = std::make_shared<CoreDataManager>(deps_);
        store_->setupCoreDataWithCompletion(nullptr);
        ASSERT_TRUE(store_->doneLoading());

        webRoot_ = home_.root() / "web";
        std::filesystem::create_directories(webRoot_ / "assets");
        std::ofstream(webRoot_ / "index.html")
            << "<html><head><meta name=\"velmora-secret\" content=\"__VELMORA_SECRET__\"></head></html>";
        std::ofstream(webRoot_ / "assets" / "app-1234.js") << "console.log('viewer')";
        options.webRoot = webRoot_;
        options.offline = true;
        server_ = std::make_unique<ViewerServer>(store_, home_.home(), options);
        auto bound = server_->bind();
        ASSERT_TRUE(bound) << bound.error().describe();
        port_ = *bound;
        thread_ = std::thread([this] { server_->run(); });
    }

    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "http://" + host(); }

    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60);
        return client.Get(path, headers);
    }

    // An upload as the page makes it: its own origin and the secret of the page.
    httplib::Result upload(const std::string& name, const std::string& body, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60);
        if (headers.empty()) headers = {{"Origin", origin()}, {"X-Velmora-Secret", server_->secret()}};
        return client.Post("/api/import?name=" + httplib::detail::encode_query_param(name), headers, body,
                           "application/octet-stream");
    }

    std::string importCorpus(const std::string& file) {
        auto res = upload(file, readFile(testing::corpusFile(file)));
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        const auto answer = json::parse(res->body);
        return answer["results"][0]["tracks"][0]["uniqueID"].get<std::string>();
    }

    testing::TempHome home_;
    ScopedSettings settings_;
    CoreDataManager::Dependencies deps_;
    std::shared_ptr<CoreDataManager> store_;
    std::filesystem::path webRoot_;
    std::unique_ptr<ViewerServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(ViewerServerTest, RefusesForeignHostsOriginsAndRequestsWithoutTheSecret) {
    start();
    // A name that a DNS answer pointed at this address is not this server.
    for (const std::string& hostHeader :
         {std::string("attacker.example:") + std::to_string(port_), std::string("127.0.0.1:1"),
          std::string("localhost.attacker.example")}) {
        auto res = get("/api/tracks", {{"Host", hostHeader}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 421) << hostHeader;
        res = get("/", {{"Host", hostHeader}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 421) << hostHeader;
        EXPECT_EQ(res->body.find(server_->secret()), std::string::npos);
    }
    for (const std::string name : {"localhost", "127.0.0.1", "LOCALHOST"}) {
        auto res = get("/api/tracks", {{"Host", name + ":" + std::to_string(port_)}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << name;
    }

    // What a browser marks as asked by another site gets no answer from the API, whatever it asks.
    for (const std::string site : {"cross-site", "same-site"}) {
        auto res = get("/api/tracks", {{"Sec-Fetch-Site", site}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << site;
    }
    EXPECT_EQ(get("/api/tracks", {{"Sec-Fetch-Site", "same-origin"}})->status, 200);
    EXPECT_EQ(get("/", {{"Sec-Fetch-Site", "cross-site"}})->status, 200);

    // Changing requests: the page's own origin and its secret, both, or nothing happens.
    const std::string gpx = readFile(testing::corpusFile("gpx11-garmin-etrex20x-car.gpx"));
    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    const std::vector<Case> refused = {
        {"a foreign origin",
         {{"Origin", "http://attacker.example"}, {"X-Velmora-Secret", server_->secret()}}},
        {"the origin of another port",
         {{"Origin", "http://127.0.0.1:1"}, {"X-Velmora-Secret", server_->secret()}}},
        {"no origin", {{"X-Velmora-Secret", server_->secret()}}},
        {"no secret", {{"Origin", origin()}}},
        {"a wrong secret", {{"Origin", origin()}, {"X-Velmora-Secret", std::string(64, '0')}}},
        {"an empty secret", {{"Origin", origin()}, {"X-Velmora-Secret", ""}}},
    };
    for (const auto& c : refused) {
        auto res = upload("drive.gpx", gpx, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 403) << c.what;
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
    }
    auto list = get("/api/tracks");
    ASSERT_TRUE(list);
    EXPECT_EQ(json::parse(list->body).size(), 0u) << "a refused upload imported something";

    // The page carries the secret; the API does not hand it out, and nothing allows other sites.
    auto page = get("/", {{"Origin", "http://attacker.example"}});
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(server_->secret()), std::string::npos);
    EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    auto settings = get("/api/settings", {{"Origin", "http://attacker.example"}});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->body.find(server_->secret()), std::string::npos);
    EXPECT_FALSE(settings->has_header("Access-Control-Allow-Origin"));

    // A preflight finds no route and no permission.
    httplib::Client client("127.0.0.1", port_);
    auto preflight = client.Options(
        "/api/import", {{"Origin", "http://attacker.example"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
    EXPECT_GE(preflight->status, 400);

    // With the secret and the origin the same upload goes through.
    EXPECT_FALSE(importCorpus("gpx11-garmin-etrex20x-car.gpx").empty());
}

TEST_F(ViewerServerTest, WithATokenEveryRequestCarriesIt) {
    ViewerServer::Options options;
    options.token = "a-long-token-for-the-test";
    start(options);
    auto res = get("/api/tracks");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    res = get("/api/tracks", {{"Authorization", "Bearer wrong"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    res = get("/api/tracks", {{"Authorization", "Bearer a-long-token-for-the-test"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The address printed for the user opens the page and leaves a cookie for what follows.
    res = get("/?token=a-long-token-for-the-test");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    res = get("/api/tracks", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(ViewerServerBind, BeyondLoopbackOnlyWithAToken) {
    testing::TempHome home;
    ViewerServer::Options options;
    options.host = "0.0.0.0";
    ViewerServer server(nullptr, home.home(), options);
    auto bound = server.bind();
    ASSERT_FALSE(bound);
    EXPECT_NE(bound.error().message.find("--token"), std::string::npos);
}

TEST_F(ViewerServerTest, AnImportedTrackOpensWithTheTextsAndSeriesOfTheLibrary) {
    start();
    const auto id = importCorpus("gpx11-garmin-etrex20x-car.gpx");
    ASSERT_FALSE(id.empty());

    auto res = get("/api/tracks");
    ASSERT_TRUE(res);
    const auto list = json::parse(res->body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["uniqueID"], id);
    // Filed in a folder named after the file, as the command line's import does.
    EXPECT_EQ(list[0]["folder"], "gpx11-garmin-etrex20x-car");

    res = get("/api/tracks/" + id);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto detail = json::parse(res->body);
    const auto count = detail["charts"]["count"].get<std::size_t>();
    EXPECT_EQ(detail["coursePoints"].get<std::size_t>(), count);
    EXPECT_GT(detail["texts"].size(), 3u);
    EXPECT_LE(detail["line"].size(), count);
    ASSERT_EQ(detail["charts"]["series"][1]["ticks"].size(), 5u);

    // The series: x and three series as floats, then the positions as doubles, one sample per point.
    auto series = get("/api/tracks/" + id + "/series");
    ASSERT_TRUE(series);
    ASSERT_EQ(series->body.size(), count * (4 * sizeof(float) + 2 * sizeof(double)));
    auto position = [&](std::size_t array, std::size_t index) {
        double value;
        std::memcpy(&value,
                    series->body.data() + count * 4 * sizeof(float) +
                        (array * count + index) * sizeof(double),
                    sizeof(double));
        return value;
    };
    // The cursor's sample and the marker's position come from the same point as the stored one.
    auto page = get("/api/tracks/" + id + "/points?offset=" + std::to_string(count / 2) + "&limit=1");
    ASSERT_TRUE(page);
    const auto point = json::parse(page->body)["points"][0];
    EXPECT_DOUBLE_EQ(position(0, count / 2), point["latitude"].get<double>());
    EXPECT_DOUBLE_EQ(position(1, count / 2), point["longitude"].get<double>());
    auto sample = get("/api/tracks/" + id + "/sample/" + std::to_string(count / 2));
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(json::parse(sample->body)["latitude"].get<double>(), point["latitude"].get<double>());

    // Out of range and malformed asks are refused, not answered with something else.
    EXPECT_EQ(get("/api/tracks/" + id + "/sample/" + std::to_string(count))->status, 400);
    EXPECT_EQ(get("/api/tracks/" + id + "/points?limit=100000")->status, 400);
    EXPECT_EQ(get("/api/tracks/00000000-0000-0000-0000-000000000000")->status, 404);
    EXPECT_EQ(get("/api/coordinates?lat=nan&lon=0")->status, 400);
    EXPECT_EQ(get("/api/grid?south=0&west=0&north=10&east=10&span=-1")->status, 400);

    // Exports come back as files of the format asked for.
    auto gpx = get("/api/tracks/" + id + "/export?format=gpx");
    ASSERT_TRUE(gpx);
    EXPECT_EQ(gpx->status, 200);
    EXPECT_NE(gpx->body.find("<gpx"), std::string::npos);
    EXPECT_NE(gpx->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    EXPECT_EQ(get("/api/tracks/" + id + "/export?format=exe")->status, 400);
}

TEST_F(ViewerServerTest, TheStatisticsTextsAreTheLibrarysRows) {
    start();
    const auto id = importCorpus("gpx11-apple-watch-run-3seg.gpx");
    ASSERT_FALSE(id.empty());
    auto res = get("/api/tracks/" + id);
    ASSERT_TRUE(res);
    const auto texts = json::parse(res->body)["texts"];
    // The server is stopped first: the store's main context is then this thread's alone.
    server_->stop();
    thread_.join();
    auto track = store_->managedObjectContext()->objectWithUniqueID<Track>(id);
    ASSERT_TRUE(track);
    const auto loaded = TrackDetailLoader::loadTrack(track, nullptr);
    const auto rows = TrackStatistics::rows(track->distance(), track->time(), loaded.analysis);
    ASSERT_EQ(texts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(texts[i]["title"], rows[i].title);
        EXPECT_EQ(texts[i]["value"], rows[i].value);
    }
}

TEST_F(ViewerServerTest, UploadsAreBoundedAndNamedSafely) {
    ViewerServer::Options options;
    options.maxImportBytes = 4096;
    start(options);
    auto res = upload("big.gpx", std::string(8192, 'x'));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    for (const std::string& name :
         std::vector<std::string>{"", ".hidden.gpx", std::string(300, 'a') + ".gpx", "bad\nname.gpx"}) {
        res = upload(name, "<gpx/>");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << name;
    }
    // A path in the name keeps only its last part: nothing is written outside the upload folder.
    res = upload("../../escaped.exe", "MZ");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("cannot import \\\"escaped.exe\\\""), std::string::npos) << res->body;
    EXPECT_FALSE(std::filesystem::exists(home_.root() / "escaped.exe"));
    // A file the readers find nothing in imports nothing.
    res = upload("empty.gpx", "<gpx></gpx>");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << res->body;
    // The upload folders are gone once the imports have ended.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(home_.home().caches() / "viewer-import", ec));
}

TEST_F(ViewerServerTest, TilesComeFromTheTileStoreWithoutNetwork) {
    start();
    const std::string tile = std::string("\x89PNG\r\n\x1a\n", 8) + "a stored tile";
    const auto folder = home_.home().library() / "maps" / "Velmora Street Maps" / "3" / "4";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "2.png", std::ios::binary) << tile;
    auto res = get("/api/tiles/3/4/2.png?map=Velmora%20Street%20Maps");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, tile);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    // A tile not stored is the blank tile, never a request to a server.
    res = get("/api/tiles/3/4/3.png?map=Velmora%20Street%20Maps");
    ASSERT_TRUE(res);
    const auto& blank = TileOverlay::blankTileData();
    EXPECT_EQ(res->body, std::string(blank.begin(), blank.end()));
    EXPECT_EQ(get("/api/tiles/3/8/0.png?map=Velmora%20Street%20Maps")->status, 400);
    EXPECT_EQ(get("/api/tiles/3/1/0.png?map=No%20Such%20Map")->status, 404);
}

TEST_F(ViewerServerTest, OnlyTheBuiltAssetsAreServed) {
    start();
    auto res = get("/assets/app-1234.js");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    for (const std::string path :
         {"/assets/..%2Findex.html", "/assets/../../Library/Velmora.sqlite",
          "/assets/%2E%2E%2F%2E%2E%2FLibrary%2FVelmora.sqlite", "/Library/Velmora.sqlite"}) {
        res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
    }
}

} // namespace

} // namespace velmora
