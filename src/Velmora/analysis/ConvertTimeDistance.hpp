#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Distances, areas, durations, altitudes and angles as the user reads them. Stateless: every
// call reads "units" (0 imperial, 1 metric, 2 nautical) and "useMils" from the settings, so a
// change of setting shows at the next call. Formats and unit labels pass through the
// localisation table. A unit system outside 0-2 gives no text (std::nullopt); callers show an
// empty label.
class ConvertTimeDistance {
  public:
    // The long unit (km, mi, nm) with `decimalPlace` decimals (1, or 2 for any value of 2 or
    // more; below 1 gives no text). When the long value is strictly below `roundingFactor` (in
    // the long unit) the text falls back to whole metres or feet; a factor of 0 never does.
    static std::optional<std::string> convertMetersToDistance(double meters, double roundingFactor,
                                                              int decimalPlace);
    // One decimal, falling back to metres or feet below 1.0 of the long unit.
    static std::optional<std::string> convertMetersToDistance(double meters);
    // In the unit named by `unitsString` ("km", "m", "mi", "ft", "nm", "yd", compared with their
    // localised forms in that order); any other label gives no text.
    static std::optional<std::string> convertMetersToDistanceUnitsString(double meters,
                                                                         std::string_view unitsString);
    // Square metres as an area in the unit named by `units`: the labels above give square units
    // ("0.39 mi²"), "acres"/"acre" acres and "ha"/"hectares" hectares.
    static std::optional<std::string> convertMetersToDistanceSquared(double squareMeters,
                                                                     std::string_view units);
    // The bare "%0.1f" number of an input field in unit system `units`: the long unit, or the
    // base unit (metres, feet) when `baseUnits`.
    static std::optional<std::string> convertMetersToDistanceWithUnits(double meters, std::int64_t units,
                                                                       bool baseUnits);
    // The label of that input field: "mi"/"ft", "km"/"m", "nm"/"ft".
    static std::optional<std::string> distanceUnits(std::int64_t units, bool forBaseUnits);
    // A typed value of that field back to metres; 0 for an unknown unit system.
    static double convertDistance(double value, std::int64_t forUnits, bool baseUnits);

    // Altitude text: whole metres when metric, whole feet for every other unit system.
    static std::string convertAltitude(double meters);
    static std::string altitudeUnits();
    // The altitude number in the unit of `altitudeUnits` (chart values).
    static double convertMeters(double meters);

    // Whole degrees ("%0.0f°") or whole mils when "useMils" is 1.
    static std::string convertAngle(double degrees);
    static std::string angleUnits();
    static std::string angleUnitsForUnits(std::int64_t angleUnits);
    static std::string convertAngleWithoutUnitsOfMeasurement(double degrees, std::int64_t withUnits);
    // A typed angle back to degrees: mils (1) within 0..6400, degrees (0) within 0..360; anything
    // else gives 0, which callers treat as no value.
    static double convertAngle(double value, std::int64_t forAngleUnits);

    // "mm:ss" below an hour, "hh:mm:ss" from an hour on (hours not wrapped at 24). The seconds
    // are truncated toward zero; a negative duration has one sign in front ("-01:01").
    static std::string convertSecondsToTime(double seconds);
};

} // namespace velmora
