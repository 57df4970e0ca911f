#pragma once

#include "VelmoraData/ObjectID.hpp"
#include "VelmoraData/PointMeasures.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::data {

// One own position as the client uploads it; `date` is text ("yyyy-MM-dd'T'HH:mm:ssZ").
struct JsonLocation : PointMeasures {
    std::optional<std::string> date;
    std::optional<std::int64_t> index;
    std::optional<std::string> trackUniqueID;

    template <class V> void fields(V& v) {
        measureFields(v);
        v("date", date);
        v("index", index);
        v("trackUniqueID", trackUniqueID);
    }
};

// The `jsonLocations` document of an upload: the buffered positions and the live track's id.
struct JsonLocations {
    std::vector<JsonLocation> locations;
    std::optional<std::string> currentTrackId;

    template <class V> void fields(V& v) {
        v("locations", locations);
        v("currentTrackId", currentTrackId);
    }
};

// One position of a friend as the server returns it.
struct LocationJsonResponse : PointMeasures {
    std::optional<ObjectID> _id, userID;
    std::optional<JsonDate> date;
    std::optional<std::int64_t> index;
    std::optional<std::string> trackUniqueID;

    template <class V> void fields(V& v) {
        v("_id", _id);
        v("userID", userID);
        measureFields(v);
        v("date", date);
        v("index", index);
        v("trackUniqueID", trackUniqueID);
    }
};

// A page of a friend's positions. `moreComing` and `syncMarker` say whether a further page
// follows and where it starts; clients that do not know them read the positions alone.
struct LocationsJsonResponse {
    std::vector<LocationJsonResponse> locations;
    std::optional<std::string> currentTrackId;
    std::optional<bool> moreComing;
    std::optional<std::string> syncMarker;

    template <class V> void fields(V& v) {
        v("locations", locations);
        v("currentTrackId", currentTrackId);
        v("moreComing", moreComing);
        v("syncMarker", syncMarker);
    }
};

} // namespace velmora::data
