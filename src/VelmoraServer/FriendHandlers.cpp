// The friend endpoints of AccountService.
#include "VelmoraData/FriendsJsonResponse.hpp"
#include "VelmoraServer/AccountService.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::server {

// Reads only the row from a to b. Accepting writes an accepted row in each direction, so either
// order answers the same.
bool AccountService::areFriends(DatabaseSession& s, const std::string& a, const std::string& b) {
    // Blocking removes the accepted edges, so an accepted edge is always an unblocked friendship.
    return s
        .queryRow("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ? AND state = 'accepted'",
                  {a, b})
        .has_value();
}

// Ids from the user's accepted rows, in the order the engine returns them.
std::vector<std::string> AccountService::friendsOf(DatabaseSession& s, const std::string& userId) {
    std::vector<std::string> ids;
    for (const auto& r :
         s.query("SELECT friend_id FROM friendships WHERE user_id = ? AND state = 'accepted'", {userId}))
        ids.push_back(textOf(r[0]));
    return ids;
}

Reply AccountService::friendList(const Caller& caller, const data::RequestParameters& p) {
    // A malformed friendID filter is refused before any query.
    if (p.friendID && !data::ObjectID::isValid(*p.friendID)) return Reply::invalid();
    data::FriendsJsonResponse response;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Columns: friendship row id, friend id, creation time, the friend's user fields, and last
        // the number of positions the friend has stored. Sorting by name and then id keeps a
        // stable order when names tie.
        for (const auto& r :
             s.query("SELECT f.id, f.friend_id, f.created_ms, u.user_name, u.email, u.is_transmitting, "
                     "u.is_tracking,"
                     " u.user_version, u.current_track_id, u.stop_recording_ms,"
                     " (SELECT COUNT(*) FROM positions p WHERE p.user_id = u.id)"
                     " FROM friendships f JOIN users u ON u.id = f.friend_id"
                     " WHERE f.user_id = ? AND f.state = 'accepted' ORDER BY u.user_name, u.id",
                     {caller.userId})) {
            // The friendID filter is applied here. If that user is not a friend, the list comes
            // back empty rather than as 404.
            if (p.friendID && textOf(r[1]) != *p.friendID) continue;
            data::FriendJsonResponse entry;
            entry._id = data::ObjectID{textOf(r[0])};
            entry.friendID = data::ObjectID{textOf(r[1])};
            entry.userID = data::ObjectID{caller.userId};
            entry.date = data::JsonDate{formatReplyDate(integerOf(r[2]))};
            data::FriendUserData friendData;
            friendData.userName = r[3];
            friendData.email = r[4];
            // Flags are stored as integers; any nonzero value is true.
            friendData.isTransmittingLocation = integerOf(r[5]) != 0;
            friendData.isTracking = integerOf(r[6]) != 0;
            friendData.version = r[7];
            friendData.currentTrackId = r[8];
            // A NULL stop time leaves the date absent.
            if (r[9]) friendData.stopRecordingDate = data::JsonDate{formatReplyDate(integerOf(r[9]))};
            friendData.locationCount = integerOf(r[10]);
            entry.friendData = std::move(friendData);
            response.friends.push_back(std::move(entry));
        }
    });
    if (!status) return storageFailure(status);
    return Reply::json(response);
}

Reply AccountService::friendRequests(const Caller& caller) {
    data::FriendRequestsJsonResponse response;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Requests received: pending rows where the caller is the target, oldest first. friendID
        // here is the sender.
        for (const auto& r :
             s.query("SELECT f.id, f.user_id, f.created_ms, u.user_name, u.email, u.image, u.user_version"
                     " FROM friendships f JOIN users u ON u.id = f.user_id"
                     " WHERE f.friend_id = ? AND f.state = 'pending' ORDER BY f.created_ms, f.id",
                     {caller.userId})) {
            data::FriendRequestJsonResponse entry;
            entry._id = data::ObjectID{textOf(r[0])};
            entry.friendID = data::ObjectID{textOf(r[1])};
            entry.userID = data::ObjectID{caller.userId};
            entry.date = data::JsonDate{formatReplyDate(integerOf(r[2]))};
            entry.friendName = r[3];
            entry.friendEmail = r[4];
            // blockUser deletes pending rows in both directions, and sendRequest adds none while a
            // block stands either way.
            entry.blocked = false;
            // Image, version, name and email, in the struct's field order.
            entry.friendData = data::FriendRequestUserData{r[5], r[6], r[3], r[4]};
            response.friendRequests.push_back(std::move(entry));
        }
    });
    if (!status) return storageFailure(status);
    return Reply::json(response);
}

