#pragma once

#include "Platform/Date.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace velmora {

// Whether the values of one position are values a position can have: the one check every reader
// (GPX, KML, CSV, NMEA, track archives) and the fix intake apply where a point enters, so that no
// map, distance, statistic or written file meets a point off the globe or beyond the calendar.
//
// Absent values pass: files of every format hold points without a time or an altitude; only a
// value that is there and cannot be right refuses the point.
namespace PointCheck {

// The dates that have a calendar date with a four-digit year (0001-01-01 to 9999-12-31 UTC), as
// every date text of the system writes them; seconds since 1970.
inline constexpr double kFirstCalendarSecond = -62135596800.0;
inline constexpr double kLastCalendarSecond = 253402300800.0;
// Altitudes beyond 100 km (up or down) are no place a track can be: the deepest trench is 11 km
// down, balloons reach 50 km up. Logs write such numbers only as fill values or corruption.
inline constexpr double kAltitudeLimitMetres = 100000.0;

// Latitude in degrees, -90..90, finite.
inline bool latitudeOk(double degrees) { return std::isfinite(degrees) && std::fabs(degrees) <= 90.0; }
// Longitude in degrees, -180..180, finite.
inline bool longitudeOk(double degrees) { return std::isfinite(degrees) && std::fabs(degrees) <= 180.0; }
// Altitude in metres, within kAltitudeLimitMetres of the sea.
inline bool altitudeOk(double metres) {
    return std::isfinite(metres) && std::fabs(metres) <= kAltitudeLimitMetres;
}
// A date with a calendar date of a four-digit year.
inline bool dateOk(const Date& date) {
    const double seconds = date.timeIntervalSince1970();
    return seconds >= kFirstCalendarSecond && seconds < kLastCalendarSecond;
}

// True when every value present can be right.
inline bool plausible(std::optional<double> latitude, std::optional<double> longitude,
                      std::optional<double> altitude = std::nullopt,
                      const std::optional<Date>& date = std::nullopt) {
    return (!latitude || latitudeOk(*latitude)) && (!longitude || longitudeOk(*longitude)) &&
           (!altitude || altitudeOk(*altitude)) && (!date || dateOk(*date));
}

// Why the values cannot be right ("latitude 95 is outside -90..90 degrees"); absent when they can.
std::optional<std::string> problem(std::optional<double> latitude, std::optional<double> longitude,
                                   std::optional<double> altitude = std::nullopt,
                                   const std::optional<Date>& date = std::nullopt);

} // namespace PointCheck

} // namespace velmora
