#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <optional>
#include <string_view>

namespace velmora {

// A full platform location as the map and waypoint records archive it: the coordinate, altitude,
// accuracies, speed and course as the platform delivered them (negative accuracy, speed or
// course means invalid) and the fix's time stamp.
struct LocationRecord {
    static constexpr std::string_view kArchiveClassName = "VelmoraKit.LocationRecord";

    double latitude = 0.0;            // degrees, -90..90
    double longitude = 0.0;           // degrees, -180..180
    double altitude = 0.0;            // metres
    double horizontalAccuracy = -1.0; // metres
    double verticalAccuracy = -1.0;   // metres
    double speed = -1.0;              // metres per second
    double course = -1.0;             // degrees from true north
    std::optional<Date> timestamp;

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<LocationRecord> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const LocationRecord&, const LocationRecord&) = default;
};

} // namespace velmora
