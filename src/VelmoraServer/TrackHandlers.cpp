// The shared-track endpoints of AccountService.
#include "Platform/DateFormat.hpp"
#include "VelmoraData/JsonTrackResponse.hpp"
#include "VelmoraData/JsonTracks.hpp"
#include "VelmoraServer/AccountService.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace velmora::server {
namespace {

// trackFromRow reads these columns by position, so the order is fixed: index 16 is the owner's
// user name and 17 the e-mail.
constexpr const char* kTrackColumns =
    "t.id, t.user_id, t.unique_id, t.visibility, t.name, t.notes, t.type, t.date_ms, t.distance, t.time,"
    " t.altitude, t.latitude, t.longitude, t.red, t.green, t.blue, u.user_name, u.email";

// Milliseconds since 1970, rounded to the nearest (1234.5 ms gives 1235). Absent or unparseable
// text yields nullopt, so a track with a bad date is stored with a NULL date rather than refused.
std::optional<std::int64_t> dateMs(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto date = DateFormat::parseISO8601(*text);
    if (!date) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(date->timeIntervalSince1970() * 1000.0));
}

// An absent text always counts as within its bound.
bool within(const std::optional<std::string>& text, std::size_t limit) {
    return !text || text->size() <= limit;
}

// Visibility defaults to 0 when absent and must be 0, 1 or 2; a uniqueID is required and must not
// be empty, while an id is optional but must be a valid ObjectID when given.
bool validTrack(const data::JsonTrack& t) {
    const int visibility = t.readVisibility.value_or(0);
    return t.uniqueID && !t.uniqueID->empty() && visibility >= 0 && visibility <= 2 &&
           (!t.id || data::ObjectID::isValid(*t.id));
}

// Texts beyond their bounds are refused as a bad request, not as a track the app cannot read.
bool boundedTrack(const data::JsonTrack& t) {
    // Only the track's own texts and those of its course and track points are bounded; the point
    // count is not checked here.
    if (!within(t.uniqueID, kMaxIdBytes) || !within(t.name, kMaxTrackNameBytes) ||
        !within(t.notes, kMaxNotesBytes) || !within(t.type, kMaxIdBytes) || !within(t.date, kMaxIdBytes))
        return false;
    return std::all_of(t.coursePoints.begin(), t.coursePoints.end(),
                       [](const auto& c) { return within(c.date, kMaxIdBytes); }) &&
           std::all_of(t.trackPoints.begin(), t.trackPoints.end(), [](const auto& w) {
               return within(w.name, kMaxTrackNameBytes) && within(w.notes, kMaxNotesBytes) &&
                      within(w.uniqueID, kMaxIdBytes) && within(w.date, kMaxIdBytes);
           });
}

// `withEmail`: the owner's address goes only to the owner and friends, never to everyone.
data::JsonTrackResponse trackFromRow(const SqlRow& r, bool withEmail) {
    // The row must follow kTrackColumns; a NULL date_ms leaves the date unset, and every track
    // read back is marked approved.
    data::JsonTrackResponse t;
    t._id = data::ObjectID{textOf(r[0])};
    t.userID = data::ObjectID{textOf(r[1])};
    t.uniqueID = r[2];
    t.readVisibility = static_cast<int>(integerOf(r[3]));
    t.name = r[4];
    t.notes = r[5];
    t.type = r[6];
    if (r[7]) t.date = data::JsonDate{formatReplyDate(integerOf(r[7]))};
    t.distance = doubleOf(r[8]);
    t.altitude = doubleOf(r[10]);
    t.latitude = doubleOf(r[11]);
    t.longitude = doubleOf(r[12]);
    t.redColor = doubleOf(r[13]);
    t.greenColor = doubleOf(r[14]);
    t.blueColor = doubleOf(r[15]);
    t.userData = data::UserData{withEmail ? r[17] : std::nullopt, r[16]};
    t.approved = true;
    return t;
}

// Replaces all points of the track. seq runs across both kinds, course points first: two course
// and three track points get 0–1 and 2–4, so ORDER BY seq restores the upload order. Each point
// gets a new id on every upload.
void storePoints(DatabaseSession& s, const std::string& trackId, const data::JsonTrack& track) {
    s.exec("DELETE FROM track_points WHERE track_id = ?", {trackId});
    std::int64_t seq = 0;
    for (const auto& p : track.coursePoints)
        s.exec("INSERT INTO track_points (id, track_id, seq, kind, document) VALUES (?, ?, ?, 'c', ?)",
               {Secrets::newObjectId(), trackId, toSql(seq++), data::encodeJson(p)});
    for (const auto& p : track.trackPoints)
        s.exec("INSERT INTO track_points (id, track_id, seq, kind, document) VALUES (?, ?, ?, 't', ?)",
               {Secrets::newObjectId(), trackId, toSql(seq++), data::encodeJson(p)});
}

