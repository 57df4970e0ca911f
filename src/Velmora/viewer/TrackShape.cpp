/*
 * Projects positions in degrees to spherical Web Mercator metres, then keeps the points a
 * Douglas-Peucker pass needs for the line to stay within a tolerance. simplifyTo repeats the pass
 * with a growing tolerance until few enough points remain. The returned indices always refer to
 * the caller's arrays, because project records where each position it keeps came from.
 */
#include "Velmora/viewer/TrackShape.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace velmora::TrackShape {

namespace {

// The sphere radius of Web Mercator, so tolerances are in projected metres, which match ground
// metres only near the equator.
constexpr double kEarthRadius = 6378137.0;

struct Projected {
    std::vector<double> x, y;
    std::vector<std::size_t> index; // into the input
};

Projected project(const std::vector<double>& latitudes, const std::vector<double>& longitudes) {
    Projected p;
    const std::size_t n = std::min(latitudes.size(), longitudes.size());
    p.x.reserve(n);
    p.y.reserve(n);
    p.index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double lat = latitudes[i], lon = longitudes[i];
        // Latitudes beyond 89.9 degrees are dropped along with non-finite values, because the
        // Mercator y grows without bound towards the poles.
        if (!std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 89.9) continue;
        const double phi = lat * std::numbers::pi / 180.0;
        p.x.push_back(kEarthRadius * lon * std::numbers::pi / 180.0);
        p.y.push_back(kEarthRadius * std::log(std::tan(std::numbers::pi / 4.0 + phi / 2.0)));
        p.index.push_back(i);
    }
    return p;
}

std::vector<std::size_t> simplifyProjected(const Projected& p, double tolerance) {
    const std::size_t n = p.x.size();
    // With two or fewer points, all of them are kept.
    if (n <= 2) return p.index;
    std::vector<char> keep(n, 0);
    keep.front() = keep.back() = 1;
    const double tolerance2 = tolerance * tolerance;
    // An explicit stack of index ranges takes the place of recursion, so a track of millions of
    // points cannot exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        if (last <= first + 1) continue;
        const double ax = p.x[first], ay = p.y[first];
        const double dx = p.x[last] - ax, dy = p.y[last] - ay;
        // Squared distances avoid square roots; the tolerance is squared to match.
        const double length2 = dx * dx + dy * dy;
        double worst = -1.0;
        std::size_t worstIndex = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double px = p.x[i] - ax, py = p.y[i] - ay;
            double d2;
            // When the two ends coincide, as on a closed loop, the segment is a point, and the
            // distance to that point is used.
            if (length2 == 0.0) {
                d2 = px * px + py * py;
            } else {
                // Clamping t to the segment measures a point that lies beyond an end to that end,
                // not to the infinite line.
                const double t = std::clamp((px * dx + py * dy) / length2, 0.0, 1.0);
                const double ex = px - t * dx, ey = py - t * dy;
                d2 = ex * ex + ey * ey;
            }
            if (d2 > worst) {
                worst = d2;
                worstIndex = i;
            }
        }
        // Only a point farther away than the tolerance is kept, and both sub-ranges are then
        // examined in the same way.
        if (worst > tolerance2) {
            keep[worstIndex] = 1;
            stack.emplace_back(first, worstIndex);
            stack.emplace_back(worstIndex, last);
        }
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(p.index[i]);
    return out;
}

} // namespace

std::vector<std::size_t> simplify(const std::vector<double>& latitudes, const std::vector<double>& longitudes,
                                  double toleranceMetres) {
    return simplifyProjected(project(latitudes, longitudes), toleranceMetres);
}

std::vector<std::size_t> simplifyTo(const std::vector<double>& latitudes,
                                    const std::vector<double>& longitudes, std::size_t maxPoints) {
    const Projected p = project(latitudes, longitudes);
    if (p.x.size() <= maxPoints) return p.index;
    const auto [minX, maxX] = std::minmax_element(p.x.begin(), p.x.end());
    const auto [minY, maxY] = std::minmax_element(p.y.begin(), p.y.end());
    // The floor of 1 m gives a track that stays on one spot a usable starting tolerance.
    const double extent = std::max({*maxX - *minX, *maxY - *minY, 1.0});
    double tolerance = extent / 10000.0;
    for (;;) {
        auto kept = simplifyProjected(p, tolerance);
        // The doubling ends once the tolerance exceeds the extent. For a 20 km extent the
        // tolerance starts at 2 m, and after at most 14 doublings it reaches 32768 m.
        if (kept.size() <= maxPoints || tolerance > extent) return kept;
        tolerance *= 2.0;
    }
}

} // namespace velmora::TrackShape
