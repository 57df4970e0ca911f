#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class Track;
class TrackPoint;
class Waypoint;

// What the import of one file (one document of a KMZ, one entry of a zip) stored: the tracks,
// waypoints, named points and overlays it created or updated, and what it left out and counted.
// When nothing could be imported the lists are empty and `error` names the file and the cause.
struct ImportOutcome {
    std::vector<std::shared_ptr<Track>> tracks;
    std::vector<std::shared_ptr<Waypoint>> waypoints;
    // Waypoints of a file that holds exactly one track become named points of that track.
    std::vector<std::shared_ptr<TrackPoint>> trackPoints;
    std::int64_t overlays = 0;
    std::optional<Error> error;
    // Why the altitudes of the imported tracks could not be completed; the import itself stands.
    std::optional<Error> elevationError;
    // What a reader left out and counted rather than refuse the whole file: points with a value
    // that cannot be right (off the globe, beyond the calendar, an altitude beyond 100 km:
    // PointCheck); fixes of a log that the fix intake would not take either (void, at 0,0, not
    // after the fix before, a checksum that does not match); lines longer than any record of
    // their format.
    std::int64_t skippedPoints = 0;
    std::int64_t skippedFixes = 0;
    std::int64_t skippedLines = 0;

    // The outcome of a file that could not be imported, the cause logged as an "import error".
    static ImportOutcome failure(Error error);

    bool nothingImported() const { return tracks.empty() && waypoints.empty() && trackPoints.empty(); }
    long long trackCount() const { return static_cast<long long>(tracks.size()); }
    // The waypoint count of the result dialog: waypoints and named points alike.
    long long waypointCount() const {
        return static_cast<long long>(waypoints.size()) + static_cast<long long>(trackPoints.size());
    }
};
using ImportCompletion = std::function<void(const ImportOutcome&)>;

} // namespace velmora
