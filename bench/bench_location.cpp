// Fixes per second through the location intake: a 24-hour log at 1 Hz (86 400 fixes) replayed on
// a manual clock through LocationController and VelocityManager, as `velmora location watch`
// replays a log. The reference runs the same replay into a delegate that only counts, so the
// difference is the cost of the filter, the accuracy window and the speed and altitude smoothing.
// The two alternate within one run (A, B, A, B) so that machine load hits both alike.

#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/ReplayLocationManager.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace velmora;

constexpr int kFixes = 24 * 3600;

// A day of walking, riding and resting: 1 Hz fixes along a wavy line with rolling altitude,
// changing accuracies and now and then a void fix.
const ReplayLog& dayLog() {
    static const ReplayLog log = [] {
        ReplayLog made;
        made.fixes.reserve(kFixes);
        double latitude = 47.0, longitude = 8.0;
        for (int i = 0; i < kFixes; ++i) {
            const double speed = 1.5 + 4.0 * (0.5 + 0.5 * std::sin(i / 900.0)); // m/s
            latitude += speed * std::cos(i / 300.0) / 111320.0;
            longitude += speed * std::sin(i / 300.0) / 75000.0;
            LocationFix fix;
            fix.coordinate = {latitude, longitude};
            fix.altitude = 500.0 + 120.0 * std::sin(i / 1800.0) + 3.0 * std::sin(i / 7.0);
            fix.horizontalAccuracy = i % 997 == 0 ? -1.0 : 4.0 + 6.0 * (0.5 + 0.5 * std::sin(i / 60.0));
            fix.verticalAccuracy = fix.horizontalAccuracy < 0 ? -1.0 : 1.5 * fix.horizontalAccuracy;
            fix.speed = speed;
            fix.course = std::fmod(i / 300.0 * 57.29577951308232 + 360.0, 360.0);
            fix.timestamp = Date::fromTimeIntervalSince1970(1700000000.0 + i);
            made.fixes.push_back(fix);
        }
        return made;
    }();
    return log;
}

struct Counting : LocationManagerDelegate {
    long long fixes = 0;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<LocationFix>& batch) override {
        fixes += static_cast<long long>(batch.size());
    }
};

void replay(benchmark::State& state, bool throughIntake) {
    const ReplayLog& log = dayLog();
    double ascent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto clock = std::make_shared<ManualClock>(log.fixes.front().timestamp);
        auto loop = std::make_shared<RunLoop>(clock);
        auto source = std::make_shared<ReplayLocationManager>(loop, log);
        std::unique_ptr<LocationController> controller;
        Counting counting;
        if (throughIntake) {
            controller = std::make_unique<LocationController>(source, loop);
        } else {
            source->setDelegate(&counting);
        }
        state.ResumeTiming();
        if (controller) {
            controller->beginUpdatingLocationWithRequest(true);
        } else {
            source->startUpdatingLocation();
        }
        loop->advance(kFixes);
        if (controller) ascent = controller->velocityManager().altitudeAscent();
        benchmark::DoNotOptimize(counting.fixes);
    }
    state.SetItemsProcessed(state.iterations() * kFixes);
    state.counters["fixes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFixes, benchmark::Counter::kIsRate);
    if (throughIntake) state.counters["ascent_m"] = ascent;
}

void BM_DayLog_Intake(benchmark::State& state) { replay(state, true); }
void BM_DayLog_ReplayOnly(benchmark::State& state) { replay(state, false); }

} // namespace

BENCHMARK(BM_DayLog_Intake)->Name("DayLog/Intake/1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayLog_ReplayOnly)->Name("DayLog/ReplayOnly/1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayLog_Intake)->Name("DayLog/Intake/2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayLog_ReplayOnly)->Name("DayLog/ReplayOnly/2")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
