/*
 * Declares the keyed-archive record for a waypoint. Every field is optional, so a key absent from
 * an archive stays absent in the record. The group is held as its uniqueID string, not as an
 * object. fromWaypoint fills the record from a stored Waypoint. encodeWithCoder and initWithCoder
 * write and read it under kArchiveClassName, and equality compares every field.
 */
#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class Waypoint;

// An archivable waypoint without pictures or colour, naming its group by uniqueID.
struct SaveWaypointObject {
    static constexpr std::string_view kArchiveClassName = "SaveWaypointObject";

    std::optional<double> longitude; // degrees
    std::optional<std::string> notes;
    std::optional<Date> date;
    std::optional<double> latitude; // degrees
    std::optional<double> altitude; // metres
    std::optional<std::string> name;
    std::optional<std::string> favorite;
    std::optional<std::string> type;
    std::optional<std::int64_t> position;
    std::optional<std::string> iconImageName;
    std::optional<std::string> mapImageName;
    std::optional<std::string> imageName;
    std::optional<std::string> uniqueID;
    std::optional<Date> syncDate;
    std::optional<std::string> folderUniqueID; // uniqueID of the waypoint's group

    static SaveWaypointObject fromWaypoint(const Waypoint& waypoint);

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<SaveWaypointObject> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const SaveWaypointObject&, const SaveWaypointObject&) = default;
};

} // namespace velmora
