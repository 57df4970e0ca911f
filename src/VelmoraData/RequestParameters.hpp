#pragma once

#include "VelmoraData/JsonRecord.hpp"

#include <optional>
#include <string>

namespace velmora::data {

// The body of every request to the account server; every member is optional and absent members
// are left out, so a sign-in body holds only `email` and `password`.
struct RequestParameters {
    std::optional<std::string> email, password, userName, username, account, token, image, deviceToken,
        userVersion, friendID, friendRequestCode, jsonLocations, syncMarker, trackUniqueID, trackObjectID;
    std::optional<bool> isTransmittingLocation, resetLocations, stopRecordingTrack;
    std::optional<std::string> jsonTracks, jsonWaypoints, deleteItems;

    template <class V> void fields(V& v) {
        v("email", email);
        v("password", password);
        v("userName", userName);
        // Renaming writes its key in lower case.
        v("username", username);
        v("account", account);
        v("token", token);
        v("image", image);
        v("deviceToken", deviceToken);
        v("userVersion", userVersion);
        v("friendID", friendID);
        v("friendRequestCode", friendRequestCode);
        v("jsonLocations", jsonLocations);
        v("syncMarker", syncMarker);
        v("trackUniqueID", trackUniqueID);
        v("trackObjectID", trackObjectID);
        v("isTransmittingLocation", isTransmittingLocation);
        v("resetLocations", resetLocations);
        v("stopRecordingTrack", stopRecordingTrack);
        v("jsonTracks", jsonTracks);
        v("jsonWaypoints", jsonWaypoints);
        v("deleteItems", deleteItems);
    }
};

} // namespace velmora::data
