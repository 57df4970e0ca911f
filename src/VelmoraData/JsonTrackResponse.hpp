/*
 * Describes the shapes of track data the server sends back. A list wraps tracks, and each track
 * holds its owner, its display fields, named track points and, when present, course points. Server
 * ids and dates arrive as ObjectID and JsonDate wrappers. Each type's fields template hands every
 * JSON key and its member, in a fixed order, to whatever visitor it is given, so one visitor walks
 * the whole nested tree. Nearly every member is optional, so a reply that lacks a key can still be
 * held.
 */
#pragma once

#include "VelmoraData/JsonResponse.hpp"
#include "VelmoraData/ObjectID.hpp"
#include "VelmoraData/PointMeasures.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::data {

// A course point as downloaded. Its measure keys come from the PointMeasures base through
// measureFields, placed between the ids and the date, so the visitor sees _id, trackID, the
// measures, then date.
struct JsonCoursePointResponse : PointMeasures {
    std::optional<ObjectID> _id, trackID;
    std::optional<JsonDate> date;
    template <class V> void fields(V& v) {
        v("_id", _id);
        v("trackID", trackID);
        measureFields(v);
        v("date", date);
    }
};

// A named track point as the server returns it. Its colour arrives as three separate component
// numbers, not as the nested JsonColor used on upload.
struct JsonTrackPointResponse {
    std::optional<ObjectID> _id, trackID;
    std::optional<double> altitude;
    std::optional<std::int64_t> position;
    std::optional<JsonDate> date;
    std::optional<std::string> imageName, iconImageName, mapImageName;
    std::optional<double> latitude, longitude;
    std::optional<std::string> name, notes;
    std::optional<double> redColor, greenColor, blueColor;
    std::optional<std::string> uniqueID;

    template <class V> void fields(V& v) {
        v("_id", _id);
        v("trackID", trackID);
        v("altitude", altitude);
        v("position", position);
        v("date", date);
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

// A published track as downloaded; lists leave out `coursePoints`.
struct JsonTrackResponse {
    std::optional<ObjectID> _id, userID;
    std::optional<UserData> userData;
    // Holds the FileVisibility values (0 None, 1 Friends, 2 Everyone) as a plain int; nothing here
    // checks that the number falls in that range.
    std::optional<int> readVisibility; // FileVisibility
    std::optional<double> altitude, distance;
    std::optional<std::string> type;
    std::optional<JsonDate> date;
    std::optional<std::string> imageName, iconImageName, mapImageName;
    std::optional<double> latitude, longitude;
    std::optional<std::string> name, notes, description;
    std::optional<double> redColor, greenColor, blueColor;
    std::optional<std::string> uniqueID;
    std::optional<bool> approved;
    std::optional<std::string> trackType, difficultyLevel, season;
    // Unlike coursePoints, this is not optional: a track without points is simply an empty list. A
    // missing coursePoints, as in lists, stays distinct from an empty one.
    std::vector<JsonTrackPointResponse> trackPoints;
    std::optional<std::vector<JsonCoursePointResponse>> coursePoints;

    template <class V> void fields(V& v) {
        v("_id", _id);
        v("userID", userID);
        v("userData", userData);
        v("readVisibility", readVisibility);
        v("altitude", altitude);
        v("distance", distance);
        v("type", type);
        v("date", date);
        v("imageName", imageName);
        v("iconImageName", iconImageName);
        v("mapImageName", mapImageName);
        v("latitude", latitude);
        v("longitude", longitude);
        v("name", name);
        v("notes", notes);
        v("description", description);
        v("redColor", redColor);
        v("greenColor", greenColor);
        v("blueColor", blueColor);
        v("uniqueID", uniqueID);
        v("approved", approved);
        v("trackType", trackType);
        v("difficultyLevel", difficultyLevel);
        v("season", season);
        v("trackPoints", trackPoints);
        v("coursePoints", coursePoints);
    }
};

// Wraps the downloaded tracks under the single key tracks.
struct JsonTracksResponse {
    std::vector<JsonTrackResponse> tracks;
    template <class V> void fields(V& v) { v("tracks", tracks); }
};

} // namespace velmora::data
