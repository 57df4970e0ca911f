/*
 * Copies a Waypoint into a record of fifteen keyed fields and moves that record through the
 * archive. The shared waypoint field copier fills the record, and the folder link is taken from
 * the waypoint's group. One table of keys bound to members drives both encoding and decoding, so
 * the two paths use the same keys and value kinds.
 */
#include "VelmoraKit/records/SaveWaypointObject.hpp"

#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/records/detail/RecordFields.hpp"
#include "VelmoraKit/records/detail/WaypointFields.hpp"

#include <array>

namespace velmora {

namespace {
using T = SaveWaypointObject;
using namespace detail;
const std::array<RecordField<T>, 15> kFields{
    number("longitude", &T::longitude),
    text("notes", &T::notes),
    date("date", &T::date),
    number("latitude", &T::latitude),
    number("altitude", &T::altitude),
    text("name", &T::name),
    text("favorite", &T::favorite),
    text("type", &T::type),
    integer("position", &T::position),
    text("iconImageName", &T::iconImageName),
    text("mapImageName", &T::mapImageName),
    text("imageName", &T::imageName),
    text("uniqueID", &T::uniqueID),
    date("syncDate", &T::syncDate),
    text("folderUniqueID", &T::folderUniqueID),
};
} // namespace

SaveWaypointObject SaveWaypointObject::fromWaypoint(const Waypoint& waypoint) {
    SaveWaypointObject record;
    detail::copyWaypointFields(record, waypoint);
    // Runs after the shared copier, so a waypoint in a group ends with the group's uniqueID in
    // folderUniqueID. Without a group, whatever the copier left there is kept.
    if (auto group = waypoint.group()) record.folderUniqueID = group->uniqueID();
    return record;
}

void SaveWaypointObject::encodeWithCoder(KeyedArchiver& coder) const {
    encodeFields<T>(kFields, *this, coder);
}

// Always yields a record; no decoding outcome turns into nullopt here.
std::optional<SaveWaypointObject> SaveWaypointObject::initWithCoder(KeyedUnarchiver& coder) {
    SaveWaypointObject record;
    decodeFields<T>(kFields, record, coder);
    return record;
}

} // namespace velmora
