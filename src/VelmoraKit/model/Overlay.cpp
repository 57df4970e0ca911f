/*
 * Derives the overlay's bounds and midpoint from its four edge attributes, reading any absent edge
 * as 0.0.
 */
#include "VelmoraKit/model/Overlay.hpp"

namespace velmora {

std::array<double, 4> Overlay::boundingCoordinates() const {
    return {north().value_or(0.0), east().value_or(0.0), south().value_or(0.0), west().value_or(0.0)};
}

LocationCoordinate Overlay::centerCoordinate() const {
    // Plain averages: north 50 and south 40 give latitude 45.
    return LocationCoordinate{(north().value_or(0.0) + south().value_or(0.0)) * 0.5,
                              (east().value_or(0.0) + west().value_or(0.0)) * 0.5};
}

} // namespace velmora
