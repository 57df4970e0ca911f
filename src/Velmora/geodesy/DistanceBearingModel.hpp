#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// The distance-and-bearing screen without its views: a target position described from the
// current location by a distance (in the long or base unit of the unit system, per
// "%@distanceBaseUnits") and a bearing (degrees or mils, starting from "angleUnits"). Editing
// either field moves the target to the point at that distance and bearing.
class DistanceBearingModel {
  public:
    DistanceBearingModel(GeoCoordinate target, GeoCoordinate currentLocation);

    GeoCoordinate target() const { return target_; }
    const std::string& distanceText() const { return distanceText_; }
    const std::string& bearingText() const { return bearingText_; }
    // Unit labels of the two fields ("km"/"m", "mi"/"ft", "nm"/"ft"; "°"/"mils").
    std::string distanceUnitLabel() const;
    std::string angleUnitLabel() const;
    bool baseUnits() const { return baseUnits_; }
    int angleUnits() const { return angleUnits_; }

    // The unit buttons: the base-unit choice is saved for the unit system; both convert the
    // field's text to the new unit.
    void toggleDistanceUnit();
    void toggleAngleUnit();

    // The user changed a field. Text ending in "." is still being typed and changes nothing.
    void editDistance(std::string_view text);
    void editBearing(std::string_view text);

    // Hands the target to the delegate.
    void save();
    std::function<void(GeoCoordinate)> distanceBearingViewControllerDidUpdateCoordinate;

    // "%@distanceBaseUnits" for a unit system number.
    static std::string baseUnitsKey(std::int64_t units);

  private:
    double fieldMetres() const;
    double fieldDegrees() const;
    void moveTarget();

    GeoCoordinate target_;
    GeoCoordinate current_;
    std::int64_t units_;
    bool baseUnits_;
    int angleUnits_;
    std::string distanceText_;
    std::string bearingText_;
};

} // namespace velmora
