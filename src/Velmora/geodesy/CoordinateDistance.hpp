#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <optional>
#include <span>
#include <string>

namespace velmora {

// Spherical geometry of the map tools on a sphere of radius 6 378 137 m (the WGS 84 semi-major
// axis); none of it depends on the selected datum. Positions in degrees, distances in metres,
// bearings in degrees clockwise from north. Stateless.
class CoordinateDistance {
  public:
    static constexpr double kEarthRadiusMetres = 6378137.0;
    static constexpr double kDegreesToRadians = 0.017453292519943295;
    static constexpr double kRadiansToDegrees = 57.29577951308232;

    // Great-circle distance: the central angle of the spherical law of cosines, computed as an
    // arctangent so that it keeps its precision for identical points (exactly 0) and antipodes
    // (π·R). Never NaN: positions that are no numbers give 0.
    static double getDoubleDistanceFromLat(double latitude, double longitude, double oldLatitude,
                                           double oldLongitude);
    // The same with the radius written as 6378.137 km × 1000.
    static double getDefaultDoubleDistanceFromLat(double latitude, double longitude, double oldLatitude,
                                                  double oldLongitude);
    static double getDistanceBetween(GeoCoordinate first, GeoCoordinate second);
    // Number objects in: an absent number reads as 0.
    static double getDistanceFromLat(std::optional<double> latitude, std::optional<double> longitude,
                                     std::optional<double> oldLatitude, std::optional<double> oldLongitude);
    static double distanceToLocation(GeoCoordinate location, GeoCoordinate fromLocation);

    // Initial bearing from the first position to the "old" one, degrees in [0, 360).
    static double getAngleFromLat(double latitude, double longitude, double oldLatitude, double oldLongitude);
    // That bearing as "%0.0f mils" when "useMils" is set, otherwise "%0.1f°".
    static std::string getAngleStringFromLat(double latitude, double longitude, double oldLatitude,
                                             double oldLongitude);
    // A bearing (degrees) as that text, mils or degrees as given.
    static std::string angleText(double bearing, bool useMils);

    // The point `distance` metres away on initial bearing `angle`; longitude in [−180, 180).
    static GeoCoordinate destination(GeoCoordinate start, double angle, double distance);
    static double getLatitudeFromLat(double latitude, double longitude, double angle, double distance);
    static double getLongitudeFromLat(double latitude, double longitude, double angle, double distance);

    // Degrees of latitude, and of longitude, per kilometre at a latitude (degrees).
    static double getDegreesPerKilometersForLat(double latitude);
    static double getDegreesPerKilometersForLong(double latitude);

    // "%0.2f km" (with " (%0.2f m)" below 0.1 km), "%0.2f miles" (with " (%0.2f ft)" below
    // 0.1 mile) or "%0.2f nm" (with " (%0.2f ft)" below 0.1 nm) by "units"; absent for an
    // unknown unit system.
    static std::optional<std::string> getDistanceStringforDistance(double distance);
    // The same for a unit system given (absent: no text).
    static std::optional<std::string> distanceText(double distance, std::optional<UserSettings::Units> units);

    // Mean position of points on the sphere (through earth-centred unit vectors); absent for no
    // points.
    static std::optional<GeoCoordinate> averageValueCoordinates(std::span<const GeoCoordinate> positions);

    // Magnetic declination from a compass sample, degrees, east positive: true heading minus
    // magnetic heading, brought into −180..180.
    static double magneticDeclination(double trueHeading, double magneticHeading);
};

} // namespace velmora
