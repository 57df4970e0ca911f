/*
 * Tests the elevation service and the completion of imported tracks with altitudes. A loopback
 * HTTP server stands in for the elevation server: it decodes the polyline of each request, records
 * the positions and answers 1000 m per degree of latitude, or HTTP 500 when set to fail. Encoding
 * and reply parsing are tested directly. The completion tests import real GPX, KML, KMZ, zip and
 * NMEA files through the dispatcher with the settings switched on, and advance the manual clock
 * until the import reports it has finished. They then check how many requests were sent and that
 * the stored points carry the server's altitudes.
 */
#include "Velmora/interchange/ElevationService.hpp"
#include "Velmora/interchange/TextImportFixture.hpp"

#include "Velmora/formats/ZipArchiveWriter.hpp"
#include "Velmora/interchange/NmeaTrackImport.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

// The server's side of the polyline, written from the algorithm's description.
std::vector<GeoCoordinate> decodePolyline(const std::string& text) {
    // Each value is a signed difference from the previous position, in units of 1e-5 degrees.
    // Latitude and longitude alternate, and the running sums give the positions.
    std::vector<GeoCoordinate> out;
    long long latitude = 0, longitude = 0;
    std::size_t at = 0;
    // Reads one value: each character minus 63 carries 5 bits, low bits first. A chunk of 0x20 or
    // more means another chunk follows. The lowest bit of the result is the sign, and when set the
    // rest is inverted. Example: "AB" gives 2 → +1 and 3 → −2, so (0.00001, −0.00002).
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
    // A text with an odd number of values still produces a last position, with a longitude
    // difference of 0.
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
        // Every request is recorded, including those then answered with 500, so tests can count
        // attempts as well as successes.
        server_.Get("/v1/mapzen", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            // The handler runs on the server's thread, so recording into requests_ is guarded by
            // the mutex.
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
        // stop() must come before join(), because listen_after_bind() blocks on the server's
        // thread until the server stops.
        server_.stop();
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the lock, so the caller can read it while the server thread keeps
    // recording.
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
        // When a count is given, the reply must be accepted with that many samples; when absent,
        // it must be refused.
        std::optional<std::size_t> samples; // absent: refused
    };
    // A reply is accepted when status is absent or "OK" and results is an array. Each result needs
    // a numeric elevation. A missing results array, any other status, text in place of a number,
    // or a body that is not a JSON object is refused.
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
        // The error message is streamed only when parsing fails, so a failing case shows the
        // reason for the refusal.
        ASSERT_EQ(samples.ok(), c.samples.has_value()) << (samples ? "" : samples.error().message);
        if (samples) {
            EXPECT_EQ(samples->size(), *c.samples);
        }
    }
    // Checks that a negative elevation and the longitude are read from the second result, not only
    // counted.
    const auto two = ElevationService::parseReply(cases[0].body);
    EXPECT_EQ((*two)[1].elevation, -6.0);
    EXPECT_EQ((*two)[1].longitude, 5.0);
}

class ElevationCompletionTest : public testing::TextImportTest {
  protected:
    // Completion needs both the on switch and an address; the test in this file that leaves either
    // out expects no request.
    void completeWith(const std::string& address) {
        UserDefaults::setBool(true, SettingsKey::addElevationToImportedFiles);
        UserDefaults::setString(address, SettingsKey::elevationServerAddress);
    }

    // A GPX track along the meridian of 7 degrees from 46 degrees north, 0.001 degrees a point;
    // the points before `zeros` at ele 0, the others at 5 m, or none with ele when `zeros` < 0.
    std::string gpx(int points, int zeros) {
        // std::to_string writes six decimals, so the 0.001° steps reach the file exactly.
        std::string text = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>";
        for (int i = 0; i < points; ++i) {
            text += "<trkpt lat=\"" + std::to_string(46.0 + i * 0.001) + "\" lon=\"7.0\">";
            if (zeros >= 0) text += i < zeros ? "<ele>0</ele>" : "<ele>5</ele>";
            text += "</trkpt>";
        }
        return text + "</trkseg></trk></gpx>\n";
    }
    // A KML line of three points with altitude 0 (given as 0 or left out).
    static std::string kml() {
        return "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark>"
               "<name>Ridge</name><LineString><coordinates>7.0,46.0,0 7.0,46.001 7.0,46.002,0"
               "</coordinates></LineString></Placemark></Document></kml>\n";
    }

