// Packing and unpacking a track's course points as one keyed archive, the form in which cloud
// synchronisation moves them: tens of thousands of records of sixteen optional numbers.

#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <optional>

namespace {

using velmora::Date;
using velmora::KeyedArchiver;
using velmora::KeyedUnarchiver;

// The key order fixes each number's slot in `numbers`: index 14 is heartRate.
constexpr std::array<const char*, 15> kNumberKeys{
    "speed",           "distance", "horizontalAccuracy", "trueHeading", "longitude",
    "magneticHeading", "latitude", "verticalAccuracy",   "course",      "headingAccuracy",
    "averageSpeed",    "altitude", "timeElapsed",        "glideRatio",  "heartRate"};

// The shape of a full course-point record.
struct PointRecord {
    // The class name the records are archived under.
    static constexpr std::string_view kArchiveClassName = "VelmoraKit.BenchPoint";
    std::array<std::optional<double>, kNumberKeys.size()> numbers;
    std::optional<Date> date;

    void encodeWithCoder(KeyedArchiver& coder) const {
        // Encodes every slot, absent ones included, and then the date.
        for (std::size_t i = 0; i < kNumberKeys.size(); ++i)
            coder.encodeNumber(kNumberKeys[i], numbers[i]);
        coder.encodeDate("date", date);
    }
    // Always yields a record. Each slot receives whatever decodeNumber returns for its key.
    static std::optional<PointRecord> initWithCoder(KeyedUnarchiver& coder) {
        PointRecord point;
        for (std::size_t i = 0; i < kNumberKeys.size(); ++i)
            point.numbers[i] = coder.decodeNumber(kNumberKeys[i]);
        point.date = coder.decodeDate("date");
        return point;
    }
};

std::vector<PointRecord> track(std::size_t count) {
    std::vector<PointRecord> points(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        for (std::size_t k = 0; k < kNumberKeys.size(); ++k)
            points[i].numbers[k] = t * 0.001 + static_cast<double>(k);
        // Point indices 0, 3, 6 and so on have no heart rate, so the archive contains absent
        // numbers as well.
        if (i % 3 == 0) points[i].numbers[14] = std::nullopt; // no heart rate on some points
        points[i].date = Date::fromTimeIntervalSince1970(1700000000.0 + t);
    }
    return points;
}

void BM_ArchivePointList(benchmark::State& state) {
    // The point count comes from the benchmark argument, either 1000 or 50000.
    const auto points = track(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto archive = KeyedArchiver::archivedDataWithRootArray(points);
        // Keeps the size of the last archive for the archive_bytes counter.
        bytes = archive->size();
        benchmark::DoNotOptimize(archive);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["archive_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ArchivePointList)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_UnarchivePointList(benchmark::State& state) {
    // The archive is built once before the loop, so only unpacking is timed.
    const auto archive =
        KeyedArchiver::archivedDataWithRootArray(track(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto points = KeyedUnarchiver::unarchivedArrayOfObjectsOfClass<PointRecord>(*archive);
        // A failed unarchive reports the coder's error message and skips the benchmark.
        if (!points) state.SkipWithError(points.error().message.c_str());
        benchmark::DoNotOptimize(points);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Bytes processed counts the archive size once per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive->size()));
}
BENCHMARK(BM_UnarchivePointList)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
