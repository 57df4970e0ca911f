/*
 * Computes the great-circle distance between two fixes with the haversine formula, using the Earth
 * radius from CoordinateDistance and ignoring altitude.
 */
#include "Velmora/recording/LocationFix.hpp"

#include "Velmora/geodesy/CoordinateDistance.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

double LocationFix::distanceFromLocation(const LocationFix& other) const {
    constexpr double k = CoordinateDistance::kDegreesToRadians;
    const double phi1 = coordinate.latitude * k, phi2 = other.coordinate.latitude * k;
    const double dPhi = phi2 - phi1;
    const double dLambda = (other.coordinate.longitude - coordinate.longitude) * k;
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    // Rounding can push a slightly above 1 for nearly antipodal points; the clamp keeps sqrt and
    // asin inside their domains instead of returning NaN.
    const double c = 2.0 * std::asin(std::sqrt(std::clamp(a, 0.0, 1.0)));
    return CoordinateDistance::kEarthRadiusMetres * c;
}

} // namespace velmora
