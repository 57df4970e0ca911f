/*
 * Turns stored tracks into the JSON documents the account server takes, sends them, and turns
 * server replies and downloaded shared tracks back into local data. uploadTracks and updateTracks
 * both go through sendTracks. It opens a background context and builds one JsonTracks from every
 * requested track inside that context's perform block. It then encodes the document and hands it
 * to the ServerManager, whose reply passes through uploadOutcome before it reaches the caller's
 * completion. The get and delete calls forward straight to the server. keepSharedTrack works the
 * other way: it filters wire numbers through finite, colorOf and PointCheck, inserts objects,
 * saves, and passes the new track to the cloud uploader.
 */
#include "VelmoraKit/sharing/TrackSharingManager.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora {

namespace {

// Alpha is carried across here. The wire colour read by colorOf has no alpha, and colorOf always
// sets it to 1.
data::JsonColor jsonColor(const Color& color) { return {color.red, color.green, color.blue, color.alpha}; }

std::optional<Date> dateOf(const std::optional<data::JsonDate>& date) {
    if (!date) return std::nullopt;
    return DateFormat::parseISO8601(date->date);
}

// A colour component from the wire: 0..1, anything else is not a colour.
bool component(const std::optional<double>& value) { return value && *value >= 0.0 && *value <= 1.0; }

std::optional<Color> colorOf(const std::optional<double>& red, const std::optional<double>& green,
                             const std::optional<double>& blue) {
    // One bad or missing component drops the whole colour instead of clamping it, so a red of 1.2
    // leaves the object with no colour.
    if (!component(red) || !component(green) || !component(blue)) return std::nullopt;
    return Color{*red, *green, *blue, 1.0};
}

// A number from the wire that a stored field can hold.
std::optional<double> finite(const std::optional<double>& value) {
    // NaN and the infinities are dropped as if absent, so a stored field holds either a real
    // number or nothing.
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

} // namespace

TrackSharingManager::TrackSharingManager(ServerManager& server, std::shared_ptr<CoreDataManager> store)
    : server_(server), store_(std::move(store)) {}

// As a function-local static, the manager is built once on the first call, and the language makes
// that first construction thread-safe.
TrackSharingManager& TrackSharingManager::shared() {
    // The store manager lives for the process; the shared pointer does not own it.
    static TrackSharingManager manager(
        ServerManager::shared(),
        std::shared_ptr<CoreDataManager>(&CoreDataManager::shared(), [](CoreDataManager*) {}));
    return manager;
}

std::string TrackSharingManager::jsonDate(Date date) {
    std::string text = DateFormat::iso8601(date);
    // Only a trailing "Z" is rewritten, so "...:29Z" becomes "...:29+0000". Any other text is
    // returned unchanged, and an empty text stays empty.
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+0000");
    return text;
}

data::JsonTrack TrackSharingManager::jsonTrackFromTrack(ManagedObjectContext& context, const Track& track,
                                                        data::FileVisibility visibility,
                                                        std::optional<std::string> serverID) {
    data::JsonTrack json;
    json.id = std::move(serverID);
    json.name = track.name();
    json.notes = track.notes();
    json.type = track.type();
    json.uniqueID = track.uniqueID();
    // The date and colour are set only when the track has them. The other fields are copied as the
    // track holds them.
    if (const auto date = track.date()) json.date = jsonDate(*date);
    json.distance = track.distance();
    json.time = track.time();
    if (const auto color = track.color()) json.color = jsonColor(*color);
    json.readVisibility = static_cast<int>(visibility);

    // The lambda returns true for every point, so the walk never stops early. A failed read is
    // logged but does not stop the upload: the track is sent with the points collected before the
    // failure.
    const Status read = context.forEachCoursePoint(track, [&json](const CoursePointValues& v) {
        data::JsonCoursePoint point;
        point.altitude = v.altitude;
        point.averageSpeed = v.averageSpeed;
        point.course = v.course;
        point.distance = v.distance;
        point.glideRatio = v.glideRatio;
        point.headingAccuracy = v.headingAccuracy;
        point.heartRate = v.heartRate;
        point.horizontalAccuracy = v.horizontalAccuracy;
        point.latitude = v.latitude;
        point.longitude = v.longitude;
        point.magneticHeading = v.magneticHeading;
        point.speed = v.speed;
        point.timeElapsed = v.timeElapsed;
        point.trueHeading = v.trueHeading;
        point.verticalAccuracy = v.verticalAccuracy;
        if (v.date) point.date = jsonDate(*v.date);
        json.coursePoints.push_back(std::move(point));
        return true;
    });
    if (!read)
        Log::error("cannot read the points of {}: {}", track.uniqueID().value_or(""),
                   read.error().describe());

    // The track's own position is where it starts: its first course point in time. A track
    // without points has none, and the fields stay out of the document.
    if (!json.coursePoints.empty()) {
        json.latitude = json.coursePoints.front().latitude;
        json.longitude = json.coursePoints.front().longitude;
        json.altitude = json.coursePoints.front().altitude;
    }

    // The list is copied so it can be sorted without touching the track. stable_sort keeps equal
    // positions in their original order, and a missing position reads as 0. For example, positions
    // 2, none, 1, none become none, none, 1, 2.
    auto named = track.trackPoints();
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a->position().value_or(0) < b->position().value_or(0);
    });
    for (const auto& p : named) {
        data::JsonTrackPoint point;
        point.altitude = p->altitude();
        if (const auto color = p->color()) point.color = jsonColor(*color);
        if (const auto date = p->date()) point.date = jsonDate(*date);
        point.latitude = p->latitude();
        point.longitude = p->longitude();
        point.name = p->name();
        point.notes = p->notes();
        point.position = p->position();
        point.uniqueID = p->uniqueID();
        json.trackPoints.push_back(std::move(point));
    }
    return json;
}

