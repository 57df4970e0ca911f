/*
 * Describes waypoints in both directions. WaypointMembers holds the shared display fields and
 * lists them through waypointFields. The upload type JsonWaypoint and the download type
 * WaypointJsonResponse each call that from their own fields. They differ only in what surrounds
 * the shared keys: uploads add a text date after them, while downloads put server ids before and a
 * JsonDate after. The plural types wrap each list under the key waypoints.
 */
#pragma once

#include "VelmoraData/ObjectID.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::data {

// The members a waypoint carries up and down, except its date.
struct WaypointMembers {
    std::optional<double> altitude;
    std::optional<std::string> type;
    std::optional<std::string> imageName, iconImageName, mapImageName;
    std::optional<double> latitude, longitude;
    std::optional<std::string> name, notes;
    std::optional<double> redColor, greenColor, blueColor;
    std::optional<std::string> uniqueID;

    template <class V> void waypointFields(V& v) {
        v("altitude", altitude);
        v("type", type);
        v("imageName", imageName);
        v("iconImageName", iconImageName);
        v("mapImageName", mapImageName);
        v("latitude", latitude);
        v("longitude", longitude);
        v("name", name);
        v("notes", notes);
        v("redColor", redColor);
        v("greenColor", greenColor);
        v("blueColor", blueColor);
        v("uniqueID", uniqueID);
    }
};

// A waypoint as uploaded; `date` is text.
struct JsonWaypoint : WaypointMembers {
    // Visited after the shared keys, so the upload key order matches the response order without
    // the ids.
    std::optional<std::string> date;
    template <class V> void fields(V& v) {
        waypointFields(v);
        v("date", date);
    }
};

struct JsonWaypoints {
    std::vector<JsonWaypoint> waypoints;
    template <class V> void fields(V& v) { v("waypoints", waypoints); }
};

// A waypoint as the server returns it.
struct WaypointJsonResponse : WaypointMembers {
    std::optional<ObjectID> _id, userID;
    std::optional<JsonDate> date;
    template <class V> void fields(V& v) {
        v("_id", _id);
        v("userID", userID);
        waypointFields(v);
        v("date", date);
    }
};

struct WaypointsJsonResponse {
    std::vector<WaypointJsonResponse> waypoints;
    template <class V> void fields(V& v) { v("waypoints", waypoints); }
};

} // namespace velmora::data