    // Imports through the dispatcher and lets the run loop go until the import has finished (a
    // zip's files each wait their own delay). Every outcome heard, in order.
    std::vector<ImportOutcome> importAll(const std::filesystem::path& url) {
        // The request goes through ImportFile::importUrl as a user's import would, with dialogs to
        // the recording UI and uploads to the recording cloud.
        ImportRequest request;
        request.url = url;
        request.showDialog = true;
        request.ui = ui;
        request.cloud = cloud;
        request.home = store.homeFolder();
        std::vector<ImportOutcome> heard;
        bool finished = false;
        request.completion = [&](const ImportOutcome& outcome) { heard.push_back(outcome); };
        // The finished callback must run exactly once. A second call fails the test here.
        request.finished = [&] {
            EXPECT_FALSE(finished) << "finished twice";
            finished = true;
        };
        ImportFile::importUrl(request, moc(), nullptr);
        // Four steps of the import delay cover a zip whose inner files each wait their own delay.
        // The loop stops early once the import has finished.
        for (int i = 0; i < 4 && !finished; ++i)
            store.time.advance(ImportFile::kImportDelaySeconds);
        EXPECT_TRUE(finished) << "the import never finished";
        return heard;
    }

    std::vector<double> altitudesOf(const Track& track) {
        std::vector<double> out;
        for (const auto& p : coursePointsOf(track))
            out.push_back(p.altitude.value_or(-1));
        return out;
    }
    // The altitude the loopback server gives each point of `track`, to the polyline's 1e-5 degrees.
    void expectServerAltitudes(const Track& track) {
        const auto points = coursePointsOf(track);
        ASSERT_FALSE(points.empty());
        for (const auto& p : points) {
            ASSERT_TRUE(p.altitude.has_value());
            // The polyline rounds latitude to 1e-5°, and at 1000 m per degree that is 0.01 m,
            // hence the tolerance.
            EXPECT_NEAR(*p.altitude, *p.latitude * 1000, 0.01);
        }
    }

    ElevationServer server;
};

TEST_F(ElevationCompletionTest, ATrackIsSentWhenMoreThanHalfItsAltitudesAreZero) {
    struct Case {
        const char* name;
        int points;
        int zeros; // -1: no point has an altitude
        bool sent;
    };
    // A track is sent only when more than half its points have altitude 0, using integer half:
    // with 11 points, half is 5, so 6 zeros are needed. Missing altitudes count as 0, and a single
    // point at 0 is more than half of 1.
    const Case cases[] = {
        {"10 points, 5 at 0: not more than half", 10, 5, false},
        {"10 points, 6 at 0", 10, 6, true},
        {"11 points, 5 at 0: half rounds down to 5", 11, 5, false},
        {"11 points, 6 at 0", 11, 6, true},
        {"10 points without altitudes, read as 0", 10, -1, true},
        {"1 point at 0", 1, 1, true},
        {"10 points, none at 0", 10, 0, false},
    };
    completeWith(server.address());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = server.requests().size();
        const auto outcomes =
            importAll(writeFile("case" + std::to_string(n++) + ".gpx", gpx(c.points, c.zeros)));
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_EQ(outcomes[0].tracks.size(), 1u);
        EXPECT_FALSE(outcomes[0].elevationError);
        const auto requests = server.requests();
        // Counted from before the import, since the server keeps requests from all cases.
        ASSERT_EQ(requests.size() - before, c.sent ? 1u : 0u);
        if (c.sent) {
            // One request carries every point of the track.
            EXPECT_EQ(requests.back().size(), static_cast<std::size_t>(c.points));
            expectServerAltitudes(*outcomes[0].tracks[0]);
        } else {
            const auto altitudes = altitudesOf(*outcomes[0].tracks[0]);
            EXPECT_EQ(std::count(altitudes.begin(), altitudes.end(), 0.0), c.zeros) << "left as imported";
        }
    }
}

