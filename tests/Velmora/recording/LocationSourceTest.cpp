#include "Velmora/recording/LocationSource.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace velmora {
namespace {

// Records each batch with the log clock's time and the wall clock's time when it arrived.
struct Recorder : LocationManagerDelegate {
    std::shared_ptr<Clock> log, wall;
    std::vector<std::vector<LocationFix>> batches;
    std::vector<double> logArrivals, wallArrivals;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<LocationFix>& fixes) override {
        batches.push_back(fixes);
        logArrivals.push_back(log->now().timeIntervalSince1970());
        wallArrivals.push_back(wall->now().timeIntervalSince1970());
    }
};

// A GPX log of fixes at the given seconds after 2024-05-01T10:00:00Z.
std::filesystem::path writeLog(const testing::TempHome& home, const std::vector<int>& seconds) {
    const auto path = home.root() / "walk.gpx";
    std::ofstream out(path);
    out << "<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>\n";
    for (const int s : seconds)
        out << "<trkpt lat=\"47.5\" lon=\"7." << 5 + s << "\"><time>2024-05-01T10:00:" << (s < 10 ? "0" : "")
            << s << "Z</time><hdop>1</hdop></trkpt>\n";
    out << "</trkseg></trk></gpx>\n";
    return path;
}

constexpr double kStart = 1714557600.0; // 2024-05-01T10:00:00Z

TEST(LocationSource, APacedReplayKeepsTheLogsGapsDividedBySpeed) {
    testing::TempHome home;
    auto wall = std::make_shared<ManualClock>(Date::fromTimeIntervalSince1970(5000));
    auto source = LocationSource::open(
        {LocationSourceAddress::Kind::gpx, writeLog(home, {0, 1, 11}).string(), {}, {}}, 10.0, {}, wall);
    ASSERT_TRUE(source) << source.error().describe();
    auto& s = **source;
    EXPECT_TRUE(s.isReplay());
    Recorder recorder;
    recorder.log = s.clock();
    recorder.wall = wall;
    s.manager()->setDelegate(&recorder);
    s.manager()->startUpdatingLocation();
    // The wall clock moves in steps as the pacing timer sees it (of a size exact in binary); the
    // log clock follows at 10x, and a fix arrives at the first step at or after its time.
    for (int step = 0; step <= 12; ++step) {
        s.catchUp();
        wall->advance(0.125);
    }
    ASSERT_EQ(recorder.batches.size(), 3u);
    const double logExpected[] = {kStart, kStart + 1, kStart + 11};
    const double wallExpected[] = {5000.0, 5000.125, 5001.125};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(recorder.logArrivals[i], logExpected[i]) << i;
        EXPECT_DOUBLE_EQ(recorder.wallArrivals[i], wallExpected[i]) << i;
        // Fixes keep their own time stamps, and the log clock never runs past the last one.
        EXPECT_DOUBLE_EQ(recorder.batches[i][0].timestamp.timeIntervalSince1970(), logExpected[i]);
    }
    EXPECT_DOUBLE_EQ(s.clock()->now().timeIntervalSince1970(), kStart + 11);
}

TEST(LocationSource, AReplayWithoutSpeedRunsToTheLastFixAtOnce) {
    testing::TempHome home;
    auto wall = std::make_shared<ManualClock>(Date::fromTimeIntervalSince1970(5000));
    auto source = LocationSource::open(
        {LocationSourceAddress::Kind::gpx, writeLog(home, {0, 30, 59}).string(), {}, {}}, std::nullopt,
        [](const LocationFix& fix) {
            return fix.timestamp.timeIntervalSince1970() > kStart; // a recovery
        },
        wall);
    ASSERT_TRUE(source);
    Recorder recorder;
    recorder.log = (*source)->clock();
    recorder.wall = wall;
    (*source)->manager()->setDelegate(&recorder);
    (*source)->manager()->startUpdatingLocation();
    EXPECT_TRUE((*source)->run([] { return false; }));
    ASSERT_EQ(recorder.batches.size(), 2u); // the kept fixes only
    EXPECT_DOUBLE_EQ(recorder.logArrivals.back(), kStart + 59);
    EXPECT_DOUBLE_EQ(wall->now().timeIntervalSince1970(), 5000.0);
}

TEST(LocationSource, ErrorsNameTheirCause) {
    testing::TempHome home;
    const auto missing = LocationSource::open(
        {LocationSourceAddress::Kind::nmea, (home.root() / "none.nmea").string(), {}, {}}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().describe().find("none.nmea"), std::string::npos);
    const auto paced = LocationSource::open({LocationSourceAddress::Kind::gpsd, {}, "127.0.0.1", "1"}, 2.0);
    ASSERT_FALSE(paced);
    EXPECT_EQ(paced.error().message, "a speed applies to log replays; gpsd runs in real time");
}

} // namespace
} // namespace velmora
