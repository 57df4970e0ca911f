#pragma once

#include "Platform/Date.hpp"
#include "Velmora/analysis/TrackCheck.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora {

// A track's course points, streamed in ascending date order, passed on only once the track check
// has seen them: the leading points wait until their elapsed times are repaired, the rest go
// straight on. Every computation over a stored track's points (statistics, chart series, splits)
// reads them through this, so that none of them sees elapsed times the check would repair.
//
//   CheckedPointStream stream(now, [&](const CoursePointValues& p) { ... });
//   for (point : points) stream.add(point);
//   stream.finish();
class CheckedPointStream {
  public:
    using Sink = std::function<void(const CoursePointValues&)>;

    // `now` stands in for absent dates.
    CheckedPointStream(Date now, Sink sink) : now_(now), sink_(std::move(sink)) {}

    void add(const CoursePointValues& point);
    // Passes on what still waits (the points of a track with fewer than the leading count) and
    // decides the track's new time from its `time` as stored (absent reads 0).
    void finish(double trackTime);

    // The repairs; `startDistance` is set once the first point has been passed on.
    const TrackCheck& check() const { return check_; }
    // The leading points as repaired, with their object identifiers, for writing repairs back.
    const std::vector<CoursePointValues>& leadingPoints() const { return leading_; }
    std::int64_t count() const { return count_; }

  private:
    void flushLeading();

    Date now_;
    Sink sink_;
    TrackCheck check_;
    std::vector<CoursePointValues> leading_;
    bool leadingDone_ = false;
    std::int64_t count_ = 0;
    // Elapsed times of the first and last points as they were streamed, absent reading 0.
    double firstElapsed_ = 0.0;
    double lastElapsed_ = 0.0;
};

} // namespace velmora