TEST_F(ElevationCompletionTest, AltitudesLandInTheStoredPointsOfEveryKindOfTrackFile) {
    // The KMZ holds a single KML document, so its one line gives one track and one request.
    const auto kmz = store.homeFolder().documents() / "ridge.kmz";
    {
        ZipArchiveWriter writer(kmz);
        writer.addBytes("doc.kml", kml());
        ASSERT_TRUE(writer.close());
    }
    const auto zip = store.homeFolder().documents() / "bundle.zip";
    std::filesystem::copy_file(testing::testData("zip/zip-gpx-and-kmz.zip"), zip);
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::size_t tracks;
        std::size_t requests;
    };
    // Every case yields one track and one request. The KML line has a point without an altitude,
    // which counts as 0, so all three points are at 0.
    const Case cases[] = {
        {"GPX", writeFile("flat.gpx", gpx(12, 12)), 1, 1},
        {"KML", writeFile("ridge.kml", kml()), 1, 1},
        {"KMZ, each document", kmz, 1, 1},
        {"zip: its GPX without altitudes; its KMZ holds no line", zip, 1, 1},
    };
    completeWith(server.address());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = server.requests().size();
        std::vector<std::shared_ptr<Track>> tracks;
        // A zip reports one outcome for each inner file, so tracks and errors are gathered over
        // all of them.
        for (const auto& outcome : importAll(c.file)) {
            EXPECT_FALSE(outcome.error);
            EXPECT_FALSE(outcome.elevationError);
            tracks.insert(tracks.end(), outcome.tracks.begin(), outcome.tracks.end());
        }
        ASSERT_EQ(tracks.size(), c.tracks);
        EXPECT_EQ(server.requests().size() - before, c.requests);
        for (const auto& track : tracks)
            expectServerAltitudes(*track);
    }
}

TEST_F(ElevationCompletionTest, NothingIsSentWithTheSettingOffOrWithoutAnAddress) {
    struct Case {
        const char* name;
        bool on;
        std::optional<std::string> address;
    };
    // Each case leaves completion off: the switch false, the address key removed, or the address
    // empty.
    const Case cases[] = {
        {"the setting off", false, server.address()},
        {"no address", true, std::nullopt},
        {"an empty address", true, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::setBool(c.on, SettingsKey::addElevationToImportedFiles);
        if (c.address)
            UserDefaults::setString(*c.address, SettingsKey::elevationServerAddress);
        else
            UserDefaults::removeObject(SettingsKey::elevationServerAddress);
        // Both a GPX and a KML file are tried for each case, since the two formats read their
        // tracks differently.
        for (const auto& file : {writeFile("off" + std::to_string(n) + ".gpx", gpx(4, 4)),
                                 writeFile("off" + std::to_string(n) + ".kml", kml())}) {
            const auto outcomes = importAll(file);
            ASSERT_EQ(outcomes.size(), 1u);
            ASSERT_EQ(outcomes[0].tracks.size(), 1u);
            EXPECT_FALSE(outcomes[0].elevationError);
            for (double altitude : altitudesOf(*outcomes[0].tracks[0]))
                EXPECT_EQ(altitude, 0.0);
        }
        ++n;
    }
    // Checked only once at the end: the server must never have been reached in any case.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ElevationCompletionTest, AFailingServerLeavesTheImportWholeAndSaysWhy) {
    struct Case {
        const char* name;
        std::string address;
        std::string reason;
    };
    const Case cases[] = {
        {"HTTP 500", server.address(), "HTTP status 500"},
        // Port 1 on loopback: nothing listens there, so the connection is refused at once.
        {"nothing listening", "http://127.0.0.1:1", "http://127.0.0.1:1/v1/mapzen"},
    };
    // With the server failing, the HTTP case gets a 500. The other case's address has nothing
    // listening.
    server.setFailing(true);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        completeWith(c.address);
        LogCapture log;
        const auto before = server.requests().size();
        // Two tracks of which either would be sent, and a zip, whose completion ends its import.
        std::string twoTracks = gpx(3, -1);
        // Puts a second track into the same GPX, so the file holds two tracks that would both be
        // sent.
        twoTracks.insert(twoTracks.rfind("</gpx>"),
                         "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>");
        const auto name = "fail" + std::to_string(n++);
        const auto zip = store.homeFolder().documents() / (name + ".zip");
        ASSERT_TRUE(
            ZipArchiveWriter::createZipFileAtPath(zip, {{"inner.kml", writeFile(name + ".kml", kml())}}));
        for (const auto& file : {writeFile(name + ".gpx", twoTracks), zip}) {
            const auto outcomes = importAll(file);
            ASSERT_EQ(outcomes.size(), 1u);
            // An elevation failure does not turn the import into an error. It is reported in
            // elevationError, and the tracks and their points stay stored.
            EXPECT_FALSE(outcomes[0].error) << "the import stands";
            ASSERT_FALSE(outcomes[0].tracks.empty());
            ASSERT_TRUE(outcomes[0].elevationError);
            EXPECT_NE(outcomes[0].elevationError->describe().find(c.reason), std::string::npos)
                << outcomes[0].elevationError->describe();
            EXPECT_FALSE(coursePointsOf(*outcomes[0].tracks[0]).empty()) << "the points are stored";
        }
        // The user still sees "Complete", and the reason goes to the log.
        EXPECT_EQ(ui->alerts.back().first, "Complete");
        EXPECT_TRUE(log.contains("elevation error")) << "the reason is logged";
        if (c.address == server.address()) {
            // Two files, two requests: after the first track's request fails, the GPX's second
            // track is not sent.
            EXPECT_EQ(server.requests().size() - before, 2u) << "one request for each file, then no more";
        }
    }
}

