/*
 * Summarises several tracks: compute folds plain entries (date, distance, time) into totals, an
 * average speed and the display rows, and summaryForTracks gathers those entries from stored
 * tracks. summaryForTracks takes object IDs on the calling thread, reads each track inside a
 * background context's perform block, and posts the computed summary to the main run loop, where
 * the completion runs. Only the IDs cross into the background block, not the track objects.
 */
#include "Velmora/analysis/TrackSummary.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <cmath>

namespace velmora {

namespace {

// The first ten characters of the ISO 8601 text, its "yyyy-MM-dd" part.
std::string calendarDay(Date date) { return DateFormat::iso8601(date).substr(0, 10); }

} // namespace

TrackSummary TrackSummary::compute(std::span<const TrackSummaryEntry> tracks,
                                   const DateFormatter& formatDate) {
    TrackSummary s;
    // An empty list returns zero counts, no averageSpeed and no rows, which also keeps the
    // averages below from dividing by a zero count.
    if (tracks.empty()) return s;
    const DateFormatter& format = formatDate ? formatDate : DateFormatter(calendarDay);
    auto dateText = [&](const std::optional<Date>& date) { return date ? format(*date) : std::string(); };

    s.trackCount = static_cast<std::int64_t>(tracks.size());
    // Distance and time enter the totals even for skipped tracks; only the speed average leaves
    // them out. Example: entries (1000 m, 500 s) and (600 m, no time) give totals 1600 m and 500
    // s, speedSum 2, skippedTracks 1, averageSpeed 2 m/s.
    for (const auto& track : tracks) {
        s.totalDistance += track.distance.value_or(0.0);
        s.totalTime += track.time.value_or(0.0);
        if (!track.distance || !track.time) {
            s.skippedTracks += 1;
            continue;
        }
        // A track of zero time has no speed; it must not turn the whole average into NaN.
        const double speed = *track.distance / *track.time;
        if (!std::isfinite(speed)) {
            s.skippedTracks += 1;
            continue;
        }
        s.speedSum += speed;
    }
    // Average time and distance divide by every track, counted or skipped.
    const double count = static_cast<double>(s.trackCount);
    const std::int64_t counted = s.trackCount - s.skippedTracks;
    // With no counted track averageSpeed stays absent, so the Average Speed row is empty rather
    // than 0.
    if (counted > 0) s.averageSpeed = s.speedSum / static_cast<double>(counted);

    auto title = [](const char* text) { return Localization::localized(text); };
    s.rows = {
        {title("Dates"),
         localizedStringWithFormat("%@ - %@", dateText(tracks.front().date), dateText(tracks.back().date))},
        {title("Track Count"), localizedStringWithFormat("%@", s.trackCount)},
        {title("Total Time"), ConvertTimeDistance::convertSecondsToTime(s.totalTime)},
        {title("Average Time"), ConvertTimeDistance::convertSecondsToTime(s.totalTime / count)},
        {title("Total Distance"), ConvertTimeDistance::convertMetersToDistance(s.totalDistance).value_or("")},
        {title("Average Distance"),
         ConvertTimeDistance::convertMetersToDistance(s.totalDistance / count).value_or("")},
        {title("Average Speed"),
         s.averageSpeed ? ConvertSpeed::convertMetersPerSecondToSpeed(*s.averageSpeed).value_or("")
                        : std::string()},
    };
    return s;
}

void TrackSummary::summaryForTracks(const std::vector<std::shared_ptr<Track>>& tracks, Completion completion,
                                    std::shared_ptr<RunLoop> mainLoop,
                                    const ContextFactory& makeBackgroundContext, DateFormatter formatDate) {
    std::vector<ObjectID> ids;
    for (const auto& track : tracks)
        if (track) ids.push_back(track->objectID());
    std::shared_ptr<ManagedObjectContext> context;
    // The caller's factory comes first; otherwise a background context is opened over the
    // persistent store of the first track's context, which only happens when that context is a
    // StoreContext.
    if (makeBackgroundContext) {
        context = makeBackgroundContext();
    } else if (!tracks.empty() && tracks.front()) {
        if (auto owner = std::dynamic_pointer_cast<StoreContext>(tracks.front()->managedObjectContext()))
            context = StoreContext::create(owner->persistentStore(), StoreContext::Kind::Background, nullptr,
                                           "TrackSummary");
    }
    auto deliver = [mainLoop = std::move(mainLoop),
                    completion = std::move(completion)](TrackSummary summary) {
        // The summary is moved into the posted task, so the completion runs on mainLoop after the
        // current work returns.
        mainLoop->post([completion, summary = std::move(summary)] { completion(summary); });
    };
    // Without a context (no factory and an empty list, a null first track or a context that is not
    // a StoreContext) an empty summary is still delivered through the main loop, so the completion
    // still runs.
    if (!context) {
        deliver(compute({}, formatDate));
        return;
    }
    // The context is captured by its own block, which keeps it alive until the work has run.
    context->perform([context, ids = std::move(ids), deliver, formatDate = std::move(formatDate)] {
        std::vector<TrackSummaryEntry> entries;
        entries.reserve(ids.size());
        for (const ObjectID& id : ids) {
            // IDs are resolved in the background context; a track that cannot be fetched, or an
            // object that is not a Track, is logged and left out, so trackCount can be lower than
            // the number of tracks given.
            auto track = std::dynamic_pointer_cast<Track>(context->existingObjectWithID(id));
            if (!track) {
                Log::error("summary: track {} could not be fetched", id.description());
                continue;
            }
            entries.push_back({track->date(), track->distance(), track->time()});
        }
        deliver(compute(entries, formatDate));
    });
}

} // namespace velmora
