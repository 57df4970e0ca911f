// A day of recording end to end: a 24-hour log at 1 Hz (86 400 fixes) replayed on a manual clock
// through the location intake and the recording controller into a store on disk, with the
// command line's store manager (main context with its undo manager) and run loop, then saved as a
// track - what `velmora record --speed max --save-on-end` does. Every fix is recorded (filter
// radius 0), so the store takes 86 400 course points and a sample every 15 s.
//
// The reference is the same replay through the intake alone (`velmora location watch`), so the
// difference is the recording's own cost: points, samples, the 10-15 s saves and the final save.
// The two alternate within one run (A, B, A, B) so that machine load hits both alike. Counters:
// the store file's size after the save, and the process's peak resident memory, which must stay
// flat however long the recording.

#include "DayLog.hpp"
#include "Platform/SerialQueue.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/MapViewController.hpp"
#include "Velmora/recording/ReplayLocationManager.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <memory>

namespace {

using namespace velmora;

constexpr int kFixes = bench::kDayLogFixes;

// Every fix valid: each one becomes a course point.
const ReplayLog& dayLog() {
    static const ReplayLog log = bench::makeDayLog(0);
    return log;
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::uintmax_t storeBytes(const std::filesystem::path& store) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(store.string() + suffix, ec);
        if (!ec) total += size;
    }
    return total;
}

void run(benchmark::State& state, bool recording) {
    const ReplayLog& log = dayLog();
    SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
    double megabytes = 0, points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        velmora::testing::ScopedSettings settings;
        UserDefaults::setDouble(0.0, SettingsKey::trackFilterRadius);
        auto home = std::make_unique<velmora::testing::TempHome>();
        auto clock = std::make_shared<ManualClock>(log.fixes.front().timestamp);
        auto loop = std::make_shared<RunLoop>(clock);
        auto source = std::make_shared<ReplayLocationManager>(loop, log);
        auto location = std::make_shared<LocationController>(source, loop);
        std::unique_ptr<CoreDataManager> store;
        std::shared_ptr<MapViewController> controller;
        if (recording) {
            CoreDataManager::Dependencies deps;
            deps.home = home->home();
            deps.mainLoop = loop;
            deps.clock = clock;
            store = std::make_unique<CoreDataManager>(deps);
            store->setupCoreDataWithCompletion(nullptr);
            MapViewController::Dependencies controllerDeps;
            controllerDeps.loop = loop;
            controllerDeps.clock = clock;
            controllerDeps.store = store.get();
            controllerDeps.location = location;
            controller = MapViewController::create(controllerDeps);
        }
        state.ResumeTiming();
        location->beginUpdatingLocationWithRequest(true);
        if (controller) controller->startTrackingWithUserInteraction(false, 0);
        loop->advance(kFixes - 1);
        if (controller) {
            controller->startTrackingWithUserInteraction(true, 0);
            auto track = controller->saveMenuStopAndSave(std::string("Day"), std::nullopt, nullptr, true);
            if (!track) state.SkipWithError("the track was not saved");
            state.PauseTiming();
            if (track) points = static_cast<double>(track->coursePointsCount());
            megabytes = static_cast<double>(storeBytes(store->storeUrl())) / 1e6;
            controller.reset();
            store.reset();
            home.reset();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(location->filterCounts().good);
    }
    state.counters["fixes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFixes, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    if (recording) {
        state.counters["store_MB"] = megabytes;
        state.counters["points"] = points;
    }
}

void BM_DayLog_Recording(benchmark::State& state) { run(state, true); }
void BM_DayLog_IntakeOnly(benchmark::State& state) { run(state, false); }

} // namespace

BENCHMARK(BM_DayLog_Recording)->Name("DayRecording/Record/1")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DayLog_IntakeOnly)
    ->Name("DayRecording/IntakeOnly/1")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_DayLog_Recording)->Name("DayRecording/Record/2")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DayLog_IntakeOnly)
    ->Name("DayRecording/IntakeOnly/2")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