TEST_F(ElevationCompletionTest, LongTracksAreStreamedAndGoInSeveralRequests) {
    // Two full requests plus 7 points, so the last request is partly filled.
    const int count = static_cast<int>(ElevationService::kPositionsPerRequest) * 2 + 7;
    const auto outcomes = importAll(writeFile("long.gpx", gpx(count, -1)));
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].tracks.size(), 1u);
    auto& track = *outcomes[0].tracks[0];
    // Completion is off by default, so the import itself sends nothing. The service is then driven
    // by hand.
    ASSERT_TRUE(server.requests().empty()) << "the setting is off by default";

    // What the store context holds while the requests go out: never the track's points.
    std::size_t mostHeld = 0;
    auto& context = store.main();
    // The address ends in a slash. The error below shows the path is still joined with a single
    // slash. The wrapper records the context's registered objects at each request, then does the
    // real GET.
    const ElevationService service(server.address() + "/", [&](const std::string& url) {
        mostHeld = std::max(mostHeld, context.registeredObjectCount());
        return ElevationService::httpGet(url);
    });
    server.setFailing(true);
    const auto failed = service.addElevationToTrack(*moc(), track);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().describe().find(server.address() + "/v1/mapzen?locations="), std::string::npos);
    // The first failing request stops the whole track, so no point gets an altitude.
    EXPECT_EQ(server.requests().size(), 1u) << "the first failure ends the track";
    EXPECT_EQ(coursePointsOf(track)[0].altitude, std::nullopt);

    server.setFailing(false);
    ASSERT_TRUE(service.addElevationToTrack(*moc(), track));
    const auto requests = server.requests();
    // After the one failed request, three more requests cover the track in full.
    ASSERT_EQ(requests.size(), 4u) << "1 failed, then 200 + 200 + 7";
    EXPECT_EQ(requests[3].size(), 7u);
    // Staying under 20 shows the points are not all held in the context at once while the requests
    // go out.
    EXPECT_LT(mostHeld, 20u) << "points are streamed, not held as stored objects";
    const auto points = coursePointsOf(track);
    ASSERT_EQ(points.size(), static_cast<std::size_t>(count));
    expectServerAltitudes(track);
}

TEST_F(ElevationCompletionTest, AnImportedLogWithoutAltitudesIsCompleted) {
    completeWith(server.address());
    // Two RMC sentences carry no altitude, so both points count as 0 and the track is sent in one
    // request.
    const auto file = writeFile("flat.nmea", "$GPRMC,120000,A,4807.038,N,01131.000,E,0,0,010620,,\n"
                                             "$GPRMC,120001,A,4808.038,N,01131.000,E,0,0,010620,,\n");
    const auto outcome = importUrl(file);
    ASSERT_EQ(outcome.tracks.size(), 1u);
    ASSERT_EQ(server.requests().size(), 1u);
    expectServerAltitudes(*outcome.tracks[0]);
}

// A refused connection makes elevationsFor return a failure rather than an empty list.
TEST(ElevationService, AServerThatIsNotThereIsAnError) {
    // Port 1 on loopback: no service listens there, so the connection is refused at once.
    const ElevationService service("http://127.0.0.1:1");
    const std::vector<GeoCoordinate> one{{1, 2}};
    const auto samples = service.elevationsFor(one);
    EXPECT_FALSE(samples);
}

} // namespace
} // namespace velmora
