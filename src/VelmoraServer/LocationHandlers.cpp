// The live-position endpoints of AccountService.
#include "Platform/DateFormat.hpp"
#include "VelmoraServer/AccountService.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <cmath>
#include <map>

namespace velmora::server {
namespace {

// An absent, NaN or infinite value fails, as does one out of range; for example a latitude of 91
// or NaN rejects it.
bool inRange(const std::optional<double>& v, double low, double high) {
    return v && std::isfinite(*v) && *v >= low && *v <= high;
}

// The order here must match `measures` and `readMeasures`, since values are bound and read back by
// position.
constexpr const char* kPositionColumns =
    "altitude, average_speed, course, distance, glide_ratio, heading_accuracy, heart_rate, "
    "horizontal_accuracy,"
    " latitude, longitude, magnetic_heading, speed, time_elapsed, true_heading, vertical_accuracy";

// Fifteen values in `kPositionColumns` order, each empty measure becoming SQL NULL.
std::vector<SqlValue> measures(const data::PointMeasures& m) {
    return {toSql(m.altitude),    toSql(m.averageSpeed),       toSql(m.course),
            toSql(m.distance),    toSql(m.glideRatio),         toSql(m.headingAccuracy),
            toSql(m.heartRate),   toSql(m.horizontalAccuracy), toSql(m.latitude),
            toSql(m.longitude),   toSql(m.magneticHeading),    toSql(m.speed),
            toSql(m.timeElapsed), toSql(m.trueHeading),        toSql(m.verticalAccuracy)};
}

// `first` is the column index of the first measure; `friendLocations` passes 5 because seq, id,
// track_id, idx and date_ms come before it.
void readMeasures(data::PointMeasures& m, const SqlRow& r, std::size_t first) {
    std::optional<double>* fields[] = {&m.altitude,    &m.averageSpeed,       &m.course,
                                       &m.distance,    &m.glideRatio,         &m.headingAccuracy,
                                       &m.heartRate,   &m.horizontalAccuracy, &m.latitude,
                                       &m.longitude,   &m.magneticHeading,    &m.speed,
                                       &m.timeElapsed, &m.trueHeading,        &m.verticalAccuracy};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = doubleOf(r[first + i]);
}

} // namespace

// All changes are made in one transaction. Friends are told only after it commits, in the order
// the changes were made, so no one hears of a change that was rolled back.
Reply AccountService::locationStatus(const Caller& caller, const data::RequestParameters& p) {
    // A flag that is present counts even when it is false, so `resetLocations=false` alone passes
    // this check and changes nothing.
    if (!p.isTransmittingLocation && !p.resetLocations && !p.stopRecordingTrack) return Reply::invalid();
    std::vector<std::string> friends;
    std::vector<const char*> messages;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT is_transmitting FROM users WHERE id = ?", {caller.userId});
        // For an unknown user, nothing is written, no one is notified, and the reply is still
        // success.
        if (!row) return;
        friends = friendsOf(s, caller.userId);
        if (p.isTransmittingLocation) {
            const bool was = integerOf((*row)[0]) != 0;
            s.exec("UPDATE users SET is_transmitting = ? WHERE id = ?",
                   {*p.isTransmittingLocation ? "1" : "0", caller.userId});
            // Only a real change is announced: sending "transmitting" twice produces one
            // startTransmitting.
            if (was != *p.isTransmittingLocation)
                messages.push_back(*p.isTransmittingLocation ? "startTransmitting" : "stopTransmitting");
        }
        if (p.resetLocations.value_or(false)) {
            // A new live track: the positions of the previous one go, friends start afresh.
            s.exec("DELETE FROM positions WHERE user_id = ?", {caller.userId});
            s.exec("UPDATE users SET is_tracking = 1, current_track_id = NULL, stop_recording_ms = NULL "
                   "WHERE id = ?",
                   {caller.userId});
            messages.push_back("startTracking");
        }
        if (p.stopRecordingTrack.value_or(false)) {
            s.exec("UPDATE users SET is_tracking = 0, stop_recording_ms = ? WHERE id = ?",
                   {toSql(nowMs()), caller.userId});
            messages.push_back("stopTracking");
        }
    });
    // A failed transaction sends no notifications.
    if (!status) return storageFailure(status);
    for (const char* message : messages)
        notifyFriends(friends, caller.userId, message);
    return Reply::success();
}

