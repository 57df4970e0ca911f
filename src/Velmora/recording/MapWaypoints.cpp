/*
 * Keeps the map's waypoints in the managed object context: it lists those flagged onMap in map
 * order, inserts new ones at the next map position, and clears the flag from all of them. Every
 * change is saved at once through saveContext. Removal also tells the waypoint alerts to drop
 * their targets, so navigation never points at a waypoint that left the map.
 */
#include "Velmora/recording/MapWaypoints.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/recording/WaypointAlerts.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"

namespace velmora {

namespace {

// Looks the text up through Localization before it is used as a format.
std::string L(const char* text) { return Localization::localized(text); }

// A failed save is only logged with the store's description; the change stays in the context and
// the caller carries on.
void saveContext(ManagedObjectContext& context, const char* failureFormat) {
    auto status = context.save();
    if (!status) Log::error("{}", stringWithFormat(failureFormat, status.error().describe()));
}

} // namespace

MapWaypoints::MapWaypoints(Dependencies dependencies) : deps_(std::move(dependencies)) {}

std::vector<std::shared_ptr<Waypoint>> MapWaypoints::waypointsOnMap() {
    return deps_.context->fetch<Waypoint>(
        Predicate::equal("onMap", Value(true)),
        {SortDescriptor{"positionOnMap", true}, SortDescriptor{"date", true}});
}

std::shared_ptr<Waypoint> MapWaypoints::addWaypointAtCurrentLocation() {
    const LocationFix& fix = deps_.location->currentLocation();
    // A fix without a positive horizontal accuracy counts as no position, so no waypoint is made.
    if (fix.horizontalAccuracy <= 0) return nullptr;
    return addWaypointAtLocation(fix, std::nullopt, std::nullopt, nullptr);
}

std::shared_ptr<Waypoint> MapWaypoints::addWaypointAtLocation(const LocationFix& location,
                                                              std::optional<std::string> name,
                                                              std::optional<std::string> imageName,
                                                              std::shared_ptr<WaypointGroup> waypointGroup) {
    // The map is fetched before the insert, so the count leaves out the new waypoint: with 2
    // already on the map it becomes "Waypoint 3" at positionOnMap 2, last in the order.
    auto onMap = waypointsOnMap();
    const Date now = deps_.clock->now();
    auto waypoint = deps_.context->insertNewObject<Waypoint>();
    waypoint->setUniqueID(makeUniqueID());
    waypoint->setDate(now);
    waypoint->setAddToMapDate(now);
    waypoint->setName(name && !name->empty()
                          ? *name
                          : stringWithFormat(L("Waypoint %d"), static_cast<long long>(onMap.size() + 1)));
    waypoint->setImageName(imageName);
    waypoint->setLatitude(location.coordinate.latitude);
    waypoint->setLongitude(location.coordinate.longitude);
    waypoint->setAltitude(location.altitude);
    // Only positive accuracies are stored, so the waypoint keeps its own value when the fix
    // reports an invalid one.
    if (location.horizontalAccuracy > 0) waypoint->setHorizontalAccuracy(location.horizontalAccuracy);
    if (location.verticalAccuracy > 0) waypoint->setVerticalAccuracy(location.verticalAccuracy);
    waypoint->setOnMap(true);
    waypoint->setPositionOnMap(static_cast<std::int64_t>(onMap.size()));
    if (waypointGroup) waypoint->setGroup(waypointGroup);
    saveContext(*deps_.context, "add waypoint error %@");
    return waypoint;
}

void MapWaypoints::removeWaypointsFromMap() {
    // Undo registration is turned off for the whole bulk change while this guard lives.
    ManagedObjectContext::UndoRegistrationDisabled bulk(*deps_.context);
    bool changed = false;
    for (auto& waypoint : waypointsOnMap()) {
        waypoint->setOnMap(false);
        waypoint->setAddToMapDate(std::nullopt);
        changed = true;
    }
    // The targets are dropped even when the map was already empty.
    if (deps_.alerts) deps_.alerts->removeAllTargets();
    if (changed) saveContext(*deps_.context, "remove waypoints error %@");
}

} // namespace velmora
