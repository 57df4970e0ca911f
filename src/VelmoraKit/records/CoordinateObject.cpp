/*
 * Turns a waypoint into its archive record, and encodes and decodes that record through one table
 * of field descriptors. Because both directions use the same table, every key that encodeWithCoder
 * writes is read back by initWithCoder under the same name.
 */
#include "VelmoraKit/records/CoordinateObject.hpp"

#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/records/detail/RecordFields.hpp"
#include "VelmoraKit/records/detail/WaypointFields.hpp"

#include <array>

namespace velmora {

namespace {
using T = CoordinateObject;
using namespace detail;
// Each entry pairs an archive key with a member; adding a member to the record takes a new entry
// here and a matching array size.
const std::array<RecordField<T>, 19> kFields{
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
    image("image", &T::image),
    image("mapImage", &T::mapImage),
    image("iconImage", &T::iconImage),
    colour("color", &T::color),
    text("uniqueID", &T::uniqueID),
    date("syncDate", &T::syncDate),
    text("waypointFolderUniqueID", &T::waypointFolderUniqueID),
};
} // namespace

CoordinateObject CoordinateObject::fromWaypoint(const Waypoint& waypoint) {
    CoordinateObject record;
    detail::copyWaypointFields(record, waypoint);
    record.color = waypoint.color();
    // A waypoint without a group leaves waypointFolderUniqueID absent.
    if (auto group = waypoint.group()) record.waypointFolderUniqueID = group->uniqueID();
    return record;
}

void CoordinateObject::encodeWithCoder(KeyedArchiver& coder) const { encodeFields<T>(kFields, *this, coder); }

// Always returns a record; members that decodeFields does not set stay absent, as they were
// default-constructed.
std::optional<CoordinateObject> CoordinateObject::initWithCoder(KeyedUnarchiver& coder) {
    CoordinateObject record;
    decodeFields<T>(kFields, record, coder);
    return record;
}

} // namespace velmora
