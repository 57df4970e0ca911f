// Fixes per second through the location intake: a 24-hour log at 1 Hz (86 400 fixes) replayed on
// a manual clock through LocationController and VelocityManager, as `velmora location watch`
// replays a log. The reference runs the same replay into a delegate that only counts, so the
// difference is the cost of the filter, the accuracy window and the speed and altitude smoothing.
// The two alternate within one run (A, B, A, B) so that machine load hits both alike.

#include "DayLog.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/ReplayLocationManager.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace velmora;

constexpr int kFixes = bench::kDayLogFixes;

// Now and then a void fix, which the intake's filter passes over.
const ReplayLog& dayLog() {
    static const ReplayLog log = bench::makeDayLog(997);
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
