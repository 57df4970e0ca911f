/*
 * Backs the distance-and-bearing screen. The constructor reads the unit system, that system's
 * base-unit choice and the angle unit from the settings, measures the distance and bearing from
 * the current location to the target, and formats them as the two field texts. Those texts are the
 * state the other methods read: metres and degrees are always parsed back out of them, so a unit
 * toggle keeps the value while rewriting its text, and an edit moves the target to the point at
 * the fields' distance and bearing from the current location. save passes the target to the
 * callback if one is set.
 */
#include "Velmora/geodesy/DistanceBearingModel.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cstdlib>

namespace velmora {

namespace {

// The field's number (its formatter allows one fraction digit; more are ignored by rounding).
double parseField(std::string_view text) {
    // strtod needs a null-terminated string, which a string_view does not promise, so the text is
    // copied first; text with no leading number reads as 0.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

} // namespace

// The base-unit choice is stored separately for each unit system, under a key built from the
// system's number.
std::string DistanceBearingModel::baseUnitsKey(std::int64_t units) {
    return stringWithFormat(SettingsKey::distanceBaseUnitsFormat, std::to_string(units));
}

// Members initialise in declaration order, and that order matters here: baseUnits_ reads the key
// built from units_. Any angle setting other than 1 is treated as 0.
DistanceBearingModel::DistanceBearingModel(GeoCoordinate target, GeoCoordinate currentLocation)
    : target_(target), current_(currentLocation), units_(UserDefaults::checkIntDefaults(SettingsKey::units)),
      baseUnits_(UserDefaults::checkDefaults(baseUnitsKey(units_))),
      angleUnits_(UserDefaults::checkIntDefaults(SettingsKey::angleUnits) == 1 ? 1 : 0) {
    // Both values are measured from the current location toward the target, so the fields describe
    // the target as seen from here.
    const double metres = CoordinateDistance::getDistanceBetween(current_, target_);
    const double bearing = CoordinateDistance::getAngleFromLat(current_.latitude, current_.longitude,
                                                               target_.latitude, target_.longitude);
    // When the conversion gives nothing, the field is left empty, and parseField then reads it as
    // 0.
    distanceText_ =
        ConvertTimeDistance::convertMetersToDistanceWithUnits(metres, units_, baseUnits_).value_or("");
    bearingText_ = ConvertTimeDistance::convertAngleWithoutUnitsOfMeasurement(bearing, angleUnits_);
}

std::string DistanceBearingModel::distanceUnitLabel() const {
    return ConvertTimeDistance::distanceUnits(units_, baseUnits_).value_or("");
}

std::string DistanceBearingModel::angleUnitLabel() const {
    return ConvertTimeDistance::angleUnitsForUnits(angleUnits_);
}

// The value comes from the displayed text, rounded as shown, and not from the exact measured
// distance.
double DistanceBearingModel::fieldMetres() const {
    return ConvertTimeDistance::convertDistance(parseField(distanceText_), units_, baseUnits_);
}

double DistanceBearingModel::fieldDegrees() const {
    return ConvertTimeDistance::convertAngle(parseField(bearingText_),
                                             static_cast<std::int64_t>(angleUnits_));
}

void DistanceBearingModel::toggleDistanceUnit() {
    // The metres are read in the old unit before the flag flips; with the steps reversed, the text
    // would be reinterpreted in the new unit.
    const double metres = fieldMetres();
    baseUnits_ = !baseUnits_;
    // The distance choice is saved, but toggleAngleUnit does not save the angle unit.
    UserDefaults::setBool(baseUnits_, baseUnitsKey(units_));
    distanceText_ =
        ConvertTimeDistance::convertMetersToDistanceWithUnits(metres, units_, baseUnits_).value_or("");
}

void DistanceBearingModel::toggleAngleUnit() {
    const double degrees = fieldDegrees();
    angleUnits_ = angleUnits_ == 1 ? 0 : 1;
    bearingText_ = ConvertTimeDistance::convertAngleWithoutUnitsOfMeasurement(degrees, angleUnits_);
}

void DistanceBearingModel::moveTarget() {
    // Both fields are read, so editing one of them keeps the other field's value.
    target_ = CoordinateDistance::destination(current_, fieldDegrees(), fieldMetres());
}

void DistanceBearingModel::editDistance(std::string_view text) {
    distanceText_ = std::string(text);
    // An empty text does not return here, so the target moves using a field that parses as 0.
    if (!text.empty() && text.back() == '.') return;
    moveTarget();
}

void DistanceBearingModel::editBearing(std::string_view text) {
    bearingText_ = std::string(text);
    if (!text.empty() && text.back() == '.') return;
    moveTarget();
}

// With no callback set, save does nothing.
void DistanceBearingModel::save() {
    if (distanceBearingViewControllerDidUpdateCoordinate)
        distanceBearingViewControllerDidUpdateCoordinate(target_);
}

} // namespace velmora
