// The object store with a million course points of one track, the bulk of every real store:
//   InsertThroughStore   the store's own API: an object per point, a save every 10,000 points
//                        (an imported track of several hours, or a long recording's saves put
//                        together)
//   InsertRawPrepared    the same rows through one prepared INSERT into the same schema, in
//                        transactions of the same size: what SQLite itself costs
//   ReadSortedByDate     the track's points streamed back in date order; the counter peak_rss_MB
//                        is the process's peak resident memory while streaming
//   ReadRawSortedByDate  the same ordered query through the raw SQLite API, for comparison
// Targets: the API insert at least half the raw rate; reading at least 1,000,000 points per
// second; the peak under 200 MB. Run ReadSortedByDate alone for a clean peak:
//   bench_store --benchmark_filter=ReadSortedByDate

#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace velmora;

constexpr int kPoints = 1'000'000;
constexpr int kPointsPerSave = 10'000;
const Date kStart = Date::fromTimeIntervalSince1970(1'700'000'000);

// A store file of its own, removed afterwards.
class BenchStore {
  public:
    BenchStore() {
        static int counter = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("velmora-bench-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    ~BenchStore() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path file() const { return root_ / "Velmora.sqlite"; }

  private:
    std::filesystem::path root_;
};

// One fix a second along a slow diagonal, every value present.
CoursePointValues sample(int i) {
    const double t = i;
    CoursePointValues v;
    v.date = kStart.dateByAddingTimeInterval(t);
    v.latitude = 46.5 + t * 1e-5;
    v.longitude = 7.9 + t * 1.3e-5;
    v.altitude = 1500.0 + (i % 700);
    v.horizontalAccuracy = 5.0;
    v.verticalAccuracy = 8.0;
    v.speed = 1.4 + (i % 10) * 0.01;
    v.averageSpeed = 1.35;
    v.course = i % 360;
    v.trueHeading = i % 360;
    v.magneticHeading = (i + 3) % 360;
    v.headingAccuracy = 10.0;
    v.timeElapsed = t;
    v.distance = t * 1.4;
    v.glideRatio = 0.0;
    v.heartRate = 120.0 + (i % 30);
    return v;
}

std::int64_t peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Inserts the points of one track with the raw loop; returns false on any SQLite failure.
bool insertRaw(const std::filesystem::path& file, std::int64_t trackKey) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    const std::string sql = StoreSchema::insertSQL(CoursePoint::entity());
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
    const int trackParameter = 2 + static_cast<int>(CoursePoint::entity().columnNamed("track")->slot);
    for (int i = 0; ok && i < kPoints; ++i) {
        if (i % kPointsPerSave == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const CoursePointValues v = sample(i);
        const double numbers[] = {
            *v.latitude,        *v.longitude,    *v.altitude, *v.horizontalAccuracy, *v.verticalAccuracy,
            *v.speed,           *v.averageSpeed, *v.course,   *v.trueHeading,        *v.magneticHeading,
            *v.headingAccuracy, *v.timeElapsed,  *v.distance, *v.glideRatio,         *v.heartRate};
        sqlite3_bind_int64(insert, 1, 1'000'000 + i);
        sqlite3_bind_double(insert, 2, v.date->timeIntervalSince1970());
        for (int n = 0; n < 15; ++n)
            sqlite3_bind_double(insert, 3 + n, numbers[n]);
        sqlite3_bind_int64(insert, trackParameter, trackKey);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        if ((i + 1) % kPointsPerSave == 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

void InsertThroughStore(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BenchStore store;
        PersistentContainer container("Velmora", store.file(), nullptr);
        if (!container.loadPersistentStores()) state.SkipWithError("cannot open the store");
        auto& context = *container.viewContext();
        auto track = context.insertNewObject<Track>();
        state.ResumeTiming();
        for (int i = 0; i < kPoints; ++i) {
            auto point = context.insertNewObject<CoursePoint>();
            point->setValues(sample(i));
            point->setTrack(track);
            if ((i + 1) % kPointsPerSave == 0 && !context.save()) state.SkipWithError("save failed");
        }
        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void InsertRawPrepared(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BenchStore store;
        if (!PersistentStore::open(store.file())) state.SkipWithError("cannot open the store");
        state.ResumeTiming();
        if (!insertRaw(store.file(), 1)) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void ReadSortedByDate(benchmark::State& state) {
    BenchStore store;
    PersistentContainer container("Velmora", store.file(), nullptr);
    if (!container.loadPersistentStores()) {
        state.SkipWithError("cannot open the store");
        return;
    }
    auto& context = *container.viewContext();
    auto track = context.insertNewObject<Track>();
    if (!context.save() || !insertRaw(store.file(), track->objectID().primaryKey)) {
        state.SkipWithError("cannot fill the store");
        return;
    }
    std::int64_t peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        std::size_t count = 0;
        double sum = 0;
        auto status = context.forEachCoursePoint(*track, [&](const CoursePointValues& v) {
            sum += *v.latitude;
            ++count;
            return true;
        });
        if (!status || count != static_cast<std::size_t>(kPoints)) state.SkipWithError("stream failed");
        benchmark::DoNotOptimize(sum);
        peak = std::max(peak, peakResidentKilobytes());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
}

// The same ordered read with the raw SQLite API, for comparison: what the query itself costs.
void ReadRawSortedByDate(benchmark::State& state) {
    BenchStore store;
    if (!PersistentStore::open(store.file()) || !insertRaw(store.file(), 1)) {
        state.SkipWithError("cannot fill the store");
        return;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.file().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT \"pk\", \"date\", \"latitude\", \"longitude\", \"altitude\", \"horizontalAccuracy\", "
        "\"verticalAccuracy\", \"speed\", \"averageSpeed\", \"course\", \"trueHeading\", "
        "\"magneticHeading\", \"headingAccuracy\", \"timeElapsed\", \"distance\", \"glideRatio\", "
        "\"heartRate\" FROM \"CoursePoint\" WHERE \"track\" = 1 ORDER BY \"date\"",
        -1, &select, nullptr);
    for (auto _ : state) {
        double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW)
            for (int column = 1; column <= 16; ++column)
                sum += sqlite3_column_double(select, column);
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kPoints);
}

} // namespace

BENCHMARK(InsertThroughStore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(InsertRawPrepared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ReadSortedByDate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ReadRawSortedByDate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
