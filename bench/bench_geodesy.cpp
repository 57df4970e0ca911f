// Positions per second for the UTM forward and inverse, MGRS text and a datum shift, each beside
// the same work done by GeographicLib or PROJ on the same positions in the same run. Compare
// items_per_second of each pair: ours should be at least as fast on the forward conversions.
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/MGRSReference.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"
#include "Velmora/geodesy/detail/GridPosition.hpp"
#include "Velmora/geodesy/detail/GridText.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/ScopedSettings.hpp"

#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace velmora;

// Every benchmark cycles through these positions with `i % kPositions`, so inputs vary from one
// iteration to the next while the set stays fixed.
constexpr std::size_t kPositions = 4096;

// Random positions in ordinary UTM zones (80 S to 84 N), the same for every benchmark.
const std::vector<GeoCoordinate>& positions() {
    // The fixed seed 42 and the static initialisation mean every benchmark and every run sees the
    // same positions, generated only once.
    static const std::vector<GeoCoordinate> list = [] {
        std::mt19937 random(42);
        // Latitudes stay inside the band covered by UTM rather than UPS. Longitudes stop at
        // ±179.9.
        std::uniform_real_distribution<double> latitude(-80.0, 84.0), longitude(-179.9, 179.9);
        std::vector<GeoCoordinate> result(kPositions);
        for (auto& p : result)
            p = {latitude(random), longitude(random)};
        return result;
    }();
    return list;
}

// Holds GeographicLib's forward result: the zone, true for the northern hemisphere, and the
// easting and northing in metres.
struct Projected {
    int zone;
    bool north;
    double easting, northing;
};

// The same positions projected (by GeographicLib), as input for the inverse conversions.
const std::vector<Projected>& projected() {
    static const std::vector<Projected> list = [] {
        std::vector<Projected> result;
        for (const auto& p : positions()) {
            Projected q{};
            // The final argument forces the zone that zoneForLongitude picks. This way both
            // inverse benchmarks decode grid positions in the zone Velmora itself would use.
            GeographicLib::UTMUPS::Forward(p.latitude, p.longitude, q.zone, q.north, q.easting, q.northing,
                                           UTMProjection::zoneForLongitude(p.longitude));
            result.push_back(q);
        }
        return result;
    }();
    return list;
}

// The series constants are built once from the WGS84 ellipsoid, outside every timed loop.
const UTMSeriesConstants kWGS84{DatumManager::kWGS84Ellipsoid};

void BM_UTMForward_Velmora(benchmark::State& state) {
    const auto& list = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = list[i++ % kPositions];
        // The zone lookup sits inside the timed loop. GeographicLib chooses its zone inside
        // Forward, so both sides of the pair pay for that choice.
        const int zone = UTMProjection::zoneForLongitude(p.longitude);
        benchmark::DoNotOptimize(UTMProjection::forward(p.latitude, p.longitude, zone, kWGS84));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UTMForward_Velmora);

void BM_UTMForward_GeographicLib(benchmark::State& state) {
    const auto& list = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = list[i++ % kPositions];
        int zone;
        bool north;
        double x, y;
        GeographicLib::UTMUPS::Forward(p.latitude, p.longitude, zone, north, x, y);
        // Both outputs are passed to DoNotOptimize so the compiler cannot drop the call.
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UTMForward_GeographicLib);

void BM_UTMInverse_Velmora(benchmark::State& state) {
    const auto& list = projected();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& q = list[i++ % kPositions];
        // The hemisphere flag is negated, so this argument is true for southern positions.
        benchmark::DoNotOptimize(UTMProjection::inverse(q.zone, q.easting, q.northing, !q.north, kWGS84));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UTMInverse_Velmora);

void BM_UTMInverse_GeographicLib(benchmark::State& state) {
    const auto& list = projected();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& q = list[i++ % kPositions];
        double lat, lon;
        GeographicLib::UTMUPS::Reverse(q.zone, q.north, q.easting, q.northing, lat, lon);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(lon);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UTMInverse_GeographicLib);

