/*
 * Builds a message for the first position value that fails its check, testing latitude, longitude,
 * altitude and date in that order.
 */
#include "VelmoraKit/records/PointCheck.hpp"

#include <fmt/format.h>

namespace velmora {

std::optional<std::string> PointCheck::problem(std::optional<double> latitude,
                                               std::optional<double> longitude,
                                               std::optional<double> altitude,
                                               const std::optional<Date>& date) {
    // Only the first failure is reported: latitude 95 with altitude 200000 gives only the latitude
    // message. A NaN latitude fails isfinite and is reported the same way.
    if (latitude && !latitudeOk(*latitude))
        return fmt::format("latitude {} is outside -90..90 degrees", *latitude);
    if (longitude && !longitudeOk(*longitude))
        return fmt::format("longitude {} is outside -180..180 degrees", *longitude);
    // With the 100000 m limit, altitude 150000 reads "altitude 150000 m is beyond 100 km of the
    // sea".
    if (altitude && !altitudeOk(*altitude))
        return fmt::format("altitude {} m is beyond {} km of the sea", *altitude,
                           kAltitudeLimitMetres / 1000);
    if (date && !dateOk(*date))
        return fmt::format("date {} s after 1970 has no calendar date", date->timeIntervalSince1970());
    return std::nullopt;
}

} // namespace velmora
