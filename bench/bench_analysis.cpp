// Track analysis of one stored track of a million course points, beside the bare read:
//   StatisticsChartsSplits  the stream through the track check feeding the statistics, the three
//                           chart series and the splits (1,000 m) in one pass, interleaved with
//                           the bare read (the points in date order, one field touched);
//                           ratio_to_bare_read compares the two of the same iterations
//   OpenTrack               what opening the track's detail costs: the track check and the
//                           statistics and chart series (TrackDetailLoader)
//   SplitsForTrack          the splits request on its own background context, completion awaited
//   ComputeOnly             the three computations over points already in memory
// Target: StatisticsChartsSplits within 1.5 times BareRead.

#include "Velmora/analysis/CheckedPointStream.hpp"
#include "Velmora/analysis/TrackAnalysis.hpp"
#include "Velmora/analysis/TrackDetailLoader.hpp"
#include "Velmora/analysis/TrackSplitsHelper.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/ScopedSettings.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace velmora;

constexpr int kPoints = 1'000'000;
constexpr int kPointsPerSave = 10'000;
constexpr double kSplitDistanceMetres = 1000.0;
const Date kStart = Date::fromTimeIntervalSince1970(1'700'000'000);

// One fix a second: a walk of 1.4 m/s over rolling hills, with a heart rate.
CoursePointValues sample(int i) {
    const double t = i;
    CoursePointValues v;
    v.date = kStart.dateByAddingTimeInterval(t);
    v.latitude = 46.5 + t * 1e-5;
    v.longitude = 7.9 + t * 1.3e-5;
    v.altitude = 1500.0 + 120.0 * std::sin(t / 900.0) + (i % 7);
    v.horizontalAccuracy = 5.0;
    v.verticalAccuracy = 8.0;
    v.speed = 1.4 + (i % 10) * 0.01;
    v.averageSpeed = 1.35 + (i % 13) * 0.005;
    v.course = i % 360;
    v.timeElapsed = t;
    v.distance = t * 1.4;
    v.heartRate = 120.0 + (i % 30);
    return v;
}

// A store file of its own with the one track, filled through the store's API and removed at exit.
class AnalysisStore {
  public:
    static AnalysisStore& shared() {
        static AnalysisStore store;
        return store;
    }
    ManagedObjectContext& context() { return *container_->viewContext(); }
    const std::shared_ptr<Track>& track() const { return track_; }
    bool ok() const { return ok_; }
    const std::shared_ptr<PersistentContainer>& container() const { return container_; }

    ~AnalysisStore() {
        track_.reset();
        container_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

  private:
    AnalysisStore() : settings_(SettingsStores::inMemory()) {
        UserDefaults::setDouble(kSplitDistanceMetres, SettingsKey::trackSplitDistance);
        UserDefaults::setInt(1, SettingsKey::units);
        root_ =
            std::filesystem::temp_directory_path() / ("velmora-bench-analysis-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        container_ = std::make_shared<PersistentContainer>("Velmora", root_ / "Velmora.sqlite", nullptr);
        if (!container_->loadPersistentStores()) return;
        auto& main = context();
        track_ = main.insertNewObject<Track>();
        track_->setDistance(sample(kPoints - 1).distance);
        track_->setTime(sample(kPoints - 1).timeElapsed);
        for (int i = 0; i < kPoints; ++i) {
            auto point = main.insertNewObject<CoursePoint>();
            point->setValues(sample(i));
            point->setTrack(track_);
            if ((i + 1) % kPointsPerSave == 0 && !main.save()) return;
        }
        ok_ = static_cast<bool>(main.save());
    }

    ScopedSettings settings_;
    std::filesystem::path root_;
    std::shared_ptr<PersistentContainer> container_;
    std::shared_ptr<Track> track_;
    bool ok_ = false;
};

// One bare read: the points streamed in date order, one field touched. Seconds taken.
double bareRead(AnalysisStore& store, benchmark::State& state) {
    const auto begin = std::chrono::steady_clock::now();
    std::size_t count = 0;
    double sum = 0;
    auto status = store.context().forEachCoursePoint(*store.track(), [&](const CoursePointValues& v) {
        sum += *v.distance;
        ++count;
        return true;
    });
    if (!status || count != static_cast<std::size_t>(kPoints)) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The same stream through the track check, feeding statistics, the three chart series and the
// splits in one pass, as the detail and splits of a track read it. Seconds taken.
double fullPass(AnalysisStore& store, benchmark::State& state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t count = store.track()->coursePointsCount();
    TrackAnalysis analysis;
    TrackSplitsBuilder splits(TrackSplitsHelper::splitDistance(), kStart);
    CoursePointValues last;
    bool begun = false;
    CheckedPointStream checked(kStart, [&](const CoursePointValues& v) {
        if (!begun) {
            analysis.begin(v, count, v.distance.value_or(0.0));
            begun = true;
        }
        analysis.add(v);
        splits.add(v);
        last.altitude = v.altitude;
    });
    auto status = store.context().forEachCoursePoint(*store.track(), [&](const CoursePointValues& v) {
        checked.add(v);
        return true;
    });
    if (!status) state.SkipWithError("stream failed");
    checked.finish(store.track()->time().value_or(0.0));
    analysis.finish(last, store.track()->distance(), store.track()->time());
    const auto result = splits.finish();
    benchmark::DoNotOptimize(result.data());
    benchmark::DoNotOptimize(analysis.stats.avgAltitude);
    state.counters["splits"] = static_cast<double>(result.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The full pass beside the bare read, interleaved in each iteration (the order alternating), so
// the ratio compares runs made under the same load of the machine.
void StatisticsChartsSplits(benchmark::State& state) {
    auto& store = AnalysisStore::shared();
    if (!store.ok()) return state.SkipWithError("cannot fill the store");
    double bare = 0.0;
    double full = 0.0;
    bool bareFirst = true;
    for (auto _ : state) {
        if (bareFirst) {
            bare += bareRead(store, state);
            full += fullPass(store, state);
        } else {
            full += fullPass(store, state);
            bare += bareRead(store, state);
        }
        bareFirst = !bareFirst;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_read_ms"] = bare / n * 1000.0;
    state.counters["full_pass_ms"] = full / n * 1000.0;
    if (bare > 0) state.counters["ratio_to_bare_read"] = full / bare;
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void OpenTrack(benchmark::State& state) {
    auto& store = AnalysisStore::shared();
    if (!store.ok()) return state.SkipWithError("cannot fill the store");
    for (auto _ : state) {
        const auto loaded = TrackDetailLoader::loadTrack(store.track(), nullptr);
        if (!loaded.analysis.computed || loaded.check.changed())
            state.SkipWithError("unexpected track check");
        benchmark::DoNotOptimize(loaded.analysis.stats.avgAltitude);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void SplitsForTrack(benchmark::State& state) {
    auto& store = AnalysisStore::shared();
    if (!store.ok()) return state.SkipWithError("cannot fill the store");
    for (auto _ : state) {
        auto delivered = std::make_shared<std::promise<std::size_t>>();
        auto result = delivered->get_future();
        TrackSplitsHelper::splitsForTrack(store.track(),
                                          [delivered](std::vector<TrackSplit> splits, std::optional<Error>) {
                                              delivered->set_value(splits.size());
                                          });
        if (result.get() == 0) state.SkipWithError("no splits");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void ComputeOnly(benchmark::State& state) {
    std::vector<CoursePointValues> points;
    points.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i)
        points.push_back(sample(i));
    for (auto _ : state) {
        auto analysis = TrackAnalysis::analyse(points, *points.front().distance, sample(kPoints - 1).distance,
                                               sample(kPoints - 1).timeElapsed);
        auto splits = TrackSplitsHelper::splitsForCoursePoints(points, kSplitDistanceMetres, kStart);
        benchmark::DoNotOptimize(analysis.stats.avgAltitude);
        benchmark::DoNotOptimize(splits.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

} // namespace

BENCHMARK(StatisticsChartsSplits)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(OpenTrack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(SplitsForTrack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ComputeOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