// track._id must already be set, as trackFromRow does. Without course points the optional list
// stays unset and the query keeps only kind 't'.
void loadPoints(DatabaseSession& s, data::JsonTrackResponse& track, bool withCoursePoints) {
    const std::string trackId = track._id->oid;
    if (withCoursePoints) track.coursePoints.emplace();
    for (const auto& r :
         s.query(withCoursePoints
                     ? "SELECT id, kind, document FROM track_points WHERE track_id = ? ORDER BY seq"
                     : "SELECT id, kind, document FROM track_points WHERE track_id = ? AND kind = 't'"
                       " ORDER BY seq",
                 {trackId})) {
        const auto json = nlohmann::json::parse(textOf(r[2]));
        if (textOf(r[1]) == "c") {
            const auto in = json.get<data::JsonCoursePoint>();
            data::JsonCoursePointResponse out;
            // Copies only the PointMeasures part of the uploaded point; id, track id and date are
            // set from the row instead.
            static_cast<data::PointMeasures&>(out) = in;
            out._id = data::ObjectID{textOf(r[0])};
            out.trackID = data::ObjectID{trackId};
            // The stored date text is reparsed so replies carry the reply format; a date that does
            // not parse is left out.
            if (const auto ms = dateMs(in.date)) out.date = data::JsonDate{formatReplyDate(*ms)};
            track.coursePoints->push_back(std::move(out));
        } else {
            const auto in = json.get<data::JsonTrackPoint>();
            data::JsonTrackPointResponse out;
            out._id = data::ObjectID{textOf(r[0])};
            out.trackID = data::ObjectID{trackId};
            out.altitude = in.altitude;
            out.position = in.position;
            if (const auto ms = dateMs(in.date)) out.date = data::JsonDate{formatReplyDate(*ms)};
            out.latitude = in.latitude;
            out.longitude = in.longitude;
            out.name = in.name;
            out.notes = in.notes;
            if (in.color) {
                out.redColor = in.color->red;
                out.greenColor = in.color->green;
                out.blueColor = in.color->blue;
            }
            out.uniqueID = in.uniqueID;
            track.trackPoints.push_back(std::move(out));
        }
    }
}

} // namespace

