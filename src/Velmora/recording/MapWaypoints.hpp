#pragma once

#include "Platform/Clock.hpp"
#include "Velmora/recording/LocationController.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ManagedObjectContext;
class Waypoint;
class WaypointAlerts;
class WaypointGroup;

// The waypoints shown on the map, in their map order: the user drops them at the position or
// anywhere, a saved track takes the chosen ones along, and a recording that ends without
// "keepWaypoints" takes them all off the map.
class MapWaypoints {
  public:
    struct Dependencies {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<ManagedObjectContext> context;
        std::shared_ptr<LocationController> location; // the current fix
        WaypointAlerts* alerts = nullptr;             // the navigation to forget on removal; none when null
    };

    explicit MapWaypoints(Dependencies dependencies);

    // The waypoints on the map, by map position, then by date.
    std::vector<std::shared_ptr<Waypoint>> waypointsOnMap();
    // A waypoint at the current fix; none without a valid fix.
    std::shared_ptr<Waypoint> addWaypointAtCurrentLocation();
    // A waypoint placed last on the map, named "Waypoint N" (N its number on the map) when no
    // name is given, with the fix's accuracies where they are valid. The store is saved.
    std::shared_ptr<Waypoint> addWaypointAtLocation(const LocationFix& location,
                                                    std::optional<std::string> name,
                                                    std::optional<std::string> imageName,
                                                    std::shared_ptr<WaypointGroup> waypointGroup);
    // Takes every waypoint off the map (forgetting when it was added) and ends the navigation.
    void removeWaypointsFromMap();

  private:
    Dependencies deps_;
};

} // namespace velmora
