#include "Velmora/analysis/TrackDetailLoader.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

#include <vector>

namespace velmora {

TrackDetailLoader::Loaded TrackDetailLoader::loadTrack(const std::shared_ptr<Track>& track,
                                                       const std::shared_ptr<CloudUploader>& cloud) {
    Loaded loaded;
    if (!track) return loaded;
    auto context = track->managedObjectContext();
    if (!context) return loaded;

    const Date now = Clock::shared()->now();
    const std::int64_t count = track->coursePointsCount();
    const double trackTime = track->time().value_or(0.0);

    // The check needs the leading points before the statistics may see them; they wait here
    // (with their object identifiers, for writing repairs back), the rest stream straight on.
    std::vector<CoursePointValues> leading;
    leading.reserve(TrackCheck::kLeadingPointCount);
    bool leadingDone = false;
    double firstElapsed = 0.0;
    CoursePointValues last; // only its altitude and elapsed time are kept
    std::int64_t seen = 0;

    auto flushLeading = [&] {
        leadingDone = true;
        if (leading.empty()) return;
        firstElapsed = leading.front().timeElapsed.value_or(0.0);
        loaded.check.repairLeadingPoints(leading, now);
        loaded.analysis.begin(leading.front(), count, loaded.check.startDistance);
        for (const auto& point : leading)
            loaded.analysis.add(point);
    };

    const Status read = context->forEachCoursePoint(*track, [&](const CoursePointValues& point) {
        ++seen;
        last.altitude = point.altitude;
        last.timeElapsed = point.timeElapsed;
        if (leadingDone) {
            loaded.analysis.add(point);
        } else {
            leading.push_back(point);
            if (leading.size() == TrackCheck::kLeadingPointCount) flushLeading();
        }
        return true;
    });
    if (!read) {
        Log::error("track points could not be read: {}", read.error().describe());
        loaded.analysis = TrackAnalysis{};
        return loaded;
    }
    if (!leadingDone) flushLeading();
    loaded.coursePointCount = seen;
    if (seen == 0) return loaded;

    // The last point is never among the repaired ones, so the value streamed is the one noted.
    loaded.check.checkTrackTime(firstElapsed, last.timeElapsed.value_or(0.0), trackTime);
    if (loaded.check.changed()) {
        for (std::size_t index : loaded.check.repairedPoints) {
            auto object = std::dynamic_pointer_cast<CoursePoint>(
                context->existingObjectWithID(leading[index].objectID));
            if (object) object->setTimeElapsed(leading[index].timeElapsed);
        }
        if (loaded.check.newTime) track->setTime(*loaded.check.newTime);
        if (const Status saved = context->save(); !saved) {
            Log::error("track check could not be saved: {}", saved.error().describe());
        } else if (cloud) {
            cloud->updateObjects(context, {track}, true, false, true);
        }
    }

    loaded.analysis.finish(last, track->distance(), track->time());
    return loaded;
}

} // namespace velmora
