#pragma once

#include "Platform/Date.hpp"
#include "Velmora/interchange/ImportOutcome.hpp"
#include "Velmora/interchange/ImportTarget.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The GPX reader: every `trk` and `rte` of the root becomes one Track of course points, the
// root's `wpt` elements become waypoints of a group or, when the file holds exactly one track,
// named points of that track. Every route point is a point of its route's line; a Garmin route
// point's road geometry (`gpxx:rpt`) follows it in the line, and in such a route the route points
// are also named points (its turns).
//
// A point whose latitude, longitude, elevation or time cannot be right (PointCheck) is left out
// and counted in the outcome's `skippedPoints`; times may carry a zone (see getGPXDate). Text of
// an element is kept up to 64 KiB, and the stream bounds nesting and markup (XmlStream).
//
// Many GPX writers repeat or leave out times, so each track's times are trusted only when every
// run of points (each `trkseg`; the points of a route) has a time on every point and at least 80 %
// distinct times; an untrusted track gets one-second steps from the moment of the import. Distance,
// elapsed time and a speed smoothed over the last five steps are derived for every point.
//
// Long files cost flat memory: the file is read twice as a stream (the first pass checks that it
// is XML with a <gpx> root and decides which tracks' times are trusted; the second stores), and
// the course points go straight into the store in batches (PointBatchWriter). Tracks, named points
// and waypoints become visible with the one save at the end, whole: a file that is not XML, is cut
// short or has another root stores nothing and comes back with an error naming the file.
class ImportGPX {
  public:
    using Target = ImportTarget;

    // `fileName`: the file's base name, which names the import folder, the waypoint group and the
    // tracks without a name of their own.
    static ImportOutcome importGpxFile(const std::filesystem::path& url, const std::string& fileName,
                                       const Target& target);
    static ImportOutcome importGpxText(std::string_view text, const std::string& fileName,
                                       const Target& target);

    // A GPX time: "yyyy-MM-ddTHH:mm:ss", with an optional fraction of one or more digits
    // (milliseconds kept, further digits cut), then a zone: "Z" or "z", an offset "+02:00",
    // "-0530" or "+01", or none, which is read as UTC. Offsets are taken off, so the date is the
    // instant in UTC. Anything else is no date.
    static std::optional<Date> getGPXDate(std::string_view text);
};

} // namespace velmora
