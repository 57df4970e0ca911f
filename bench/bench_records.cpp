// A long track through the "bin" track archive: the export (streaming the points out of the
// store, archiving, writing the file) and the import into a fresh store (reading, restoring,
// saving), for a track of 100,000 course points with a speed and altitude sample for each. The
// comparison with plistutil at 1e4 to 1e6 points, through the command line itself, is
// compare_bulk_paths.py.

#include "Platform/Home.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/interchange/BinaryTrackImport.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using namespace velmora;

// A hundred thousand course points, each with its own speed and altitude sample, so every stored
// track holds 200,000 objects besides the track itself.
constexpr int kPoints = 100'000;

// The folder name joins the process id and the benchmark's name, so two runs at once never share
// one. Anything already at that path is removed first, so each benchmark starts without files left
// by an earlier run.
std::filesystem::path benchFolder(const std::string& name) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("velmora-bench-records-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(folder);
    return folder;
}

// The container is loaded before the undo manager goes onto its main context. If loading fails,
// the constructor throws and the benchmark ends there rather than timing an empty store.
struct Store {
    explicit Store(const std::filesystem::path& root) : home(root) {
        (void)home.create();
        container = std::make_unique<PersistentContainer>("Velmora", home.library() / "Velmora.sqlite",
                                                          RunLoop::main());
        if (!container->loadPersistentStores()) throw std::runtime_error("cannot open the bench store");
        // The main context as the command line has it: with the store manager's undo manager, so
        // that the benchmark pays for whatever undo registration the path still does.
        container->viewContext()->setUndoManager(
            std::make_unique<UndoManager>(RunLoop::main(), CoreDataManager::kLevelsOfUndo));
    }
    // The reference stays valid only while `container` is set. BM_ExportBinTrack resets it before
    // it deletes the folder.
    ManagedObjectContext& main() { return *container->viewContext(); }
    Home home;
    std::unique_ptr<PersistentContainer> container;
};

// A recorded track of `count` fixes one second apart, with every measured value and a sample each.
std::shared_ptr<Track> recordTrack(ManagedObjectContext& context, int count) {
    // Every object goes into the one context and is saved once at the end, so the whole track sits
    // in memory before it reaches the file.
    auto track = context.insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    track->setName(std::string("Long ride"));
    track->setType(std::string("Cycling"));
    track->setDate(Date::fromTimeIntervalSince1970(1700000000.0));
    for (int i = 0; i < count; ++i) {
        // Worked example for i = 150: latitude 47.0015, altitude 450, speed 6.3 (150 % 7 = 3),
        // course 150, magnetic heading 148, distance 930. There is no heart rate, because 150 % 3
        // = 0; only two points in three carry one.
        const double t = static_cast<double>(i);
        CoursePointValues v;
        v.date = Date::fromTimeIntervalSince1970(1700000000.0 + t);
        v.latitude = 47.0 + t * 1e-5;
        v.longitude = 8.0 + t * 1e-5;
        v.altitude = 400.0 + static_cast<double>(i % 100);
        v.horizontalAccuracy = 5.0;
        v.verticalAccuracy = 3.0;
        v.speed = 6.0 + static_cast<double>(i % 7) * 0.1;
        v.averageSpeed = 6.2;
        v.course = static_cast<double>(i % 360);
        v.trueHeading = v.course;
        v.magneticHeading = *v.course - 2.0;
        v.headingAccuracy = 10.0;
        v.timeElapsed = t;
        v.distance = t * 6.2;
        v.glideRatio = 0.0;
        if (i % 3 != 0) v.heartRate = 140.0;
        auto point = context.insertNewObject<CoursePoint>();
        point->setValues(v);
        point->setTrack(track);
        auto sample = context.insertNewObject<SpeedAltitudePoint>();
        // The sample repeats the fix's own date, speed and altitude, so the two lists line up one
        // to one.
        sample->setValues({{}, v.date, v.speed, v.altitude});
        sample->setTrack(track);
    }
    if (!context.save()) throw std::runtime_error("cannot save the bench track");
    return track;
}

// The track is recorded once, outside the timed loop. Each iteration times only the export;
// reading the file's size and deleting the file happen with timing paused.
void BM_ExportBinTrack(benchmark::State& state) {
    const auto folder = benchFolder("export");
    Store store(folder);
    auto track = recordTrack(store.main(), static_cast<int>(state.range(0)));
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        auto path = ExportTrack::exportBinWithTrack(store.main(), track.get(), nullptr, store.home);
        if (!path) {
            state.SkipWithError("export failed");
            break;
        }
        state.PauseTiming();
        // Each iteration overwrites `bytes`, so the counter reports the last export's file size.
        bytes = std::filesystem::file_size(path->file);
        std::filesystem::remove(path->file);
        state.ResumeTiming();
    }
    state.counters["fileBytes"] = static_cast<double>(bytes);
    // Points per iteration times iterations, as a rate. With UseRealTime, the rate is taken over
    // wall time.
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    store.container.reset();
    std::filesystem::remove_all(folder);
}

// The archive is written once, from a source store that closes when the block ends. If that export
// fails, `archive` stays empty and every round reports an import failure.
void BM_ImportBinTrack(benchmark::State& state) {
    const auto folder = benchFolder("import");
    std::filesystem::path archive;
    {
        Store source(folder / "source");
        auto track = recordTrack(source.main(), static_cast<int>(state.range(0)));
        auto written = ExportTrack::exportBinWithTrack(source.main(), track.get(), nullptr, source.home);
        if (written) archive = written->file;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round imports into a new store in a folder named after the round, so no import
        // finds the previous round's track.
        auto target = std::make_unique<Store>(folder / ("target-" + std::to_string(round++)));
        ImportRequest request;
        request.url = archive;
        request.home = target->home;
        bool imported = false;
        // `imported` stays false unless the completion runs with at least one track before the
        // check below.
        request.completion = [&](const ImportOutcome& outcome) { imported = !outcome.tracks.empty(); };
        state.ResumeTiming();
        BinaryTrackImport::importBinUrl(request, target->container->viewContext());
        state.PauseTiming();
        if (!imported) state.SkipWithError("import failed");
        target.reset();
        // `round` was already incremented when this target was created, so `round - 1` names this
        // round's folder.
        std::filesystem::remove_all(folder / ("target-" + std::to_string(round - 1)));
        state.ResumeTiming();
    }
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_ExportBinTrack)->Arg(kPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
// The import is capped at three rounds. The export runs as many iterations as the library picks.
BENCHMARK(BM_ImportBinTrack)->Arg(kPoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
