#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/archive/Color.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The shared view of list items (Track, Waypoint, Overlay, DrawingOverlay), so that list screens,
// folder handling and synchronisation treat them alike. Latitude, longitude and position are
// answered only by the entities that have them; the others answer nothing.
class ManagedObjectListItem {
  public:
    virtual ~ManagedObjectListItem() = default;

    virtual std::optional<std::string> uniqueID() const = 0;
    virtual void setUniqueID(std::optional<std::string> value) = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual void setName(std::optional<std::string> value) = 0;
    virtual std::optional<Date> date() const = 0;
    virtual void setDate(std::optional<Date> value) = 0;
    virtual std::optional<bool> onMap() const = 0;
    virtual void setOnMap(std::optional<bool> value) = 0;
    virtual std::optional<std::string> notes() const = 0;
    virtual void setNotes(std::optional<std::string> value) = 0;
    virtual std::optional<double> latitude() const { return std::nullopt; }
    virtual std::optional<double> longitude() const { return std::nullopt; }
    virtual std::optional<std::int64_t> position() const { return std::nullopt; }
    virtual std::optional<Color> color() const { return std::nullopt; }
};

} // namespace velmora