Reply AccountService::sendRequest(const Caller& caller, const data::RequestParameters& p) {
    // Codes longer than 64 bytes are refused before any query. Folding to upper case lets "ab12"
    // match "AB12".
    if (!p.friendRequestCode || p.friendRequestCode->size() > 64) return Reply::invalid();
    std::string code = *p.friendRequestCode;
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Nothing stays when the request is swallowed (a block, already friends, already sent). It
    // replies success without a push.
    enum class Outcome { NotFound, Self, Sent, Accepted, Nothing } outcome = Outcome::Nothing;
    std::string target;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // A disabled account's code finds nothing and gets the same 404 as a wrong code.
        const auto row = s.queryRow("SELECT id FROM users WHERE friend_code = ? AND disabled = 0", {code});
        if (!row) {
            outcome = Outcome::NotFound;
            return;
        }
        target = textOf((*row)[0]);
        if (target == caller.userId) {
            outcome = Outcome::Self;
            return;
        }
        // A block either way swallows the request: the blocked user learns nothing from the reply.
        if (s.queryRow("SELECT 1 FROM friendships WHERE ((user_id = ? AND friend_id = ?) OR (user_id = ? AND "
                       "friend_id = ?))"
                       " AND state = 'blocked'",
                       {caller.userId, target, target, caller.userId}) ||
            areFriends(s, caller.userId, target))
            return;
        // The target already asked the caller, so this request completes the friendship.
        if (s.queryRow("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ? AND state = 'pending'",
                       {target, caller.userId})) {
            // Both asked each other: that is an acceptance.
            s.exec("UPDATE friendships SET state = 'accepted' WHERE user_id = ? AND friend_id = ?",
                   {target, caller.userId});
            // Any caller-to-target row is removed before the accepted one is inserted, leaving one
            // row in each direction.
            s.exec("DELETE FROM friendships WHERE user_id = ? AND friend_id = ?", {caller.userId, target});
            s.exec("INSERT INTO friendships (id, user_id, friend_id, state, created_ms) VALUES (?, ?, ?, "
                   "'accepted', ?)",
                   {Secrets::newObjectId(), caller.userId, target, toSql(nowMs())});
            outcome = Outcome::Accepted;
            return;
        }
        // A row from the caller already exists (an earlier request), so nothing is inserted and no
        // push repeats.
        if (s.queryRow("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?",
                       {caller.userId, target}))
            return;
        s.exec("INSERT INTO friendships (id, user_id, friend_id, state, created_ms) VALUES (?, ?, ?, "
               "'pending', ?)",
               {Secrets::newObjectId(), caller.userId, target, toSql(nowMs())});
        outcome = Outcome::Sent;
    });
    if (!status) return storageFailure(status);
    // Pushes go out only after the transaction has committed, so a rolled-back change sends none.
    switch (outcome) {
    case Outcome::NotFound:
        return Reply::error(404, "Friend request code not found");
    case Outcome::Self:
        // Asking oneself is answered as invalid input, unlike the 404 for a missing code.
        return Reply::invalid();
    case Outcome::Sent:
        push(target, "newFriendRequest", caller.userId);
        break;
    case Outcome::Accepted:
        push(target, "friendAdded", caller.userId);
        push(caller.userId, "friendAdded", target);
        break;
    case Outcome::Nothing:
        break;
    }
    return Reply::success();
}

Reply AccountService::acceptFriend(const Caller& caller, const data::RequestParameters& p) {
    if (!p.friendID || !data::ObjectID::isValid(*p.friendID)) return Reply::invalid();
    const std::string other = *p.friendID;
    bool found = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Only a pending request from the other user to the caller can be accepted. The caller's
        // own sent request cannot be.
        if (!s.queryRow("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ? AND state = 'pending'",
                        {other, caller.userId}))
            return;
        found = true;
        // The same three steps as the mutual case of sendRequest: accept the received row, drop
        // any row the caller had toward the other, and insert the caller's accepted row.
        s.exec("UPDATE friendships SET state = 'accepted' WHERE user_id = ? AND friend_id = ?",
               {other, caller.userId});
        s.exec("DELETE FROM friendships WHERE user_id = ? AND friend_id = ?", {caller.userId, other});
        s.exec("INSERT INTO friendships (id, user_id, friend_id, state, created_ms) VALUES (?, ?, ?, "
               "'accepted', ?)",
               {Secrets::newObjectId(), caller.userId, other, toSql(nowMs())});
    });
    if (!status) return storageFailure(status);
    if (!found) return Reply::error(404, "No such friend request");
    push(other, "friendAdded", caller.userId);
    push(caller.userId, "friendAdded", other);
    return Reply::success();
}

