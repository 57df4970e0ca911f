// A real receiver log through the whole intake on a manual clock, checked against figures the
// test computes from the log's text on its own (plain field splitting, no sentence parser).

#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/NmeaLogReader.hpp"
#include "Velmora/recording/ReplayLocationManager.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line.substr(0, line.find('*')));
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

struct Counter : LocationControllerObserver {
    int unfiltered = 0, passed = 0, low = 0;
    void locationControllerDidUpdateUnfilteredLocation(const LocationFix&) override { ++unfiltered; }
    void locationControllerDidUpdateToLocation(const LocationFix&, const LocationFix&) override { ++passed; }
    void locationControllerDidUpdateLowAccuracyLocation(const LocationFix&) override { ++low; }
};

TEST(ReceiverLogReplay, GpsbabelTrackThroughTheController) {
    const auto path = testing::corpusFile("nmea-gpsbabel-gp-track.nmea");
    // Independent figures: one fix per RMC; altitudes of the GGA sentences (one per epoch, the
    // same order), averaged over the last three from the second fix on (the first only starts the
    // speed estimate), with the 6 m hysteresis.
    int rmcCount = 0;
    std::vector<double> altitudes;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto fields = split(line);
        if (fields.empty()) continue;
        if (fields[0] == "$GPRMC") ++rmcCount;
        if (fields[0] == "$GPGGA") altitudes.push_back(std::stod(fields[9]));
    }
    ASSERT_EQ(static_cast<int>(altitudes.size()), rmcCount);
    double ascent = 0, descent = 0;
    std::vector<double> window;
    std::optional<double> reference;
    for (std::size_t i = 1; i < altitudes.size(); ++i) {
        window.insert(window.begin(), altitudes[i]);
        if (window.size() > 3) window.pop_back();
        double mean = 0;
        for (double a : window)
            mean += a;
        mean /= static_cast<double>(window.size());
        if (!reference) {
            reference = mean;
        } else if (mean - *reference >= 6.0) {
            ascent += mean - *reference;
            reference = mean;
        } else if (*reference - mean >= 6.0) {
            descent += *reference - mean;
            reference = mean;
        }
    }

    ScopedSettings settings;
    auto log = NmeaLogReader::readFile(path);
    ASSERT_TRUE(log);
    const Date first = log->fixes.front().timestamp, last = log->fixes.back().timestamp;
    testing::ManualTime time(first);
    auto source = std::make_shared<ReplayLocationManager>(RunLoop::main(), std::move(*log));
    LocationController controller(source, RunLoop::main());
    auto counter = std::make_shared<Counter>();
    controller.addObserver(counter);
    ASSERT_TRUE(controller.beginUpdatingLocationWithRequest(true));
    time.advance(last.timeIntervalSinceDate(first));
    ASSERT_TRUE(source->finished());

    EXPECT_EQ(counter->unfiltered, rmcCount);
    // DOP 1.6 and 4.5 give 8 m and 22.5 m, and every fix is fresh on the log's clock.
    EXPECT_EQ(counter->passed, rmcCount);
    EXPECT_EQ(counter->low, 0);
    EXPECT_EQ(controller.filterCounts().good, rmcCount);
    EXPECT_NEAR(controller.velocityManager().altitudeAscent(), ascent, 1e-9);
    EXPECT_NEAR(controller.velocityManager().altitudeDescent(), descent, 1e-9);
    EXPECT_NEAR(ascent, 13.0333, 1e-4); // the figure a separate script got from the same log
    EXPECT_EQ(controller.currentLocation().timestamp, last);

    // Eight seconds after the last fix the displayed speed has fallen to rest.
    time.advance(8.0);
    EXPECT_TRUE(controller.velocityManager().zeroSpeed());
}

} // namespace
} // namespace velmora
