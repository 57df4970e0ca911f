#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/archive/Color.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/model/ObjectID.hpp"
#include "VelmoraKit/records/LocationRecord.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TrackPoint;
class Waypoint;

// The coordinate texts of a position in the user's coordinate format and datum. The texts are
// made by the geodesy of the application, which this shared core does not include: whoever asks
// for a sharing text hands them in.
struct CoordinateTextProvider {
    using Text = std::function<std::optional<std::string>(double latitude, double longitude)>;
    Text latitude;
    Text longitude;
    Text zone;
    Text easting;
    Text northing;
};

// A waypoint as the map shows it, linked to the stored Waypoint or TrackPoint it stands for.
struct WaypointObject {
    static constexpr std::string_view kArchiveClassName = "WaypointObject";
    using Bytes = std::vector<std::uint8_t>;

    // The public web map that the sharing text links to ("?q=lat,long" is appended).
    static constexpr std::string_view kWebMapAddress = "https://maps.google.com/";

    std::optional<LocationRecord> location;
    std::optional<std::string> name;
    std::optional<std::string> notes;
    std::optional<std::string> address;
    std::optional<std::string> type;
    std::optional<std::string> favorite;
    std::optional<std::string> imageReference;
    std::optional<std::string> imageName;
    std::optional<Bytes> thumbnail;
    std::optional<Bytes> mapImage;
    std::optional<Bytes> iconImage;
    std::optional<Color> pinColor;
    bool previousWaypoint = false;
    bool isStartPin = false;
    std::optional<double> altitude; // metres
    std::optional<Date> date;
    std::optional<std::string> uniqueID;
    std::shared_ptr<Waypoint> waypoint;
    std::shared_ptr<TrackPoint> trackPoint;
    ObjectID objectID; // of the linked object

    // The uniqueID of the linked Waypoint, else of the linked TrackPoint, else nothing.
    std::optional<std::string> waypointPinUniqueID() const;

    // The text that shares the waypoint: name, position in the user's coordinate format
    // ("coordinateUnits" above 2: zone, easting and northing; otherwise latitude and longitude),
    // altitude in the user's units ("units" 1: metres, otherwise feet), notes and a web-map link.
    std::string smallText(const CoordinateTextProvider& texts) const;
    // The altitude part of it: "%0.1f m" or "%0.1f ft".
    std::string altitudeText() const;
    // The web-map link of the position, percent-encoded for a URL query.
    std::string webMapLink() const;

    // Keys "location", "name", "thumbnail", "previousWaypoint", "isStartPin" (plain booleans),
    // "notes", "imageReference", "objectID" (the object identifier's text), "address",
    // "pinColor", "type", "favorite", "mapImage", "iconImage", "imageName". The links to stored
    // objects are not archived; the object identifier is read back for the current model.
    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<WaypointObject> initWithCoder(KeyedUnarchiver& coder);
};

} // namespace velmora
