/*
 * Describes what the client uploads for tracks: a JsonTracks list of JsonTrack, each with course
 * points and named track points, plus the DeleteUniqueIDs body for removals. As in the download
 * types, each fields template hands its keys and members to a visitor in a fixed order. Upload
 * dates are plain text and colours are nested JsonColor objects, where the download shapes use
 * JsonDate and separate colour components.
 */
#pragma once

#include "VelmoraData/PointMeasures.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::data {

// Who may see a published track.
enum class FileVisibility : int { None = 0, Friends = 1, Everyone = 2 };

// The nested colour object of uploads. Every component is optional, and nothing here clamps a
// value into range.
struct JsonColor {
    std::optional<double> red, green, blue, alpha; // 0..1
    template <class V> void fields(V& v) {
        v("red", red);
        v("green", green);
        v("blue", blue);
        v("alpha", alpha);
    }
};

// Upload form of a course point. It has the same measures as the response type but no ids, and its
// date is text rather than a JsonDate.
struct JsonCoursePoint : PointMeasures {
    std::optional<std::string> date;
    template <class V> void fields(V& v) {
        measureFields(v);
        v("date", date);
    }
};

// A named point of a track as uploaded.
struct JsonTrackPoint {
    std::optional<double> altitude;
    std::optional<JsonColor> color;
    std::optional<std::string> date;
    std::optional<double> latitude, longitude;
    std::optional<std::string> name, notes;
    std::optional<std::int64_t> position;
    std::optional<std::string> uniqueID;

    template <class V> void fields(V& v) {
        v("altitude", altitude);
        v("color", color);
        v("date", date);
        v("latitude", latitude);
        v("longitude", longitude);
        v("name", name);
        v("notes", notes);
        v("position", position);
        v("uniqueID", uniqueID);
    }
};

// A track as uploaded; `id` is the server's id when the track was published before.
struct JsonTrack {
    std::optional<std::string> id;
    std::optional<double> altitude;
    std::optional<JsonColor> color;
    std::optional<std::string> date;
    std::optional<double> distance, latitude, longitude;
    std::optional<std::string> name, notes;
    std::optional<double> time;
    std::optional<std::string> type, uniqueID;
    std::optional<int> readVisibility; // FileVisibility
    // Both point lists are plain vectors on upload, so an empty list is the only way to send no
    // points.
    std::vector<JsonCoursePoint> coursePoints;
    std::vector<JsonTrackPoint> trackPoints;

    template <class V> void fields(V& v) {
        v("id", id);
        v("altitude", altitude);
        v("color", color);
        v("date", date);
        v("distance", distance);
        v("latitude", latitude);
        v("longitude", longitude);
        v("name", name);
        v("notes", notes);
        v("time", time);
        v("type", type);
        v("uniqueID", uniqueID);
        v("readVisibility", readVisibility);
        v("coursePoints", coursePoints);
        v("trackPoints", trackPoints);
    }
};

struct JsonTracks {
    std::vector<JsonTrack> tracks;
    template <class V> void fields(V& v) { v("tracks", tracks); }
};

// The tracks to delete: their uniqueIDs and the server's ids.
struct DeleteUniqueIDs {
    // Two independent lists; nothing here requires them to have the same length or matching order.
    std::vector<std::string> uniqueIDs, objectIDs;
    template <class V> void fields(V& v) {
        v("uniqueIDs", uniqueIDs);
        v("objectIDs", objectIDs);
    }
};

} // namespace velmora::data