// Checks run in order: no jsonTracks gives invalid, an undecodable or invalid track a 200 reply
// with the app's parsing text, an over-long field a 400. All tracks are then stored in one
// transaction, so a batch is kept whole or not at all.
Reply AccountService::uploadTracks(const Caller& caller, const data::RequestParameters& p, bool update) {
    if (!p.jsonTracks) return Reply::invalid();
    const auto document = data::decodeJson<data::JsonTracks>(*p.jsonTracks);
    const bool valid = document && std::all_of(document->tracks.begin(), document->tracks.end(), validTrack);
    // The client shows this text, so it comes in a reply it decodes: HTTP 200 with status "error".
    if (!valid) return Reply::error(200, data::ResponseMessage::kTrackParsingError);
    if (!std::all_of(document->tracks.begin(), document->tracks.end(), boundedTrack))
        return Reply::error(400, "A field of the request is too long");

    enum class Outcome { Stored, Limit, Forbidden, Missing } outcome = Outcome::Stored;
    nlohmann::json ids = nlohmann::json::object();
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // The count starts at the caller's current tracks and grows with each new uniqueID in this
        // request. With a limit of 100 and 99 stored, a request with two new tracks reaches 101 on
        // the second and the whole batch is refused.
        std::int64_t count =
            integerOf(s.queryRow("SELECT COUNT(*) FROM tracks WHERE user_id = ?", {caller.userId})->at(0));
        std::set<std::string> seen;
        for (const auto& t : document->tracks) {
            std::optional<SqlRow> existing;
            // A given id is looked up first; if it belongs to someone else the request is refused,
            // and if it is not found the track is looked up by its uniqueID among the caller's
            // own.
            if (t.id) {
                existing = s.queryRow("SELECT id, user_id FROM tracks WHERE id = ?", {*t.id});
                if (existing && textOf((*existing)[1]) != caller.userId) {
                    outcome = Outcome::Forbidden;
                    throw DatabaseFailure("forbidden"); // undoes the tracks stored so far
                }
            }
            if (!existing)
                existing = s.queryRow("SELECT id, user_id FROM tracks WHERE user_id = ? AND unique_id = ?",
                                      {caller.userId, *t.uniqueID});
            // An update request may only change tracks that already exist; a new one fails the
            // whole batch with 404.
            if (!existing && update) {
                outcome = Outcome::Missing;
                throw DatabaseFailure("missing");
            }
            // The set makes a uniqueID count at most once toward the limit within one request.
            if (!existing && seen.insert(*t.uniqueID).second && ++count > config_.trackLimit) {
                outcome = Outcome::Limit;
                throw DatabaseFailure("limit");
            }
            const std::string id = existing ? textOf((*existing)[0]) : Secrets::newObjectId();
            // The order matches the UPDATE placeholders, ending with unique_id and then the id of
            // the WHERE clause; for an insert the same list, with user_id and created_ms appended,
            // matches the column list.
            std::vector<SqlValue> values{
                toSql(t.readVisibility ? static_cast<std::int64_t>(*t.readVisibility) : 0),
                t.name,
                t.notes,
                t.type,
                dateMs(t.date) ? SqlValue(toSql(*dateMs(t.date))) : std::nullopt,
                toSql(t.distance),
                toSql(t.time),
                toSql(t.altitude),
                toSql(t.latitude),
                toSql(t.longitude),
                toSql(t.color ? t.color->red : std::nullopt),
                toSql(t.color ? t.color->green : std::nullopt),
                toSql(t.color ? t.color->blue : std::nullopt),
                *t.uniqueID,
                id};
            if (existing) {
                s.exec("UPDATE tracks SET visibility = ?, name = ?, notes = ?, type = ?, date_ms = ?, "
                       "distance = ?,"
                       " time = ?, altitude = ?, latitude = ?, longitude = ?, red = ?, green = ?, blue = ?,"
                       " unique_id = ? WHERE id = ?",
                       values);
            } else {
                values.push_back(caller.userId);
                values.push_back(toSql(nowMs()));
                s.exec("INSERT INTO tracks (visibility, name, notes, type, date_ms, distance, time, "
                       "altitude, latitude,"
                       " longitude, red, green, blue, unique_id, id, user_id, created_ms)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       values);
            }
            storePoints(s, id, t);
            // Maps each uniqueID to its server id, returned as {"ids": {...}} so the client can
            // learn the ids of new tracks.
            ids[*t.uniqueID] = id;
        }
    });
    // The outcome is checked before the status, since each refusal is a thrown failure that also
    // makes the transaction fail; otherwise a refusal would be answered as a storage failure.
    switch (outcome) {
    case Outcome::Limit:
        return Reply::error(200, data::ResponseMessage::kTrackLimitReached);
    case Outcome::Forbidden:
        return Reply::error(403, "Not the owner of the track");
    case Outcome::Missing:
        return Reply::error(404, "No such track");
    case Outcome::Stored:
        break;
    }
    if (!status) return storageFailure(status);
    data::JsonResponse response;
    response.message = data::ResponseMessage::kReceivedTracks;
    response.json = nlohmann::json{{"ids", ids}}.dump();
    return Reply::success(response);
}

// The caller's own tracks with e-mail, ordered by creation time and id so the order is stable;
// only track points are loaded, not course points.
Reply AccountService::userTracks(const Caller& caller) {
    data::JsonTracksResponse response;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        for (const auto& r : s.query(std::string("SELECT ") + kTrackColumns +
                                         " FROM tracks t JOIN users u ON u.id = t.user_id WHERE t.user_id = ?"
                                         " ORDER BY t.created_ms, t.id",
                                     {caller.userId})) {
            response.tracks.push_back(trackFromRow(r, true));
            loadPoints(s, response.tracks.back(), false);
        }
    });
    if (!status) return storageFailure(status);
    return Reply::json(response);
}

// Tracks of users the caller has an accepted friendship with, where the row has the caller as
// user_id; visibility 1 (friends) and 2 (everyone) both qualify. Public tracks of non-friends are
// not listed here.
Reply AccountService::sharedTracks(const Caller& caller) {
    data::JsonTracksResponse response;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        for (const auto& r : s.query(std::string("SELECT ") + kTrackColumns +
                                         " FROM tracks t JOIN users u ON u.id = t.user_id"
                                         " JOIN friendships f ON f.user_id = ? AND f.friend_id = t.user_id"
                                         " AND f.state = 'accepted' WHERE t.visibility >= 1"
                                         " ORDER BY t.created_ms, t.id",
                                     {caller.userId})) {
            response.tracks.push_back(trackFromRow(r, true));
            loadPoints(s, response.tracks.back(), false);
        }
    });
    if (!status) return storageFailure(status);
    return Reply::json(response);
}