// The MGRS text as the screens ask for it: the selected datum read from the settings, the shift,
// the projection and the text.
void BM_MGRSText_Velmora(benchmark::State& state) {
    // The settings stay installed for the whole benchmark. Each conversion reads the selected
    // datum from them, and that read is part of the timed cost.
    ScopedSettings settings;
    const auto& list = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = list[i++ % kPositions];
        benchmark::DoNotOptimize(ConvertCoordinates::convertDecimalToMGRS(p.latitude, p.longitude));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MGRSText_Velmora);

// The same with the datum resolved once, as a bulk export would do it.
void BM_MGRSTextResolvedDatum_Velmora(benchmark::State& state) {
    ScopedSettings settings;
    // Resolving the datum before the loop leaves only the grid position and the text formatting in
    // the timing.
    const auto datum = DatumManager::shared().selectedDatum();
    const auto& list = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = list[i++ % kPositions];
        benchmark::DoNotOptimize(detail::mgrsText(detail::gridPosition(p, datum)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MGRSTextResolvedDatum_Velmora);

void BM_MGRSText_GeographicLib(benchmark::State& state) {
    const auto& list = positions();
    std::size_t i = 0;
    // The string is reused across iterations, so its buffer is allocated only once.
    std::string text;
    for (auto _ : state) {
        const auto& p = list[i++ % kPositions];
        int zone;
        bool north;
        double x, y;
        GeographicLib::UTMUPS::Forward(p.latitude, p.longitude, zone, north, x, y);
        // Precision 5 asks GeographicLib for five-digit easting and northing, that is 1-metre
        // resolution.
        GeographicLib::MGRS::Forward(zone, north, x, y, p.latitude, 5, text);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MGRSText_GeographicLib);

const char* const kShiftDatum = "North American 1927---MEAN FOR CONUS";

void BM_DatumShift_Velmora(benchmark::State& state) {
    // The datum's parameters are fetched once by name; only the shift itself is timed.
    const auto datum = *DatumManager::shared().datumParameters(kShiftDatum);
    const auto& list = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(datum.fromWGS84(list[i++ % kPositions]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatumShift_Velmora);

void BM_DatumShift_PROJ(benchmark::State& state) {
    const auto datum = *DatumManager::shared().datumParameters(kShiftDatum);
    const auto& wgs84 = DatumManager::kWGS84Ellipsoid;
    char definition[512];
    // Builds a PROJ Molodensky operation from the same ellipsoid and shift parameters. `%.17g`
    // keeps the full double precision of the small flattening difference.
    std::snprintf(definition, sizeof definition,
                  "+proj=molodensky +a=%.6f +rf=%.10f +da=%.6f +df=%.17g +dx=%.4f +dy=%.4f +dz=%.4f",
                  wgs84.axisMetres, 1.0 / wgs84.flattening, datum.ellipsoid.axisMetres - wgs84.axisMetres,
                  datum.ellipsoid.flattening - wgs84.flattening, -datum.dx, -datum.dy, -datum.dz);
    // Members are destroyed in reverse order, so the operation is released before the context it
    // was created in.
    std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(proj_context_create(),
                                                                         proj_context_destroy);
    std::unique_ptr<PJ, decltype(&proj_destroy)> pj(proj_create(context.get(), definition), proj_destroy);
    // proj_create returns null when PROJ rejects the definition, and the benchmark then reports an
    // error instead of running.
    if (!pj) {
        state.SkipWithError("PROJ could not create the Molodensky operation");
        return;
    }
    const auto& list = positions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& p = list[i++ % kPositions];
        const PJ_COORD out =
            proj_trans(pj.get(), PJ_FWD, proj_coord(proj_torad(p.longitude), proj_torad(p.latitude), 0, 0));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatumShift_PROJ);

} // namespace

BENCHMARK_MAIN();
