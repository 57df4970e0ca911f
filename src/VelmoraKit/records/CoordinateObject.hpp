#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Waypoint;

// A waypoint in the track archive. Unlike the track point record, the colour is a colour object
// (archives that hold it as the bytes of its own archive are read too). Every key is optional.
struct CoordinateObject {
    static constexpr std::string_view kArchiveClassName = "CoordinateObject";
    using Bytes = std::vector<std::uint8_t>;

    std::optional<double> longitude; // degrees
    std::optional<std::string> notes;
    std::optional<Date> date;
    std::optional<double> latitude; // degrees
    std::optional<double> altitude; // metres
    std::optional<std::string> name;
    std::optional<std::string> favorite;
    std::optional<std::string> type;
    std::optional<std::int64_t> position; // order within its group
    std::optional<std::string> iconImageName;
    std::optional<std::string> mapImageName;
    std::optional<std::string> imageName;
    std::optional<Bytes> image;
    std::optional<Bytes> mapImage;
    std::optional<Bytes> iconImage;
    std::optional<Color> color;
    std::optional<std::string> uniqueID;
    std::optional<Date> syncDate;
    std::optional<std::string> waypointFolderUniqueID; // uniqueID of the waypoint's group

    // The waypoint's fields and the uniqueID of its group (pictures are left to the caller).
    static CoordinateObject fromWaypoint(const Waypoint& waypoint);

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<CoordinateObject> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const CoordinateObject&, const CoordinateObject&) = default;
};

} // namespace velmora