TrackSharingManager::UploadOutcome
TrackSharingManager::uploadOutcome(const ServerResult<data::JsonResponse>& result) {
    UploadOutcome outcome;
    // The error's description becomes the message, so succeeded() is false for a transport or HTTP
    // failure.
    if (!result.ok()) {
        // Logged for --verbose; the caller shows the message itself.
        Log::info("track upload failed: {}", result.error().describe());
        outcome.message = result.error().describe();
        return outcome;
    }
    const auto& reply = result.value();
    // The server acknowledges stored tracks with "Received tracks", whatever its status says.
    if (reply.status == data::ResponseStatus::kSuccess ||
        reply.message == data::ResponseMessage::kReceivedTracks) {
        if (reply.json) {
            // Parsing with exceptions off turns a malformed payload into a discarded value, which
            // is not an object. The ids are then skipped, and the upload still counts as done.
            const auto inner = nlohmann::json::parse(*reply.json, nullptr, false);
            if (inner.is_object() && inner.contains("ids") && inner["ids"].is_object())
                for (const auto& [uniqueID, id] : inner["ids"].items())
                    if (id.is_string()) outcome.serverIDs[uniqueID] = id.get<std::string>();
        }
        return outcome;
    }
    // A failure reply without a message still gets one, because an absent message would read as
    // success.
    outcome.message = reply.message.value_or("the server did not take the tracks");
    return outcome;
}

void TrackSharingManager::sendTracks(const std::vector<TrackToShare>& tracks, bool update,
                                     UploadCompletion completion) {
    // With no store, or a container that is not loaded, there is no context. The completion then
    // runs at once on the caller's thread.
    auto context = store_ ? store_->createBackgroundContext() : nullptr;
    if (!context) {
        completion(UploadOutcome{"the store is not open", {}});
        return;
    }
    // The tracks are captured by copy and the context by shared pointer, so both last as long as
    // the block. `this` is captured as a raw pointer, so the manager must outlive the block.
    context->perform([this, context, tracks, update, completion = std::move(completion)] {
        data::JsonTracks document;
        for (const auto& t : tracks) {
            // The ObjectID is resolved in this background context. A failed cast, meaning an
            // object of another kind, is treated the same as a track that is gone.
            auto track = std::dynamic_pointer_cast<Track>(context->existingObjectWithID(t.track));
            if (!track) {
                Log::error("no track {} to share", t.track.description());
                completion(UploadOutcome{"the track is no longer stored", {}});
                return;
            }
            document.tracks.push_back(jsonTrackFromTrack(*context, *track, t.visibility, t.serverID));
        }
        // handle keeps its own copy of completion, because the outer block's copy ends when the
        // block returns, before the server replies.
        auto handle = [completion](const ServerResult<data::JsonResponse>& result) {
            completion(uploadOutcome(result));
        };
        const std::string text = data::encodeJson(document);
        // update only chooses the endpoint; both endpoints take the same encoded document.
        if (update)
            server_.updateTracks(text, std::move(handle));
        else
            server_.uploadTracks(text, std::move(handle));
    });
}

void TrackSharingManager::uploadTracks(const std::vector<TrackToShare>& tracks, UploadCompletion completion) {
    sendTracks(tracks, false, std::move(completion));
}

void TrackSharingManager::updateTracks(const std::vector<TrackToShare>& tracks, UploadCompletion completion) {
    sendTracks(tracks, true, std::move(completion));
}

void TrackSharingManager::getUserTracks(Completion<data::JsonTracksResponse> completion) {
    server_.getUserTracks(std::move(completion));
}

void TrackSharingManager::getSharedTracks(Completion<data::JsonTracksResponse> completion) {
    server_.getSharedTracks(std::move(completion));
}

