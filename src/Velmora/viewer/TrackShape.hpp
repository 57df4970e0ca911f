#pragma once

#include <cstddef>
#include <vector>

namespace velmora {

// The line of a track as the map draws it: the points that keep its shape within a tolerance,
// so that a track of a million points reaches the map as a few thousand.
namespace TrackShape {

// Indices of the points (latitudes and longitudes in degrees, positions that are not finite left
// out) that keep the line within `toleranceMetres` of the whole (Douglas-Peucker on Web Mercator
// metres, without recursion). The first and last placed points are always kept.
std::vector<std::size_t> simplify(const std::vector<double>& latitudes, const std::vector<double>& longitudes,
                                  double toleranceMetres);

// The same with the tolerance chosen so that at most about `maxPoints` remain: it starts at a
// ten-thousandth of the line's extent and doubles until the line fits.
std::vector<std::size_t> simplifyTo(const std::vector<double>& latitudes,
                                    const std::vector<double>& longitudes, std::size_t maxPoints);

} // namespace TrackShape
} // namespace velmora
