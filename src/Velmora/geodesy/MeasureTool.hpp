#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The map's measuring tool without its views: the points the user placed, the mode (area,
// distance, elevation) and the unit segment chosen for each mode, remembered in
// "measureAreaUnits" and "measureDistanceUnits". Lengths and areas are on the 6 378 137 m
// sphere of CoordinateDistance.
class MeasureTool {
  public:
    enum class Mode { area = 0, distance = 1, elevation = 2 };
    // Unit segments, in order, and the labels the unit texts are made with.
    static constexpr std::array<const char*, 6> kDistanceUnits = {"ft", "yd", "mi", "m", "km", "nm"};
    static constexpr std::array<const char*, 8> kAreaUnits = {"ft", "yd", "mi",   "m",
                                                              "km", "nm", "acre", "ha"};

    // Sum of the great-circle distances between consecutive points, metres (0 below 2 points).
    static double lengthMetres(std::span<const GeoCoordinate> points);
    // Area of the polygon, square metres: the triangles from the centroid (the mean position)
    // to each edge, each by Heron's formula (0 for a triangle whose product is not positive),
    // so the order of the points, clockwise or not, does not matter. 0 below 3 points.
    static double areaSquareMetres(std::span<const GeoCoordinate> points);
    // The texts in the unit named by a label of the lists above (absent for another label).
    static std::optional<std::string> lengthText(double metres, std::string_view unitLabel);
    static std::optional<std::string> areaText(double squareMetres, std::string_view unitLabel);

    const std::vector<GeoCoordinate>& points() const { return points_; }
    void addPoint(GeoCoordinate point) { points_.push_back(point); }
    void removeLastPoint();
    void clear() { points_.clear(); }

    Mode mode() const { return mode_; }
    void setMode(Mode mode) { mode_ = mode; }
    // The unit segment of the current mode (from its setting, 0 when absent or out of range),
    // and choosing one (stored in its setting).
    int selectedUnitSegment() const;
    void setSelectedUnitSegment(int segment);
    // The measurement of the current points in the current mode and unit; absent in elevation
    // mode.
    std::optional<std::string> measurementText() const;

  private:
    std::vector<GeoCoordinate> points_;
    Mode mode_ = Mode::area;
};

} // namespace velmora
