/*
 * Copies fourteen attributes from a stored Waypoint onto any record type that has members of the
 * same names. Each member is overwritten with the accessor's result, so nothing from an earlier
 * copy survives in those members.
 */
#pragma once

#include "VelmoraKit/model/Waypoint.hpp"

namespace velmora::detail {

// The waypoint attributes that both archivable waypoint records carry under the same names.
template <class Record> void copyWaypointFields(Record& record, const Waypoint& waypoint) {
    record.longitude = waypoint.longitude();
    record.notes = waypoint.notes();
    record.date = waypoint.date();
    record.latitude = waypoint.latitude();
    record.altitude = waypoint.altitude();
    record.name = waypoint.name();
    record.favorite = waypoint.favorite();
    record.type = waypoint.type();
    record.position = waypoint.position();
    record.iconImageName = waypoint.iconImageName();
    record.mapImageName = waypoint.mapImageName();
    record.imageName = waypoint.imageName();
    record.uniqueID = waypoint.uniqueID();
    record.syncDate = waypoint.syncDate();
}

} // namespace velmora::detail
