/*
 * Keeps every accepted fix in order and derives the mean and its text from that list on each call,
 * through CoordinateDistance and ConvertCoordinates.
 */
#include "Velmora/geodesy/AverageCoordinates.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"

#include <cmath>

namespace velmora {

bool AverageCoordinates::addFix(GeoCoordinate coordinate, double horizontalAccuracyMetres) {
    // Written as a negated range so a NaN accuracy is refused too; 100 m passes, 100.5 m does not.
    if (!(horizontalAccuracyMetres >= 0 && horizontalAccuracyMetres <= kWorstAccuracyMetres)) return false;
    if (!std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude)) return false;
    path_.push_back(coordinate);
    return true;
}

std::optional<GeoCoordinate> AverageCoordinates::average() const {
    return CoordinateDistance::averageValueCoordinates(path_);
}

std::optional<std::string> AverageCoordinates::averageText() const {
    const auto mean = average();
    if (!mean) return std::nullopt;
    // Also nullopt when the mean falls outside convertLat's range.
    return ConvertCoordinates::convertLat(mean->latitude, mean->longitude);
}

} // namespace velmora
