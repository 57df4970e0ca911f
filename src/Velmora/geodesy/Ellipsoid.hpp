#pragma once

#include <cmath>

namespace velmora {

// A reference ellipsoid: semi-major axis a in metres and flattening f (not its inverse).
struct Ellipsoid {
    double axisMetres = 6378137.0;
    double flattening = 1.0 / 298.2572236;

    double semiMinorAxisMetres() const { return axisMetres * (1.0 - flattening); }
    // First eccentricity squared, e² = 2f − f².
    double eccentricitySquared() const { return 2.0 * flattening - flattening * flattening; }

    friend bool operator==(const Ellipsoid&, const Ellipsoid&) = default;
};

} // namespace velmora
