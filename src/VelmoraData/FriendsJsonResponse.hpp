/*
 * Records for the friends service's JSON: friend lists, friend requests and bare friendship
 * entries. Each lists its keys once in fields(v), which the JsonRecord to_json and from_json walk
 * to encode and decode. Every scalar member is optional, so a key missing from the JSON leaves it
 * absent, and an absent member is left out when encoding. The lists are plain vectors: a missing
 * key leaves a fresh record's list empty, and encoding always writes the list, empty or not.
 */
#pragma once

#include "VelmoraData/ObjectID.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::data {

// The friend's own state, nested under "friendData" of a friend entry.
struct FriendUserData {
    std::optional<std::string> userName, email;
    std::optional<bool> isTransmittingLocation, isTracking;
    std::optional<std::string> version, currentTrackId;
    std::optional<JsonDate> stopRecordingDate;
    std::optional<std::int64_t> locationCount;

    // Each key string must match the JSON exactly; a key present with a value of the wrong kind
    // throws while decoding.
    template <class V> void fields(V& v) {
        v("userName", userName);
        v("email", email);
        v("isTransmittingLocation", isTransmittingLocation);
        v("isTracking", isTracking);
        v("version", version);
        v("currentTrackId", currentTrackId);
        v("stopRecordingDate", stopRecordingDate);
        v("locationCount", locationCount);
    }
};

// One friend entry; "_id" keeps the JSON's own spelling as the member name.
struct FriendJsonResponse {
    std::optional<ObjectID> friendID;
    std::optional<JsonDate> date;
    std::optional<ObjectID> userID, _id;
    std::optional<FriendUserData> friendData;

    template <class V> void fields(V& v) {
        v("friendID", friendID);
        v("date", date);
        v("userID", userID);
        v("_id", _id);
        v("friendData", friendData);
    }
};

struct FriendsJsonResponse {
    std::vector<FriendJsonResponse> friends;
    template <class V> void fields(V& v) { v("friends", friends); }
};

// Compared with FriendUserData, it adds imageString and has no tracking or location fields.
struct FriendRequestUserData {
    std::optional<std::string> imageString, version, userName, email;
    template <class V> void fields(V& v) {
        v("imageString", imageString);
        v("version", version);
        v("userName", userName);
        v("email", email);
    }
};

// Unlike FriendJsonResponse, a request also carries friendEmail, friendName and blocked at its top
// level.
struct FriendRequestJsonResponse {
    std::optional<ObjectID> friendID;
    std::optional<std::string> friendEmail;
    std::optional<JsonDate> date;
    std::optional<std::string> friendName;
    std::optional<ObjectID> userID, _id;
    std::optional<bool> blocked;
    std::optional<FriendRequestUserData> friendData;

    template <class V> void fields(V& v) {
        v("friendID", friendID);
        v("friendEmail", friendEmail);
        v("date", date);
        v("friendName", friendName);
        v("userID", userID);
        v("_id", _id);
        v("blocked", blocked);
        v("friendData", friendData);
    }
};

struct FriendRequestsJsonResponse {
    std::vector<FriendRequestJsonResponse> friendRequests;
    template <class V> void fields(V& v) { v("friendRequests", friendRequests); }
};

// Only ids and a date, without friendData; JsonFriendsResponse lists these under "friends".
struct JsonFriendResponse {
    std::optional<ObjectID> _id, userID, friendID;
    std::optional<JsonDate> date;
    template <class V> void fields(V& v) {
        v("_id", _id);
        v("userID", userID);
        v("friendID", friendID);
        v("date", date);
    }
};

struct JsonFriendsResponse {
    std::vector<JsonFriendResponse> friends;
    template <class V> void fields(V& v) { v("friends", friends); }
};

} // namespace velmora::data
