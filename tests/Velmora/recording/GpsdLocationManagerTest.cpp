// gpsd fed by gpsfake on a loopback port of the test's own, with a receiver log of the test data.
// No system gpsd is used: gpsfake starts a private gpsd on a free port and the test stops both.

#include "Velmora/recording/GpsdLocationManager.hpp"

#include "Velmora/recording/NmeaLogReader.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace velmora {
namespace {

// A loopback port nobody listens on right now.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

struct Recorder : LocationManagerDelegate {
    std::vector<LocationFix> fixes;
    std::vector<std::string> errors;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<LocationFix>& batch) override {
        fixes.insert(fixes.end(), batch.begin(), batch.end());
    }
    void locationManagerDidFailWithError(LocationManager&, const std::string& error) override {
        errors.push_back(error);
    }
};

// gpsfake and its gpsd in a process group of their own, stopped with the group.
class GpsFake {
  public:
    GpsFake(const std::string& log, int port) {
        const std::string portText = std::to_string(port);
        // -n: gpsd opens the fake device at once; -c: 5 ms between sentences, so the client can be
        // watching before most of the log has gone by; -1: the log once.
        std::vector<std::string> args = {
            program().string(), "-q", "-n", "-1", "-c", "0.005", "-W", "30", "-P", portText, log};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~GpsFake() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }
    static std::filesystem::path program() { return testing::findProgram("gpsfake"); }
    static bool available() { return !program().empty(); }

  private:
    pid_t pid_ = -1;
};

TEST(GpsdLocationManager, UnreachableGpsdNamesHostAndPort) {
    auto loop = std::make_shared<RunLoop>(std::make_shared<SystemClock>());
    const int port = freePort();
    GpsdLocationManager gpsd(loop, "127.0.0.1", std::to_string(port));
    const auto status = gpsd.connect();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << status.error().message;
    // Starting updates reports the same to the delegate.
    Recorder recorder;
    gpsd.setDelegate(&recorder);
    gpsd.startUpdatingLocation();
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_NE(recorder.errors[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(GpsdLocationManager, FixesOfAReplayedReceiverLogArrive) {
    VELMORA_REQUIRE_TOOL(
        GpsFake::available(),
        "gpsfake is not installed (Debian package gpsd-clients): the gpsd source is untested");
    const auto logPath = testing::corpusFile("nmea-gpsbabel-gp-track.nmea");
    const auto log = NmeaLogReader::readFile(logPath);
    ASSERT_TRUE(log);

    const int port = freePort();
    GpsFake fake(logPath.string(), port);
    ASSERT_TRUE(fake.started());
    auto clock = std::make_shared<SystemClock>();
    auto loop = std::make_shared<RunLoop>(clock);
    GpsdLocationManager gpsd(loop, "127.0.0.1", std::to_string(port));
    Recorder recorder;
    gpsd.setDelegate(&recorder);

    // Connect as soon as gpsfake's gpsd listens, then watch until the log's last fix arrived.
    // Everything is bounded by a deadline, so a stuck gpsfake fails the test instead of hanging it.
    const Date deadline = clock->now().dateByAddingTimeInterval(40.0);
    std::shared_ptr<Timer> retry = loop->scheduleTimer(0.05, true, [&](Timer& timer) {
        if (gpsd.connect()) {
            timer.invalidate();
            gpsd.startUpdatingLocation();
        }
    });
    // gpsd moves dates of a receiver without week-rollover handling forward by whole 1024-week GPS
    // eras (this 2004 log comes out in 2024): compare times within an era.
    constexpr double kEraSeconds = 1024.0 * 7 * 86400;
    const auto sameInstant = [&](Date a, Date b) {
        const double d = std::fmod(a.timeIntervalSinceDate(b), kEraSeconds);
        return std::fabs(d) < 1e-3 || std::fabs(std::fabs(d) - kEraSeconds) < 1e-3;
    };
    const LocationFix& last = log->fixes.back();
    loop->runUntil([&] {
        return clock->now() > deadline ||
               (!recorder.fixes.empty() && sameInstant(recorder.fixes.back().timestamp, last.timestamp));
    });
    retry->invalidate();
    gpsd.stopUpdatingLocation();

    ASSERT_TRUE(gpsd.isConnected()) << "no gpsd on port " << port;
    EXPECT_TRUE(recorder.errors.empty());
    // gpsd sends what it decodes after the watch began: most of the 154 fixes, each of them one of
    // the log's, in the log's order, ending with the last.
    ASSERT_GE(recorder.fixes.size(), 100u);
    std::size_t at = 0;
    for (const auto& fix : recorder.fixes) {
        while (at < log->fixes.size() && !sameInstant(log->fixes[at].timestamp, fix.timestamp))
            ++at;
        ASSERT_LT(at, log->fixes.size()) << "a fix that is not in the log, or out of order";
        const auto& expected = log->fixes[at];
        EXPECT_NEAR(fix.coordinate.latitude, expected.coordinate.latitude, 1e-8);
        EXPECT_NEAR(fix.coordinate.longitude, expected.coordinate.longitude, 1e-8);
        EXPECT_NEAR(fix.altitude, expected.altitude, 1e-6);
        EXPECT_GT(fix.horizontalAccuracy, 0.0);
    }
    EXPECT_TRUE(sameInstant(recorder.fixes.back().timestamp, last.timestamp));
}

} // namespace
} // namespace velmora
