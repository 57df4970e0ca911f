/*
 * Computes the length and area of the points the user placed and turns them into unit texts. The
 * unit index for each mode is read from and written to its setting. measurementText ties these
 * together: the mode picks area or length, and selectedUnitSegment picks which label in that
 * mode's list is used.
 */
#include "Velmora/geodesy/MeasureTool.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cmath>

namespace velmora {

double MeasureTool::lengthMetres(std::span<const GeoCoordinate> points) {
    double total = 0;
    // Starting at 1 pairs each point with the one before it, so an empty or single-point list
    // gives 0.
    for (std::size_t i = 1; i < points.size(); ++i)
        total += CoordinateDistance::getDistanceBetween(points[i - 1], points[i]);
    return total;
}

double MeasureTool::areaSquareMetres(std::span<const GeoCoordinate> points) {
    if (points.size() < 3) return 0.0;
    // At least three points are guaranteed here by the check above.
    const GeoCoordinate centre = *CoordinateDistance::averageValueCoordinates(points);
    double total = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto& p = points[k];
        // The modulo closes the polygon: the last point pairs with the first.
        const auto& q = points[(k + 1) % points.size()];
        const double a = CoordinateDistance::getDistanceBetween(centre, p);
        const double b = CoordinateDistance::getDistanceBetween(centre, q);
        const double e = CoordinateDistance::getDistanceBetween(p, q);
        const double s = (a + b + e) * 0.5;
        const double product = s * (s - a) * (s - b) * (s - e);
        // When the centre lies on an edge, a + b equals e, so s − e is 0; rounding can push the
        // product just below 0, and its square root would be NaN.
        if (product > 0) total += std::sqrt(product);
    }
    return total;
}

std::optional<std::string> MeasureTool::lengthText(double metres, std::string_view unitLabel) {
    return ConvertTimeDistance::convertMetersToDistanceUnitsString(metres,
                                                                   Localization::localized(unitLabel));
}

std::optional<std::string> MeasureTool::areaText(double squareMetres, std::string_view unitLabel) {
    return ConvertTimeDistance::convertMetersToDistanceSquared(squareMetres,
                                                               Localization::localized(unitLabel));
}

void MeasureTool::removeLastPoint() {
    if (!points_.empty()) points_.pop_back();
}

int MeasureTool::selectedUnitSegment() const {
    const bool area = mode_ == Mode::area;
    const auto stored = UserDefaults::checkIntDefaults(area ? SettingsKey::measureAreaUnits
                                                            : SettingsKey::measureDistanceUnits);
    const auto count = static_cast<std::int64_t>(area ? kAreaUnits.size() : kDistanceUnits.size());
    // A stored index outside the current mode's list falls back to 0; for example, 7 in distance
    // mode, which has 6 units, reads as "ft".
    return stored >= 0 && stored < count ? static_cast<int>(stored) : 0;
}

void MeasureTool::setSelectedUnitSegment(int segment) {
    // Elevation mode has no unit setting, so the choice is dropped.
    if (mode_ == Mode::elevation) return;
    UserDefaults::setInt(segment, mode_ == Mode::area ? SettingsKey::measureAreaUnits
                                                      : SettingsKey::measureDistanceUnits);
}

std::optional<std::string> MeasureTool::measurementText() const {
    switch (mode_) {
    case Mode::area:
        return areaText(areaSquareMetres(points_),
                        kAreaUnits[static_cast<std::size_t>(selectedUnitSegment())]);
    case Mode::distance:
        return lengthText(lengthMetres(points_),
                          kDistanceUnits[static_cast<std::size_t>(selectedUnitSegment())]);
    case Mode::elevation:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora
