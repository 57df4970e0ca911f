/*
 * Distances, bearings, destination points, map scale factors, display texts and averages of
 * positions on one fixed sphere. Every distance entry point goes through greatCircle. The two
 * one-coordinate destination getters go through destination. getAngleStringFromLat and
 * getDistanceStringforDistance only read the "useMils" and "units" settings and pass them to
 * angleText and distanceText, which take the setting as a parameter and so can be called without
 * the settings. No state is kept between calls.
 */
#include "Velmora/geodesy/CoordinateDistance.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/UnitFactors.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <cmath>
#include <numbers>

namespace velmora {

namespace {

// Short aliases of the class constants. Every distance and destination here uses this one radius,
// except getDefaultDoubleDistanceFromLat, which passes its own.
constexpr double kRadius = CoordinateDistance::kEarthRadiusMetres;
constexpr double kToRadians = CoordinateDistance::kDegreesToRadians;
constexpr double kToDegrees = CoordinateDistance::kRadiansToDegrees;

// The central angle of the spherical law of cosines, acos(sin φ1 sin φ2 + cos φ1 cos φ2 cos Δλ),
// written as the arctangent of its sine over its cosine. In exact arithmetic the two are one
// angle; in doubles acos loses half the digits near 0 and near π (identical points came out
// 0.095 m apart, and one antipodal pair in 27 rounded beyond -1 and gave no number at all),
// while the arctangent keeps full precision everywhere: identical points give exactly 0 and
// antipodes π·R.
double greatCircle(double lat1, double lon1, double lat2, double lon2, double radius) {
    const double phi1 = lat1 * kToRadians, phi2 = lat2 * kToRadians;
    const double deltaLambda = (lon2 - lon1) * kToRadians;
    const double sin1 = std::sin(phi1), cos1 = std::cos(phi1);
    const double sin2 = std::sin(phi2), cos2 = std::cos(phi2);
    const double cosDelta = std::cos(deltaLambda);
    // east and north are the components of the second point as seen from the first. Their hypot is
    // the sine of the central angle, and the dot product in the atan2 is its cosine. Example: (0,
    // 0) to (0, 90) gives east 1, north 0 and cosine 0, so the angle is π/2 and the distance is
    // about 10 018 754 m.
    const double east = cos2 * std::sin(deltaLambda);
    const double north = cos1 * sin2 - sin1 * cos2 * cosDelta;
    const double distance =
        radius * std::atan2(std::hypot(east, north), sin1 * sin2 + cos1 * cos2 * cosDelta);
    // Positions that are no numbers have no distance either; callers count them as none.
    return std::isnan(distance) ? 0.0 : distance;
}

} // namespace

double CoordinateDistance::getDoubleDistanceFromLat(double latitude, double longitude, double oldLatitude,
                                                    double oldLongitude) {
    return greatCircle(latitude, longitude, oldLatitude, oldLongitude, kRadius);
}

double CoordinateDistance::getDefaultDoubleDistanceFromLat(double latitude, double longitude,
                                                           double oldLatitude, double oldLongitude) {
    return greatCircle(latitude, longitude, oldLatitude, oldLongitude, 6378.137 * 1000.0);
}

double CoordinateDistance::getDistanceBetween(GeoCoordinate first, GeoCoordinate second) {
    return greatCircle(first.latitude, first.longitude, second.latitude, second.longitude, kRadius);
}

double CoordinateDistance::getDistanceFromLat(std::optional<double> latitude, std::optional<double> longitude,
                                              std::optional<double> oldLatitude,
                                              std::optional<double> oldLongitude) {
    return greatCircle(latitude.value_or(0.0), longitude.value_or(0.0), oldLatitude.value_or(0.0),
                       oldLongitude.value_or(0.0), kRadius);
}

double CoordinateDistance::distanceToLocation(GeoCoordinate location, GeoCoordinate fromLocation) {
    return getDistanceBetween(location, fromLocation);
}

// Initial bearing from the first position towards the second, from atan2 of the east and north
// components. Example: (0, 0) to (0, 90) gives y 1 and x 0, so 90°. A target due west gives −90°,
// which the step below turns into 270°.
double CoordinateDistance::getAngleFromLat(double latitude, double longitude, double oldLatitude,
                                           double oldLongitude) {
    const double phi1 = latitude * kToRadians, phi2 = oldLatitude * kToRadians;
    const double deltaLambda = (oldLongitude - longitude) * kToRadians;
    const double y = std::sin(deltaLambda) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(deltaLambda);
    double bearing = std::atan2(y, x) * kToDegrees;
    if (bearing < 0) bearing += 360.0;
    // A tiny negative angle plus 360 rounds to 360 itself; that is north. Due north can also
    // come out as -0 (atan2 of -0), which would be written "-0.0°".
    if (bearing >= 360.0 || bearing == 0.0) bearing = 0.0;
    return bearing;
}

std::string CoordinateDistance::getAngleStringFromLat(double latitude, double longitude, double oldLatitude,
                                                      double oldLongitude) {
    return angleText(getAngleFromLat(latitude, longitude, oldLatitude, oldLongitude),
                     UserDefaults::checkDefaults(SettingsKey::useMils));
}

// The mils text scales the bearing by the ratio of mils to degrees in a full circle from
// UnitFactors, then rounds to whole mils. The degree text keeps one decimal.
std::string CoordinateDistance::angleText(double bearing, bool useMils) {
    if (useMils) {
        return localizedStringWithFormat("%0.0f mils", bearing * UnitFactors::kMilsPerCircle /
                                                           UnitFactors::kDegreesPerCircle);
    }
    return localizedStringWithFormat("%0.1f°", bearing);
}

// Spherical destination point: delta is the angular distance (arc length over radius), theta is
// the bearing, and phi2 and lambda2 are the new latitude and longitude in radians.
GeoCoordinate CoordinateDistance::destination(GeoCoordinate start, double angle, double distance) {
    const double delta = distance / kRadius;
    const double theta = angle * kToRadians;
    const double phi1 = start.latitude * kToRadians;
    const double lambda1 = start.longitude * kToRadians;
    const double phi2 =
        std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    const double twoPi = 2.0 * std::numbers::pi;
    // Shifting by 3π before the fmod keeps the argument positive for any lambda2 above −3π.
    // Subtracting π afterwards lands in [−π, π). Example: 190° becomes 190 + 540 = 730, which mod
    // 360 is 10, and 10 − 180 gives −170°.
    double normalised = std::fmod(lambda2 + 3.0 * std::numbers::pi, twoPi);
    if (normalised < 0) normalised += twoPi;
    return {phi2 * kToDegrees, (normalised - std::numbers::pi) * kToDegrees};
}

double CoordinateDistance::getLatitudeFromLat(double latitude, double longitude, double angle,
                                              double distance) {
    return destination({latitude, longitude}, angle, distance).latitude;
}

double CoordinateDistance::getLongitudeFromLat(double latitude, double longitude, double angle,
                                               double distance) {
    return destination({latitude, longitude}, angle, distance).longitude;
}

// Reciprocal of the metres in one degree of latitude, from a cosine series in the latitude. At the
// equator the denominator is 111132.92 − 559.82 + 1.175 = 110574.275 m, giving about 0.009044° per
// km.
double CoordinateDistance::getDegreesPerKilometersForLat(double latitude) {
    const double phi = latitude * kToRadians;
    return 1000.0 / (111132.92 - 559.82 * std::cos(2.0 * phi) + 1.175 * std::cos(4.0 * phi));
}

double CoordinateDistance::getDegreesPerKilometersForLong(double latitude) {
    const double phi = latitude * kToRadians;
    // At the equator the metres per degree of longitude are 111412.84 − 93.5 = 111319.34, giving
    // about 0.008983° per km. Towards the poles cos φ nears 0, so the result grows very large.
    return 1000.0 / (111412.84 * std::cos(phi) - 93.5 * std::cos(3.0 * phi));
}

std::optional<std::string> CoordinateDistance::getDistanceStringforDistance(double distance) {
    return distanceText(distance, UserSettings::units());
}

std::optional<std::string> CoordinateDistance::distanceText(double distance,
                                                            std::optional<UserSettings::Units> units) {
    namespace F = UnitFactors;
    // With no unit system there is no text. Each enumerator returns inside the switch, so the
    // final return is reached only for a value outside them.
    if (!units) return std::nullopt;
    switch (*units) {
    case UserSettings::Units::metric: {
        const double kilometres = distance / 1000.0;
        auto text = localizedStringWithFormat("%0.2f km", kilometres);
        // The extra text appears below 100 m. Example: 50 m gives "0.05 km (50.00 m)".
        if (kilometres < 0.1) text += localizedStringWithFormat(" (%0.2f m)", distance);
        return text;
    }
    case UserSettings::Units::imperial: {
        const double miles = distance / 1000.0 * F::kKilometresToStatuteMiles;
        auto text = localizedStringWithFormat("%0.2f miles", miles);
        if (miles < 0.1) text += localizedStringWithFormat(" (%0.2f ft)", miles * F::kStatuteMilesToFeet);
        return text;
    }
    case UserSettings::Units::nautical: {
        const double nautical = distance * F::kMetresToNauticalMiles;
        auto text = localizedStringWithFormat("%0.2f nm", nautical);
        if (nautical < 0.1) {
            // Feet through statute miles, with the factors of the imperial text.
            const double feet = distance / 1000.0 * F::kKilometresToStatuteMiles * F::kStatuteMilesToFeet;
            text += localizedStringWithFormat(" (%0.2f ft)", feet);
        }
        return text;
    }
    }
    return std::nullopt;
}

// Each point becomes an earth-centred unit vector; the vectors are averaged and turned back into a
// latitude (from z over the horizontal length) and a longitude (from y over x). Example: (0, 0)
// and (0, 90) average to x 0.5, y 0.5, z 0, which is latitude 0 and longitude 45.
std::optional<GeoCoordinate>
CoordinateDistance::averageValueCoordinates(std::span<const GeoCoordinate> positions) {
    if (positions.empty()) return std::nullopt;
    double x = 0, y = 0, z = 0;
    for (const auto& p : positions) {
        const double phi = p.latitude * kToRadians, lambda = p.longitude * kToRadians;
        x += std::cos(phi) * std::cos(lambda);
        y += std::cos(phi) * std::sin(lambda);
        z += std::sin(phi);
    }
    const double count = static_cast<double>(positions.size());
    x /= count;
    y /= count;
    z /= count;
    return GeoCoordinate{std::atan2(z, std::sqrt(x * x + y * y)) * kToDegrees, std::atan2(y, x) * kToDegrees};
}

// A difference beyond ±180 is wrapped by 360. Example: true heading 350 and magnetic heading 10
// give a difference of 340, so the result is −((360 − 350) + 10) = −20, which means 20° west.
double CoordinateDistance::magneticDeclination(double trueHeading, double magneticHeading) {
    const double difference = trueHeading - magneticHeading;
    if (difference > 180.0) return -((360.0 - trueHeading) + magneticHeading);
    if (difference < -180.0) return (360.0 - magneticHeading) + trueHeading;
    return difference;
}

} // namespace velmora
