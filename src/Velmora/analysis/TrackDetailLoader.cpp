/*
 * Loads a stored track's detail in one read of its course points. Each point passes through a
 * CheckedPointStream, whose callback feeds the TrackAnalysis and then the optional observer. After
 * the read, the stream's TrackCheck result is written back: repaired elapsed times go onto the
 * stored course points found by object ID, and a new time goes onto the track. The context is then
 * saved and, on success, handed to the uploader. The analysis is finished last, with the track's
 * distance and time as they stand after any repair.
 */
#include "Velmora/analysis/TrackDetailLoader.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "Velmora/analysis/CheckedPointStream.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

namespace velmora {

TrackDetailLoader::Loaded
TrackDetailLoader::loadTrack(const std::shared_ptr<Track>& track, const std::shared_ptr<CloudUploader>& cloud,
                             const std::function<void(const CoursePointValues&)>& observe) {
    Loaded loaded;
    if (!track) return loaded;
    auto context = track->managedObjectContext();
    if (!context) return loaded;

    const Date now = Clock::shared()->now();
    const std::int64_t count = track->coursePointsCount();
    const double trackTime = track->time().value_or(0.0);

    CoursePointValues last; // only its altitude is kept
    bool begun = false;
    // The analysis begins with the first point the stream hands on, using the stored point count
    // and the start distance the stream's check holds at that moment.
    CheckedPointStream stream(now, [&](const CoursePointValues& point) {
        if (!begun) {
            loaded.analysis.begin(point, count, stream.check().startDistance);
            begun = true;
        }
        loaded.analysis.add(point);
        if (observe) observe(point);
        last.altitude = point.altitude;
    });
    const Status read = context->forEachCoursePoint(*track, [&stream](const CoursePointValues& point) {
        stream.add(point);
        return true;
    });
    if (!read) {
        Log::error("track points could not be read: {}", read.error().describe());
        // A failed read discards any partial analysis, so `computed` stays false.
        loaded.analysis = TrackAnalysis{};
        loaded.readError = read.error();
        return loaded;
    }
    stream.finish(trackTime);
    loaded.check = stream.check();
    loaded.coursePointCount = stream.count();

    if (loaded.check.changed()) {
        // Each index refers to the stream's leading points; a stored point no longer found by its
        // object ID is skipped.
        for (std::size_t index : loaded.check.repairedPoints) {
            auto object = std::dynamic_pointer_cast<CoursePoint>(
                context->existingObjectWithID(stream.leadingPoints()[index].objectID));
            if (object) object->setTimeElapsed(stream.leadingPoints()[index].timeElapsed);
        }
        if (loaded.check.newTime) track->setTime(*loaded.check.newTime);
        if (const Status saved = context->save(); !saved) {
            Log::error("track check could not be saved: {}", saved.error().describe());
        } else if (cloud) {
            cloud->updateObjects(context, {track}, true, false, true);
        }
    }

    // Without points this only labels the empty series: no statistics are computed.
    loaded.analysis.finish(last, track->distance(), track->time());
    return loaded;
}

} // namespace velmora