void TrackSharingManager::getTrackStatus(Completion<data::JsonResponse> completion) {
    server_.getTrackStatus(std::move(completion));
}

void TrackSharingManager::getTrack(const std::string& serverID,
                                   Completion<data::JsonTrackResponse> completion) {
    server_.getTrack(serverID, std::move(completion));
}

void TrackSharingManager::deleteTracks(const std::vector<std::string>& uniqueIDs,
                                       const std::vector<std::string>& serverIDs,
                                       Completion<data::JsonResponse> completion) {
    server_.deleteTracks(data::encodeJson(data::DeleteUniqueIDs{uniqueIDs, serverIDs}),
                         std::move(completion));
}

std::shared_ptr<Track>
TrackSharingManager::keepSharedTrack(const std::shared_ptr<ManagedObjectContext>& owner,
                                     const data::JsonTrackResponse& shared, CloudUploader& cloud) {
    ManagedObjectContext& context = *owner;
    // The track is inserted before any field is checked, so a failed save below needs the rollback
    // to remove it along with its points.
    auto track = context.insertNewObject<Track>();
    // A copy of someone's track is an object of its own here: the owner's uniqueID stays theirs.
    track->setUniqueID(makeUniqueID());
    track->setName(shared.name);
    track->setNotes(shared.notes);
    track->setType(shared.type);
    track->setDate(dateOf(shared.date));
    track->setDistance(finite(shared.distance));
    track->setColor(colorOf(shared.redColor, shared.greenColor, shared.blueColor));

    // first and last come only from points that are kept, so skipped points do not stretch the
    // duration.
    std::optional<Date> first, last;
    if (shared.coursePoints) {
        for (const auto& in : *shared.coursePoints) {
            CoursePointValues v;
            v.date = dateOf(in.date);
            v.latitude = finite(in.latitude);
            v.longitude = finite(in.longitude);
            v.altitude = finite(in.altitude);
            v.horizontalAccuracy = finite(in.horizontalAccuracy);
            v.verticalAccuracy = finite(in.verticalAccuracy);
            v.speed = finite(in.speed);
            v.averageSpeed = finite(in.averageSpeed);
            v.course = finite(in.course);
            v.trueHeading = finite(in.trueHeading);
            v.magneticHeading = finite(in.magneticHeading);
            v.headingAccuracy = finite(in.headingAccuracy);
            v.timeElapsed = finite(in.timeElapsed);
            v.distance = finite(in.distance);
            v.glideRatio = finite(in.glideRatio);
            v.heartRate = finite(in.heartRate);
            // Latitude and longitude are required. Altitude and date may be absent and go to
            // PointCheck as they are.
            if (!v.latitude || !v.longitude ||
                !PointCheck::plausible(v.latitude, v.longitude, v.altitude, v.date))
                continue;
            if (v.date) {
                // Taking the minimum and maximum, not the list order, keeps the span from going
                // negative. For example, dates at 30 s, 10 s and 50 s give a time of 40 s.
                if (!first || *v.date < *first) first = v.date;
                if (!last || *last < *v.date) last = v.date;
            }
            auto point = context.insertNewObject<CoursePoint>();
            point->setValues(v);
            point->setTrack(track);
        }
    }
    // A shared track carries no duration; its points span it.
    if (first && last) track->setTime(last->timeIntervalSince1970() - first->timeIntervalSince1970());

    // Named points go through the same position filter as course points, but they do not affect
    // the track's time.
    for (const auto& in : shared.trackPoints) {
        const auto latitude = finite(in.latitude), longitude = finite(in.longitude);
        if (!latitude || !longitude || !PointCheck::plausible(latitude, longitude)) continue;
        auto point = context.insertNewObject<TrackPoint>();
        // Like the track, each named point gets a new uniqueID, so the copy shares none of the
        // sharer's point IDs.
        point->setUniqueID(makeUniqueID());
        point->setName(in.name);
        point->setNotes(in.notes);
        point->setDate(dateOf(in.date));
        point->setLatitude(latitude);
        point->setLongitude(longitude);
        point->setAltitude(finite(in.altitude));
        // The position is copied without a check; jsonTrackFromTrack reads an absent position as 0
        // when it orders points.
        point->setPosition(in.position);
        point->setColor(colorOf(in.redColor, in.greenColor, in.blueColor));
        point->setTrack(track);
    }
    if (const Status saved = context.save(); !saved) {
        Log::error("cannot keep the shared track: {}", saved.error().describe());
        // The rollback discards the inserted track and points, so a failed keep leaves nothing in
        // the context.
        context.rollback();
        return nullptr;
    }
    // This runs only after a successful save. The three true flags ask for owned objects, owning
    // objects and point-set files as well.
    cloud.updateObjects(owner, {track}, true, true, true);
    return track;
}

} // namespace velmora
