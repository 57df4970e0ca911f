#pragma once

#include "Platform/Date.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TrackPoint;

// A copy of one TrackPoint in the track archive. The colour is archived on its own and its bytes
// stored under "color"; pictures are image bytes.
struct TrackPointsObject {
    static constexpr std::string_view kArchiveClassName = "TrackPointsObject";
    using Bytes = std::vector<std::uint8_t>;

    std::optional<std::int64_t> position; // 1-based number within its track
    std::optional<double> longitude;      // degrees
    std::optional<double> latitude;       // degrees
    std::optional<std::string> notes;
    std::optional<Date> date;
    std::optional<bool> isPreviousWaypoint;
    std::optional<bool> isWaypoint;
    std::optional<double> altitude; // metres
    std::optional<std::string> name;
    std::optional<std::string> imageName;
    std::optional<std::string> iconImageName;
    std::optional<std::string> mapImageName;
    std::optional<std::string> uniqueID;
    std::optional<Date> syncDate;
    std::optional<std::int64_t> positionOnMap;
    std::optional<double> horizontalAccuracy; // metres
    std::optional<double> verticalAccuracy;   // metres
    std::optional<std::string> address;
    std::optional<Bytes> image;
    std::optional<Bytes> mapImage;
    std::optional<Bytes> iconImage;
    std::optional<Color> color;

    // Every attribute that the TrackPoint entity declares, copied by attribute name.
    static TrackPointsObject fromTrackPoint(const TrackPoint& point);
    // Sets the field of that key from a stored attribute value; false for a key the record does
    // not carry.
    bool setValueForKey(std::string_view key, const Value& value);

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<TrackPointsObject> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const TrackPointsObject&, const TrackPointsObject&) = default;
};

} // namespace velmora
