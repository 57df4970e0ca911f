#pragma once

#include "VelmoraData/JsonRecord.hpp"

#include <optional>
#include <string>

namespace velmora::data {

// The generic reply of the account server.
struct JsonResponse {
    std::optional<std::string> status, message, token, json, email, name, imageString, userId;
    std::optional<bool> verified;
    std::optional<std::string> userVersion;
    std::optional<bool> moreComing;
    std::optional<std::string> syncMarker, accountEmail;
    std::optional<std::int64_t> accountsInUse;

    template <class V> void fields(V& v) {
        v("status", status);
        v("message", message);
        v("token", token);
        v("json", json);
        v("email", email);
        v("name", name);
        v("imageString", imageString);
        v("userId", userId);
        v("verified", verified);
        v("userVersion", userVersion);
        v("moreComing", moreComing);
        v("syncMarker", syncMarker);
        v("accountEmail", accountEmail);
        v("accountsInUse", accountsInUse);
    }
};

struct UserData {
    std::optional<std::string> email, userName;
    template <class V> void fields(V& v) {
        v("email", email);
        v("userName", userName);
    }
};

// One push message: its type ("startTracking", "friendAdded", ...), the user it is meant for and
// the friend it concerns. The event stream carries one per event.
struct PushMessage {
    std::string message;
    std::optional<std::string> userID, friendID;
    template <class V> void fields(V& v) {
        v("message", message);
        v("userID", userID);
        v("friendID", friendID);
    }
};

} // namespace velmora::data