// The whole document is checked before the database is touched, so a single bad position rejects
// the entire upload.
Reply AccountService::uploadLocations(const Caller& caller, const data::RequestParameters& p) {
    if (!p.jsonLocations) return Reply::invalid();
    std::string parseError;
    const auto document = data::decodeJson<data::JsonLocations>(*p.jsonLocations, &parseError);
    if (!document) return Reply::error(400, "Malformed jsonLocations: " + parseError);
    if (document->locations.size() > config_.maxPositionsPerUpload)
        return Reply::error(413, "Too many positions");
    if (document->currentTrackId && document->currentTrackId->size() > 64) return Reply::invalid();
    for (const auto& l : document->locations)
        if (!inRange(l.latitude, -90, 90) || !inRange(l.longitude, -180, 180) ||
            (l.trackUniqueID && l.trackUniqueID->size() > kMaxIdBytes) ||
            (l.date && l.date->size() > kMaxIdBytes))
            return Reply::invalid();

    std::vector<std::string> friends;
    bool started = false;
    const std::int64_t now = nowMs();
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row =
            s.queryRow("SELECT is_tracking, current_track_id FROM users WHERE id = ?", {caller.userId});
        if (!row) return;
        // Five leading columns plus the fifteen measures give the twenty placeholders.
        const std::string sql = std::string("INSERT INTO positions (id, user_id, track_id, idx, date_ms, ") +
                                kPositionColumns +
                                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        // A client that never heard the answer to an upload sends its positions again: a position
        // whose index is not above the highest stored for its track is there already.
        std::map<std::string, std::optional<std::int64_t>> highest;
        // `highest` asks the database once per track and then moves forward as positions are
        // stored, so indexes repeated or out of order within one upload are dropped as well. With
        // 7 stored, the indexes 6, 8, 8, 9 store only 8 and 9.
        for (const auto& l : document->locations) {
            // A position without its own track falls back to the document's current track. A
            // position with no index or no track is always inserted.
            const SqlValue track = l.trackUniqueID ? l.trackUniqueID : document->currentTrackId;
            if (l.index && track) {
                auto known = highest.find(*track);
                if (known == highest.end()) {
                    const auto top =
                        s.queryRow("SELECT MAX(idx) FROM positions WHERE user_id = ? AND track_id = ?",
                                   {caller.userId, track});
                    // MAX over no rows gives NULL, which becomes nullopt, so the first index of a
                    // new track is always kept.
                    known = highest
                                .emplace(*track, top && (*top)[0]
                                                     ? std::optional<std::int64_t>(integerOf((*top)[0]))
                                                     : std::nullopt)
                                .first;
                }
                if (known->second && *l.index <= *known->second) continue;
                known->second = *l.index;
            }
            // A missing or unparsable date is stored as the server's time of this request.
            const auto date = l.date ? DateFormat::parseISO8601(*l.date) : std::nullopt;
            std::vector<SqlValue> values{
                Secrets::newObjectId(), caller.userId, track,
                l.index ? SqlValue(toSql(*l.index)) : std::nullopt,
                toSql(date ? static_cast<std::int64_t>(std::llround(date->timeIntervalSince1970() * 1000.0))
                           : now)};
            for (auto& v : measures(l))
                values.push_back(std::move(v));
            s.exec(sql, values);
        }
        // The user's current track is written only when it differs from the stored one.
        if (document->currentTrackId && textOf((*row)[1]) != *document->currentTrackId)
            s.exec("UPDATE users SET current_track_id = ? WHERE id = ?",
                   {*document->currentTrackId, caller.userId});
        // The first non-empty upload while not tracking switches tracking on and tells friends. An
        // empty upload never does.
        if (integerOf((*row)[0]) == 0 && !document->locations.empty()) {
            s.exec("UPDATE users SET is_tracking = 1, stop_recording_ms = NULL WHERE id = ?",
                   {caller.userId});
            started = true;
            friends = friendsOf(s, caller.userId);
        }
    });
    if (!status) return storageFailure(status);
    if (started) notifyFriends(friends, caller.userId, "startTracking");
    return Reply::success();
}

Reply AccountService::friendLocations(const Caller& caller, const data::RequestParameters& p) {
    if (!p.friendID || !data::ObjectID::isValid(*p.friendID)) return Reply::invalid();
    std::int64_t after = 0;
    // An empty marker starts from the beginning. A marker that does not read as a number falls
    // back to -1 and is refused, like any negative one.
    if (p.syncMarker && !p.syncMarker->empty()) {
        after = integerOf(p.syncMarker, -1);
        if (after < 0) return Reply::invalid();
    }
    bool allowed = false;
    data::LocationsJsonResponse response;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        allowed = areFriends(s, caller.userId, *p.friendID);
        if (!allowed) return;
        const auto user = s.queryRow("SELECT current_track_id FROM users WHERE id = ?", {*p.friendID});
        response.currentTrackId = (*user)[0];
        // One row more than a page is fetched only to learn whether more follow. With a page of
        // 100 and 101 rows, 100 are returned, `moreComing` is true, and the marker is the seq of
        // the 100th.
        const auto limit = config_.positionsPageSize;
        const auto rows = s.query(std::string("SELECT seq, id, track_id, idx, date_ms, ") + kPositionColumns +
                                      " FROM positions WHERE user_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                                  {*p.friendID, toSql(after), toSql(static_cast<std::int64_t>(limit + 1))});
        response.moreComing = rows.size() > limit;
        std::int64_t last = after;
        for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
            const auto& r = rows[i];
            data::LocationJsonResponse l;
            last = integerOf(r[0]);
            l._id = data::ObjectID{textOf(r[1])};
            l.userID = data::ObjectID{*p.friendID};
            l.trackUniqueID = r[2];
            if (r[3]) l.index = integerOf(r[3]);
            l.date = data::JsonDate{formatReplyDate(integerOf(r[4]))};
            readMeasures(l, r, 5);
            response.locations.push_back(std::move(l));
        }
        // With no new rows, the marker returned is the one sent, so the client asks again from the
        // same place.
        response.syncMarker = std::to_string(last);
    });
    if (!status) return storageFailure(status);
    // Strangers and blocked users hear the same as for an id that does not exist.
    if (!allowed) return Reply::error(403, "Not a friend");
    return Reply::json(response);
}

} // namespace velmora::server