// Visibility 0 is seen by the owner only, 1 also by friends, 2 by anyone signed in. The e-mail
// goes only to the owner and friends, and course points are included.
Reply AccountService::track(const Caller& caller, const data::RequestParameters& p) {
    if (!p.trackObjectID || !data::ObjectID::isValid(*p.trackObjectID)) return Reply::invalid();
    std::optional<data::JsonTrackResponse> found;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const auto row = s.queryRow(std::string("SELECT ") + kTrackColumns +
                                        " FROM tracks t JOIN users u ON u.id = t.user_id WHERE t.id = ?",
                                    {*p.trackObjectID});
        if (!row) return;
        const std::string owner = textOf((*row)[1]);
        const auto visibility = integerOf((*row)[3]);
        const bool mine = owner == caller.userId;
        // The friendship lookup is skipped for the owner's own track.
        const bool friends = !mine && areFriends(s, caller.userId, owner);
        if (!(mine || visibility == 2 || (visibility == 1 && friends))) return;
        found = trackFromRow(*row, mine || friends);
        loadPoints(s, *found, true);
    });
    if (!status) return storageFailure(status);
    // A track the caller may not see is answered like one that does not exist.
    if (!found) return Reply::error(404, "No such track");
    return Reply::json(*found);
}

// Tracks are named by object id or by uniqueID. Unknown object ids are skipped; if any named id
// belongs to someone else the lambda returns before deleting anything, so the request removes no
// track at all.
Reply AccountService::deleteTracks(const Caller& caller, const data::RequestParameters& p) {
    if (!p.deleteItems) return Reply::invalid();
    std::string parseError;
    const auto items = data::decodeJson<data::DeleteUniqueIDs>(*p.deleteItems, &parseError);
    if (!items) return Reply::error(400, "Malformed deleteItems: " + parseError);
    for (const auto& id : items->objectIDs)
        if (!data::ObjectID::isValid(id)) return Reply::invalid();
    bool forbidden = false;
    std::int64_t deleted = 0;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        std::set<std::string> ids;
        for (const auto& id : items->objectIDs) {
            const auto row = s.queryRow("SELECT user_id FROM tracks WHERE id = ?", {id});
            if (!row) continue;
            if (textOf((*row)[0]) != caller.userId) {
                forbidden = true;
                return;
            }
            ids.insert(id);
        }
        // uniqueIDs are looked up among the caller's tracks only, so they can never reach another
        // user's track.
        for (const auto& uniqueID : items->uniqueIDs)
            for (const auto& r : s.query("SELECT id FROM tracks WHERE user_id = ? AND unique_id = ?",
                                         {caller.userId, uniqueID}))
                ids.insert(textOf(r[0]));
        // The set merges a track named both ways: its object id and its uniqueID give one deletion
        // and a count of 1.
        for (const auto& id : ids) {
            s.exec("DELETE FROM track_points WHERE track_id = ?", {id});
            // Points are deleted first so none are left for a removed track; the user_id condition
            // limits the delete to the caller's rows.
            s.exec("DELETE FROM tracks WHERE id = ? AND user_id = ?", {id, caller.userId});
            ++deleted;
        }
    });
    if (!status) return storageFailure(status);
    // The storage status is checked first, so a failed transaction is reported as such even when a
    // foreign track was found.
    if (forbidden) return Reply::error(403, "Not the owner of the track");
    data::JsonResponse response;
    response.message = "Deleted tracks";
    response.json = nlohmann::json{{"deleted", deleted}}.dump();
    return Reply::success(response);
}

Reply AccountService::trackStatus(const Caller& caller) {
    std::int64_t count = 0;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        count =
            integerOf(s.queryRow("SELECT COUNT(*) FROM tracks WHERE user_id = ?", {caller.userId})->at(0));
    });
    if (!status) return storageFailure(status);
    data::JsonResponse response;
    // Tells the client how many tracks it has and the most it may publish, for the limit
    // uploadTracks enforces.
    response.json = nlohmann::json{{"trackCount", count}, {"trackLimit", config_.trackLimit}}.dump();
    return Reply::success(response);
}

} // namespace velmora::server
