/*
 * Archives a route with its scalar fields and up to three lists. The lists live in optionals that
 * the accessors create empty on first use, and encoding writes a list only when one is held, so a
 * route whose lists were never touched archives without those keys. Decoding always leaves all
 * three lists held: coordinates and distances come from the archive, and the track point list
 * starts empty.
 */
#include "VelmoraKit/records/RouteObject.hpp"

namespace velmora {

// Calling any list accessor makes that list held even if nothing is added, and encodeWithCoder
// then writes it as an empty list.
std::vector<LocationRecord>& RouteObject::coordinateArray() {
    if (!coordinateArray_) coordinateArray_.emplace();
    return *coordinateArray_;
}

std::vector<double>& RouteObject::distanceArray() {
    if (!distanceArray_) distanceArray_.emplace();
    return *distanceArray_;
}

std::vector<TrackPointsObject>& RouteObject::trackpointArray() {
    if (!trackpointArray_) trackpointArray_.emplace();
    return *trackpointArray_;
}

void RouteObject::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeString("name", name);
    coder.encodeString("type", type);
    coder.encodeNumber("distance", distance);
    if (coordinateArray_) coder.encodeArrayOfObjects("coordinateArray", *coordinateArray_);
    coder.encodeString("address", address);
    coder.encodeDate("date", date);
    if (distanceArray_) {
        // Each distance in metres becomes one real archive value, kept in list order.
        ArchiveValue::List distances;
        distances.reserve(distanceArray_->size());
        for (double metres : *distanceArray_)
            distances.push_back(ArchiveValue::real(metres));
        coder.encodeObject("distanceArray", ArchiveValue::array(std::move(distances), true));
    }
    coder.encodeNumber("targetSpeed", targetSpeed);
    coder.encodeNumber("targetTime", targetTime);
    coder.encodeIntegerNumber("targetSpeedType", targetSpeedType);
    coder.encodeDate("syncDate", syncDate);
    coder.encodeNumber("time", time);
    coder.encodeIntegerNumber("trackPoints", trackPoints);
    coder.encodeIntegerNumber("wayPoints", wayPoints);
    coder.encodeData("mapImage", mapImage);
    coder.encodeBoolNumber("useTimeElapsed", useTimeElapsed);
    coder.encodeBoolNumber("createdFromTrack", createdFromTrack);
}

std::optional<RouteObject> RouteObject::initWithCoder(KeyedUnarchiver& coder) {
    RouteObject route;
    route.name = coder.decodeString("name");
    route.type = coder.decodeString("type");
    route.distance = coder.decodeNumber("distance");
    // An absent or undecodable coordinate list becomes an empty held list, not an absent one.
    route.coordinateArray_ = coder.decodeArrayOfObjectsOfClass<LocationRecord>("coordinateArray")
                                 .value_or(std::vector<LocationRecord>{});
    route.address = coder.decodeString("address");
    route.date = coder.decodeDate("date");
    // Emplaced before reading so distanceArray is held even when the key is missing. Members that
    // carry no number are skipped, so this list can end up shorter than coordinateArray.
    route.distanceArray_.emplace();
    if (auto list =
            coder.decodeObjectOfClasses("distanceArray", {ArchiveClass::kNSArray, ArchiveClass::kNSNumber}))
        if (const auto* members = list->members())
            for (const auto& member : *members)
                if (auto metres = member.number()) route.distanceArray_->push_back(*metres);
    route.targetSpeed = coder.decodeNumber("targetSpeed");
    route.targetTime = coder.decodeNumber("targetTime");
    route.targetSpeedType = coder.decodeIntegerNumber("targetSpeedType");
    route.syncDate = coder.decodeDate("syncDate");
    route.time = coder.decodeNumber("time");
    route.trackPoints = coder.decodeIntegerNumber("trackPoints");
    route.wayPoints = coder.decodeIntegerNumber("wayPoints");
    route.mapImage = coder.decodeData("mapImage");
    route.useTimeElapsed = coder.decodeBoolNumber("useTimeElapsed");
    route.createdFromTrack = coder.decodeBoolNumber("createdFromTrack");
    // The track point list is neither written nor read by the archive, so a decoded route holds it
    // empty. addedToiCloud and iCloudState are not decoded and stay absent.
    route.trackpointArray_.emplace();
    return route;
}

} // namespace velmora
