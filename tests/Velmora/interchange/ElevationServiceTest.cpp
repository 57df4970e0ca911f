#include "Velmora/interchange/ElevationService.hpp"
#include "Velmora/interchange/TextImportFixture.hpp"

#include "Velmora/interchange/NmeaTrackImport.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace velmora {
namespace {

// The server's side of the polyline, written from the algorithm's description.
std::vector<GeoCoordinate> decodePolyline(const std::string& text) {
    std::vector<GeoCoordinate> out;
    long long latitude = 0, longitude = 0;
    std::size_t at = 0;
    auto next = [&]() {
        long long result = 0;
        int shift = 0;
        while (at < text.size()) {
            const long long chunk = text[at++] - 63;
            result |= (chunk & 0x1F) << shift;
            shift += 5;
            if (chunk < 0x20) break;
        }
        return (result & 1) ? ~(result >> 1) : (result >> 1);
    };
    while (at < text.size()) {
        latitude += next();
        longitude += next();
        out.push_back({static_cast<double>(latitude) / 1e5, static_cast<double>(longitude) / 1e5});
    }
    return out;
}

// An elevation server on loopback, started by the test: the elevation of a position is 1000 m per
// degree of latitude. It remembers every request's path and decoded positions.
class ElevationServer {
  public:
    ElevationServer() {
        server_.Get("/v1/mapzen", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            const auto positions = decodePolyline(request.get_param_value("locations"));
            requests_.push_back(positions);
            if (failing_) {
                response.status = 500;
                return;
            }
            nlohmann::json results = nlohmann::json::array();
            for (const auto& p : positions)
                results.push_back({{"location", {{"lat", p.latitude}, {"lng", p.longitude}}},
                                   {"elevation", p.latitude * 1000}});
            response.set_content(nlohmann::json{{"status", "OK"}, {"results", results}}.dump(),
                                 "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket listens from the bind on: a request made before the thread accepts waits in
        // the backlog.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ElevationServer() {
        server_.stop();
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::vector<GeoCoordinate>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void setFailing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<GeoCoordinate>> requests_;
    bool failing_ = false;
};

TEST(ElevationService, PolylinesAreEncodedAsTheAlgorithmDescribes) {
    struct Case {
        const char* name;
        std::vector<GeoCoordinate> positions;
        std::string encoded;
    };
    const Case cases[] = {
        {"the algorithm's own example",
         {{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}},
         "_p~iF~ps|U_ulLnnqC_mqNvxq`@"},
        {"nothing", {}, ""},
        {"the origin", {{0, 0}}, "??"},
        {"rounding to 1e-5 degrees", {{0.000014, -0.000016}}, "AB"},
        {"the poles and the antimeridian", {{90, 180}, {-90, -180}}, "_cidP_gsia@~fsia@~ngtcA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ElevationService::encodePolyline(c.positions), c.encoded);
        const auto back = decodePolyline(c.encoded);
        ASSERT_EQ(back.size(), c.positions.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_NEAR(back[i].latitude, c.positions[i].latitude, 5e-6);
            EXPECT_NEAR(back[i].longitude, c.positions[i].longitude, 5e-6);
        }
    }
}

TEST(ElevationService, RepliesAreReadOrRefused) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::size_t> samples; // absent: refused
    };
    const Case cases[] = {
        {"two results",
         R"({"status":"OK","results":[{"location":{"lat":1,"lng":2},"elevation":3.5},)"
         R"({"location":{"lat":4,"lng":5},"elevation":-6}]})",
         2},
        {"no status is OK", R"({"results":[]})", 0},
        {"another status", R"({"status":"INVALID_REQUEST","results":[]})", std::nullopt},
        {"no results", R"({"status":"OK"})", std::nullopt},
        {"a result without elevation", R"({"results":[{"location":{"lat":1,"lng":2}}]})", std::nullopt},
        {"an elevation that is text", R"({"results":[{"location":{"lat":1,"lng":2},"elevation":"3"}]})",
         std::nullopt},
        {"no JSON", "<html>busy</html>", std::nullopt},
        {"a list", "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = ElevationService::parseReply(c.body);
        ASSERT_EQ(samples.ok(), c.samples.has_value()) << (samples ? "" : samples.error().message);
        if (samples) {
            EXPECT_EQ(samples->size(), *c.samples);
        }
    }
    const auto two = ElevationService::parseReply(cases[0].body);
    EXPECT_EQ((*two)[1].elevation, -6.0);
    EXPECT_EQ((*two)[1].longitude, 5.0);
}

class ElevationCompletionTest : public testing::TextImportTest {
  protected:
    // A track of 10 course points, `zeros` of them at altitude exactly 0, the others at 5 m.
    std::shared_ptr<Track> trackWithZeroAltitudes(int zeros) {
        auto track = moc()->insertNewObject<Track>();
        for (int i = 0; i < 10; ++i) {
            auto point = moc()->insertNewObject<CoursePoint>();
            point->setDate(testing::at(i));
            point->setLatitude(46.0 + i * 0.001);
            point->setLongitude(7.0);
            point->setAltitude(i < zeros ? 0.0 : 5.0);
            point->setTrack(track);
        }
        EXPECT_TRUE(moc()->save());
        return track;
    }
    std::vector<double> altitudesOf(const Track& track) {
        std::vector<double> out;
        for (const auto& p : coursePointsOf(track))
            out.push_back(p.altitude.value_or(-1));
        return out;
    }

    ElevationServer server;
};

TEST_F(ElevationCompletionTest, MoreThanHalfTheAltitudesAtZeroSendTheTrack) {
    UserDefaults::setBool(true, SettingsKey::addElevationToImportedFiles);
    UserDefaults::setString(server.address(), SettingsKey::elevationServerAddress);
    auto five = trackWithZeroAltitudes(5);
    auto six = trackWithZeroAltitudes(6);
    ElevationService::addElevationToTrackArray(*moc(), {five, six});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "only the track with 6 zeros of 10 is sent";
    ASSERT_EQ(requests[0].size(), 10u);
    EXPECT_NEAR(requests[0][3].latitude, 46.003, 1e-9);
    const auto filled = altitudesOf(*six);
    for (std::size_t i = 0; i < filled.size(); ++i)
        EXPECT_NEAR(filled[i], (46.0 + static_cast<double>(i) * 0.001) * 1000, 0.01);
    EXPECT_EQ(altitudesOf(*five), (std::vector<double>{0, 0, 0, 0, 0, 5, 5, 5, 5, 5}))
        << "the track with 5 zeros keeps its altitudes";
}

TEST_F(ElevationCompletionTest, NothingIsSentWithoutAnAddressOrWithTheSettingOff) {
    auto track = trackWithZeroAltitudes(10);
    UserDefaults::setBool(true, SettingsKey::addElevationToImportedFiles);
    ElevationService::addElevationToTrackArray(*moc(), {track});
    UserDefaults::setString("", SettingsKey::elevationServerAddress);
    ElevationService::addElevationToTrackArray(*moc(), {track});
    UserDefaults::setString(server.address(), SettingsKey::elevationServerAddress);
    UserDefaults::setBool(false, SettingsKey::addElevationToImportedFiles);
    ElevationService::addElevationToTrackArray(*moc(), {track});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(altitudesOf(*track), std::vector<double>(10, 0.0));
}

TEST_F(ElevationCompletionTest, LongTracksGoInSeveralRequestsAndFailuresChangeNothing) {
    auto track = moc()->insertNewObject<Track>();
    const int count = static_cast<int>(ElevationService::kPositionsPerRequest) * 2 + 7;
    for (int i = 0; i < count; ++i) {
        auto point = moc()->insertNewObject<CoursePoint>();
        point->setDate(testing::at(i));
        point->setLatitude(-33.0 - i * 1e-4);
        point->setLongitude(151.0);
        point->setTrack(track);
    }
    ASSERT_TRUE(moc()->save());
    const ElevationService service(server.address() + "/");
    server.setFailing(true);
    const auto failed = service.addElevationToTrack(*moc(), *track);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().describe().find("HTTP status 500"), std::string::npos);
    EXPECT_NE(failed.error().describe().find(server.address() + "/v1/mapzen?locations="), std::string::npos);
    EXPECT_EQ(coursePointsOf(*track)[0].altitude, std::nullopt);

    server.setFailing(false);
    ASSERT_TRUE(service.addElevationToTrack(*moc(), *track));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u) << "3 failed, then 200 + 200 + 7";
    EXPECT_EQ(requests[5].size(), 7u);
    const auto points = coursePointsOf(*track);
    ASSERT_EQ(points.size(), static_cast<std::size_t>(count));
    EXPECT_NEAR(*points.back().altitude, (-33.0 - (count - 1) * 1e-4) * 1000, 0.01);
}

TEST_F(ElevationCompletionTest, AnImportedLogWithoutAltitudesIsCompleted) {
    UserDefaults::setBool(true, SettingsKey::addElevationToImportedFiles);
    UserDefaults::setString(server.address(), SettingsKey::elevationServerAddress);
    const auto file = writeFile("flat.nmea", "$GPRMC,120000,A,4807.038,N,01131.000,E,0,0,010620,,*00\n"
                                             "$GPRMC,120001,A,4808.038,N,01131.000,E,0,0,010620,,*00\n");
    const auto outcome = importUrl(file);
    ASSERT_EQ(outcome.tracks.size(), 1u);
    ASSERT_EQ(server.requests().size(), 1u);
    // The polyline carries 1e-5 degrees: 0.01 m of this server's elevation.
    EXPECT_NEAR(altitudesOf(*outcome.tracks[0])[1], (48 + 8.038 / 60) * 1000, 0.01);
}

TEST(ElevationService, AServerThatIsNotThereIsAnError) {
    // Port 1 on loopback: no service listens there, so the connection is refused at once.
    const ElevationService service("http://127.0.0.1:1");
    const std::vector<GeoCoordinate> one{{1, 2}};
    const auto samples = service.elevationsFor(one);
    EXPECT_FALSE(samples);
}

} // namespace
} // namespace velmora
