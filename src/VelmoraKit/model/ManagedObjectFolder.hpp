#pragma once

#include "Platform/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The shared view of folders (TrackFolder, WaypointGroup, OverlayFolder, DrawingFolder): identity,
// name and date, and which entity the folder holds through which relationship of the child.
class ManagedObjectFolder {
  public:
    virtual ~ManagedObjectFolder() = default;

    virtual std::optional<std::string> uniqueID() const = 0;
    virtual void setUniqueID(std::optional<std::string> value) = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual void setName(std::optional<std::string> value) = 0;
    virtual std::optional<Date> date() const = 0;
    virtual void setDate(std::optional<Date> value) = 0;
    // "Track", "Waypoint", "Overlay" or "DrawingOverlay".
    virtual std::string_view childEntityName() const = 0;
    // The child's to-one relationship back to the folder ("trackFolder", "group", ...).
    virtual std::string_view childRelationshipName() const = 0;
};

} // namespace velmora
