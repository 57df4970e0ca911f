/*
 * Cuts a track into completed splits of a fixed distance S, from course points in date order. The
 * builder keeps one open split, started at its first point, and closes it at the first point past
 * the next multiple of S. A split is completed by its closing point's distance, time and position.
 * For a stored track, the points are read on a background context through a CheckedPointStream, so
 * they carry the check's repairs. The result and any error are handed to the completion.
 */
#include "Velmora/analysis/TrackSplitsHelper.hpp"

#include "Platform/Clock.hpp"
#include "Platform/Log.hpp"
#include "Velmora/analysis/CheckedPointStream.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

namespace velmora {

void TrackSplitsBuilder::add(const CoursePointValues& point) {
    // Points without a distance neither open nor close a split.
    if (!point.distance) return;
    const double d = *point.distance;
    // With S = 1000 and no split done, the boundary is 1000: a point at 1000 m keeps the split
    // open, and one at 1004 m closes it with distance 1004.
    const double boundary = splitDistance_ * static_cast<double>(splits_.size() + 1);
    // A point exactly on the boundary still belongs to the open split.
    if (d <= boundary) {
        if (!open_) open_ = TrackSplit::fromCoursePoint(point, now_);
        return;
    }
    // A first point already past the boundary closes nothing and only opens a split.
    if (open_) {
        TrackSplit& split = *open_;
        split.distance = d;
        // Without an elapsed time at the closing point, time, timeElapsed and speed stay 0.
        if (point.timeElapsed) {
            split.time = *point.timeElapsed - split.startTimeElapsed;
            split.timeElapsed = *point.timeElapsed;
            // The split's own length is S, whatever the closing point overshoots by.
            split.speed = splitDistance_ / split.time;
        }
        if (point.date) split.endDate = *point.date;
        if (point.latitude && point.longitude)
            split.endLocation = TrackSplit::Location{*point.latitude, *point.longitude};
        splits_.push_back(split);
    }
    // Consecutive splits share their boundary point.
    open_ = TrackSplit::fromCoursePoint(point, now_);
}

std::vector<TrackSplit> TrackSplitsBuilder::finish() {
    // A last split that never passed its boundary is dropped; only completed splits are returned.
    open_.reset();
    return std::move(splits_);
}

std::vector<TrackSplit> TrackSplitsHelper::splitsForCoursePoints(std::span<const CoursePointValues> points,
                                                                 double splitDistance, Date now) {
    TrackSplitsBuilder builder(splitDistance, now);
    for (const auto& point : points)
        builder.add(point);
    return builder.finish();
}

namespace {

// Needs the track's context to be a StoreContext; otherwise no background context is made.
std::shared_ptr<ManagedObjectContext> backgroundContextFor(const Track& track) {
    auto owner = std::dynamic_pointer_cast<StoreContext>(track.managedObjectContext());
    if (!owner) return nullptr;
    return StoreContext::create(owner->persistentStore(), StoreContext::Kind::Background, nullptr,
                                "TrackSplitsHelper");
}

} // namespace

void TrackSplitsHelper::splitsForTrack(const std::shared_ptr<Track>& track, Completion completion,
                                       ContextFactory makeBackgroundContext) {
    if (!track) {
        completion({}, std::nullopt);
        return;
    }
    const ObjectID id = track->objectID();
    // A caller-supplied factory takes the place of the default background context.
    auto context = makeBackgroundContext ? makeBackgroundContext() : backgroundContextFor(*track);
    if (!context) {
        Error error("no background context to read track " + id.description());
        Log::error("splits: {}", error.describe());
        completion({}, std::move(error));
        return;
    }
    // Runs inside the context's perform block, where the track is fetched again by its object ID;
    // each path there ends by calling the completion once.
    context->perform([context, id, completion = std::move(completion)] {
        auto fetched = std::dynamic_pointer_cast<Track>(context->existingObjectWithID(id));
        if (!fetched) {
            Error error("track " + id.description() + " could not be fetched");
            Log::error("splits: {}", error.describe());
            completion({}, std::move(error));
            return;
        }
        const Date now = Clock::shared()->now();
        TrackSplitsBuilder builder(splitDistance(), now);
        // The splits see the elapsed times as the track check leaves them, whether or not the
        // track has been opened (and its repairs saved) before; nothing is saved here.
        CheckedPointStream stream(now, [&builder](const CoursePointValues& point) { builder.add(point); });
        const Status read = context->forEachCoursePoint(*fetched, [&stream](const CoursePointValues& point) {
            stream.add(point);
            return true;
        });
        if (!read) {
            Log::error("splits: {}", read.error().describe());
            completion({}, read.error());
            return;
        }
        // Lets the stream settle the track's time; its repairs are not saved here.
        stream.finish(fetched->time().value_or(0.0));
        completion(builder.finish(), std::nullopt);
    });
}

// S is read from the user's setting on each run, in the same units as point distances.
double TrackSplitsHelper::splitDistance() {
    return UserDefaults::checkDoubleDefaults(SettingsKey::trackSplitDistance);
}

} // namespace velmora
