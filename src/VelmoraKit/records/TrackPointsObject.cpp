/*
 * Turns a stored TrackPoint into the flat record used for named points in the track archive, and
 * encodes and decodes that record. One table of 22 keyed fields serves three jobs: copying
 * attributes by name, encoding in table order and decoding.
 */
#include "VelmoraKit/records/TrackPointsObject.hpp"

#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/records/detail/RecordFields.hpp"

#include <array>

namespace velmora {

namespace {
using T = TrackPointsObject;
using namespace detail;
// Encoding order.
const std::array<RecordField<T>, 22> kFields{
    integer("position", &T::position),
    number("longitude", &T::longitude),
    number("latitude", &T::latitude),
    text("notes", &T::notes),
    date("date", &T::date),
    flag("isPreviousWaypoint", &T::isPreviousWaypoint),
    flag("isWaypoint", &T::isWaypoint),
    number("altitude", &T::altitude),
    text("name", &T::name),
    text("imageName", &T::imageName),
    text("iconImageName", &T::iconImageName),
    text("mapImageName", &T::mapImageName),
    text("uniqueID", &T::uniqueID),
    date("syncDate", &T::syncDate),
    integer("positionOnMap", &T::positionOnMap),
    number("horizontalAccuracy", &T::horizontalAccuracy),
    number("verticalAccuracy", &T::verticalAccuracy),
    text("address", &T::address),
    image("image", &T::image),
    image("mapImage", &T::mapImage),
    image("iconImage", &T::iconImage),
    colourData("color", &T::color),
};
} // namespace

// Each TrackPoint attribute whose name matches a table key is set, and the rest are refused and
// ignored. An attribute added to the entity stays out of the archive until the table gains its
// key.
TrackPointsObject TrackPointsObject::fromTrackPoint(const TrackPoint& point) {
    TrackPointsObject record;
    for (const auto& attribute : point.entityDescription().attributes())
        record.setValueForKey(attribute.name, point.valueForKey(attribute.name));
    return record;
}

bool TrackPointsObject::setValueForKey(std::string_view key, const Value& value) {
    // Returns false for any key that is not in kFields.
    return detail::setValueForKey<T>(kFields, *this, key, value);
}

void TrackPointsObject::encodeWithCoder(KeyedArchiver& coder) const {
    encodeFields<T>(kFields, *this, coder);
}

std::optional<TrackPointsObject> TrackPointsObject::initWithCoder(KeyedUnarchiver& coder) {
    // Always returns a record; which fields the archive fills is up to decodeFields.
    TrackPointsObject record;
    decodeFields<T>(kFields, record, coder);
    return record;
}

} // namespace velmora