Reply AccountService::removeFriend(const Caller& caller, const data::RequestParameters& p) {
    if (!p.friendID || !data::ObjectID::isValid(*p.friendID)) return Reply::invalid();
    const std::string other = *p.friendID;
    bool found = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // found is read in the same transaction as the delete, so it reflects the rows removed.
        found = areFriends(s, caller.userId, other);
        // Both accepted directions go. Pending and blocked rows stay.
        s.exec("DELETE FROM friendships WHERE state = 'accepted' AND ((user_id = ? AND friend_id = ?)"
               " OR (user_id = ? AND friend_id = ?))",
               {caller.userId, other, other, caller.userId});
    });
    if (!status) return storageFailure(status);
    if (!found) return Reply::error(404, "No such friend");
    push(other, "friendDeleted", caller.userId);
    push(caller.userId, "friendDeleted", other);
    return Reply::success();
}

Reply AccountService::declineRequest(const Caller& caller, const data::RequestParameters& p) {
    if (!p.friendID || !data::ObjectID::isValid(*p.friendID)) return Reply::invalid();
    const std::string other = *p.friendID;
    bool found = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Declining a request received and withdrawing one sent are the same removal.
        found =
            !s.query("SELECT 1 FROM friendships WHERE state = 'pending' AND ((user_id = ? AND friend_id = ?)"
                     " OR (user_id = ? AND friend_id = ?))",
                     {caller.userId, other, other, caller.userId})
                 .empty();
        s.exec("DELETE FROM friendships WHERE state = 'pending' AND ((user_id = ? AND friend_id = ?)"
               " OR (user_id = ? AND friend_id = ?))",
               {caller.userId, other, other, caller.userId});
    });
    if (!status) return storageFailure(status);
    if (!found) return Reply::error(404, "No such friend request");
    // Only the other user is told. Declining and withdrawing send the same message.
    push(other, "friendDeleted", caller.userId);
    return Reply::success();
}

Reply AccountService::blockUser(const Caller& caller, const data::RequestParameters& p) {
    // A user cannot block themselves.
    if (!p.friendID || !data::ObjectID::isValid(*p.friendID) || *p.friendID == caller.userId)
        return Reply::invalid();
    const std::string other = *p.friendID;
    bool wasFriend = false, exists = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Unlike sendRequest, this lookup does not filter out disabled accounts, so they can be
        // blocked too.
        exists = s.queryRow("SELECT 1 FROM users WHERE id = ?", {other}).has_value();
        if (!exists) return;
        wasFriend = areFriends(s, caller.userId, other);
        // Removes pending and accepted rows in both directions. A block the other user holds on
        // the caller is kept.
        s.exec("DELETE FROM friendships WHERE state <> 'blocked' AND ((user_id = ? AND friend_id = ?)"
               " OR (user_id = ? AND friend_id = ?))",
               {caller.userId, other, other, caller.userId});
        // Only the caller's own earlier block can remain here, so replacing it leaves one block
        // row from caller to other.
        s.exec("DELETE FROM friendships WHERE user_id = ? AND friend_id = ?", {caller.userId, other});
        s.exec("INSERT INTO friendships (id, user_id, friend_id, state, created_ms) VALUES (?, ?, ?, "
               "'blocked', ?)",
               {Secrets::newObjectId(), caller.userId, other, toSql(nowMs())});
    });
    if (!status) return storageFailure(status);
    if (!exists) return Reply::error(404, "No such user");
    // The friendDeleted pushes go out only when an accepted friendship ended.
    if (wasFriend) {
        push(other, "friendDeleted", caller.userId);
        push(caller.userId, "friendDeleted", other);
    }
    return Reply::success();
}

Reply AccountService::unblockUser(const Caller& caller, const data::RequestParameters& p) {
    if (!p.friendID || !data::ObjectID::isValid(*p.friendID)) return Reply::invalid();
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Removes only the caller's own block; a block the other user holds stays. It succeeds
        // even when no block existed.
        s.exec("DELETE FROM friendships WHERE user_id = ? AND friend_id = ? AND state = 'blocked'",
               {caller.userId, *p.friendID});
    });
    if (!status) return storageFailure(status);
    return Reply::success();
}

} // namespace velmora::server
