/*
 * Exercises the friend and location endpoints end to end on the engine GetParam names. Each test
 * signs users up on a TestServer and checks both HTTP replies and the events each EventReader
 * receives. Friend requests go by friend code and become a friendship when accepted or when two
 * users ask each other. A request can also be declined, withdrawn, or swallowed by a block.
 * Positions are uploaded as the JSON that positions builds, and a friend reads them back page by
 * page, passing each reply's sync marker to the next request.
 */
#include "ServerTestSupport.hpp"

#include "VelmoraData/FriendsJsonResponse.hpp"
#include "VelmoraData/LocationsJsonResponse.hpp"

namespace velmora::server::testing {
namespace {

using nlohmann::json;

json positions(int first, int count, const std::string& track) {
    json list = json::array();
    for (int i = first; i < first + count; ++i)
        list.push_back({{"latitude", 51.0 + i * 0.001},
                        {"longitude", -0.1},
                        {"speed", 1.25},
                        {"date", "2024-05-01T10:00:0" + std::to_string(i % 10) + "+0000"},
                        {"index", i},
                        {"trackUniqueID", track}});
    return {{"jsonLocations", json{{"locations", list}, {"currentTrackId", track}}.dump()}};
}

TEST_P(EngineTest, FriendRequestsByCodeWithTheirEvents) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org", "Ann");
    const auto b = server.signUp("b@example.org", "Bob");
    // Both event streams are open before the first request, so the events that request triggers
    // can be waited for.
    EventReader aEvents(server.port(), a.token), bEvents(server.port(), b.token);

    // a asks b by b's friend code.
    ASSERT_EQ(server
                  .call("POST", "/api/users/friends/requests",
                        {{"email", "a@example.org"}, {"friendRequestCode", b.friendCode}}, a.token)
                  .status,
              200);
    // The recipient's stream names the sender in friendID.
    EXPECT_EQ(bEvents.waitFor("newFriendRequest")["friendID"], a.id);
    auto reply = server.call("GET", "/api/users/friends/requests", nullptr, b.token);
    ASSERT_EQ(reply.status, 200);
    const auto requests = reply.body.get<data::FriendRequestsJsonResponse>();
    ASSERT_EQ(requests.friendRequests.size(), 1u);
    EXPECT_EQ(requests.friendRequests[0].friendID->oid, a.id);
    EXPECT_EQ(requests.friendRequests[0].friendName, "Ann");
    // Only the recipient sees a pending request, and the sender's list of requests stays empty.
    EXPECT_TRUE(
        server.call("GET", "/api/users/friends/requests", nullptr, a.token).body["friendRequests"].empty());

    // An unknown code is answered 404, and a's own code is answered 400.
    EXPECT_EQ(
        server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", "NOSUCHCODE"}}, a.token)
            .status,
        404);
    EXPECT_EQ(
        server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", a.friendCode}}, a.token)
            .status,
        400);

    // b accepts by naming a as friendID.
    ASSERT_EQ(
        server.call("POST", "/api/users/friends", {{"email", "b@example.org"}, {"friendID", a.id}}, b.token)
            .status,
        200);
    EXPECT_EQ(aEvents.waitFor("friendAdded")["friendID"], b.id);
    // The friend list is read with PUT. Its entry carries both ids and the friend's data, with
    // tracking off until positions are sent.
    reply = server.call("PUT", "/api/users/friends", {{"email", "a@example.org"}}, a.token);
    const auto friends = reply.body.get<data::FriendsJsonResponse>();
    ASSERT_EQ(friends.friends.size(), 1u);
    EXPECT_EQ(friends.friends[0].friendID->oid, b.id);
    EXPECT_EQ(friends.friends[0].userID->oid, a.id);
    EXPECT_EQ(friends.friends[0].friendData->userName, "Bob");
    EXPECT_EQ(friends.friends[0].friendData->isTracking, false);
    // A body naming a friendID still returns the one friend.
    EXPECT_EQ(server.call("PUT", "/api/users/friends", {{"friendID", b.id}}, a.token).body["friends"].size(),
              1u);

    ASSERT_EQ(
        server.call("DELETE", "/api/users/friends", {{"email", "b@example.org"}, {"friendID", a.id}}, b.token)
            .status,
        200);
    EXPECT_EQ(aEvents.waitFor("friendDeleted")["friendID"], b.id);
    // After the deletion a's list is empty, and a second deletion finds nothing (404).
    EXPECT_TRUE(server.call("PUT", "/api/users/friends", json::object(), a.token).body["friends"].empty());
    EXPECT_EQ(server.call("DELETE", "/api/users/friends", {{"friendID", a.id}}, b.token).status, 404);
}

TEST_P(EngineTest, DecliningWithdrawingAndCrossedRequests) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto b = server.signUp("b@example.org");
    auto request = [&](const TestUser& from, const TestUser& to) {
        return server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", to.friendCode}},
                           from.token);
    };
    // The same DELETE declines when the recipient sends it and withdraws when the sender does.
    // Each time it names the other user as friendID.
    ASSERT_EQ(request(a, b).status, 200);
    // Declined by the recipient.
    ASSERT_EQ(server.call("DELETE", "/api/users/friends/requests", {{"friendID", a.id}}, b.token).status,
              200);
    EXPECT_TRUE(
        server.call("GET", "/api/users/friends/requests", nullptr, b.token).body["friendRequests"].empty());
    // Withdrawn by the sender.
    ASSERT_EQ(request(a, b).status, 200);
    ASSERT_EQ(server.call("DELETE", "/api/users/friends/requests", {{"friendID", b.id}}, a.token).status,
              200);
    EXPECT_TRUE(
        server.call("GET", "/api/users/friends/requests", nullptr, b.token).body["friendRequests"].empty());
    // A request already withdrawn cannot be withdrawn again.
    EXPECT_EQ(server.call("DELETE", "/api/users/friends/requests", {{"friendID", b.id}}, a.token).status,
              404);
    // Each asks the other: friends.
    ASSERT_EQ(request(a, b).status, 200);
    // Crossed requests make one friendship on each side rather than two pending requests.
    ASSERT_EQ(request(b, a).status, 200);
    EXPECT_EQ(server.call("PUT", "/api/users/friends", json::object(), a.token).body["friends"].size(), 1u);
    EXPECT_EQ(server.call("PUT", "/api/users/friends", json::object(), b.token).body["friends"].size(), 1u);
}

TEST_P(EngineTest, BlockingEndsTheFriendshipAndSwallowsRequests) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto b = server.signUp("b@example.org");
    server.befriend(a, b);
    // Positions are uploaded before the block. Afterwards b's read of them is refused with 403.
    ASSERT_EQ(server.call("PUT", "/api/locations", positions(0, 2, "T"), a.token).status, 200);
    ASSERT_EQ(server.call("POST", "/api/users/friends/block", {{"friendID", b.id}}, a.token).status, 200);
    EXPECT_EQ(server.call("POST", "/api/locations", {{"friendID", a.id}}, b.token).status, 403);
    // The block also ends the friendship on the blocked user's side.
    EXPECT_TRUE(server.call("PUT", "/api/users/friends", json::object(), b.token).body["friends"].empty());
    // The blocked user's request is answered like any other and never arrives.
    EXPECT_EQ(
        server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", a.friendCode}}, b.token)
            .status,
        200);
    EXPECT_TRUE(
        server.call("GET", "/api/users/friends/requests", nullptr, a.token).body["friendRequests"].empty());
    // Once unblocked, a request from b arrives as usual.
    ASSERT_EQ(server.call("DELETE", "/api/users/friends/block", {{"friendID", b.id}}, a.token).status, 200);
    ASSERT_EQ(
        server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", a.friendCode}}, b.token)
            .status,
        200);
    EXPECT_EQ(
        server.call("GET", "/api/users/friends/requests", nullptr, a.token).body["friendRequests"].size(),
        1u);
}

TEST_P(EngineTest, PositionsArriveInOrderInPagesAfterTheSyncMarker) {
    // Pages of 4, so the 10 stored positions come back in pages of 4, 4 and 2.
    TestServer server(GetParam(), [](ServerConfig& c) { c.positionsPageSize = 4; });
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto b = server.signUp("b@example.org");
    server.befriend(a, b);
    EventReader bEvents(server.port(), b.token);

    // Resetting locations starts tracking and sends startTracking. Transmitting is a separate flag
    // with its own event.
    ASSERT_EQ(server.call("PUT", "/api/locations/status", {{"resetLocations", true}}, a.token).status, 200);
    EXPECT_EQ(bEvents.waitFor("startTracking")["friendID"], a.id);
    ASSERT_EQ(server.call("PUT", "/api/locations/status", {{"isTransmittingLocation", true}}, a.token).status,
              200);
    bEvents.waitFor("startTransmitting");
    // Uploads of indexes 0–5 and 6–8, then 6–9 again, leave indexes 0 to 9, with index 9 the only
    // one the resend adds.
    ASSERT_EQ(server.call("PUT", "/api/locations", positions(0, 6, "TRACK-1"), a.token).status, 200);
    ASSERT_EQ(server.call("PUT", "/api/locations", positions(6, 3, "TRACK-1"), a.token).status, 200);
    // A batch sent again (its answer was lost on the way) is stored once; what it adds is kept.
    ASSERT_EQ(server.call("PUT", "/api/locations", positions(6, 4, "TRACK-1"), a.token).status, 200);

    std::vector<int> indexes;
    std::string marker;
    int pages = 0;
    // Each request sends the marker from the previous page. An empty marker reads from the start.
    // The bound of 5 pages stops a loop that never reports its end.
    for (bool more = true; more; ++pages) {
        const auto reply =
            server.call("POST", "/api/locations",
                        {{"friendID", a.id}, {"syncMarker", marker}, {"trackUniqueID", "TRACK-1"}}, b.token);
        ASSERT_EQ(reply.status, 200) << reply.body.dump();
        const auto page = reply.body.get<data::LocationsJsonResponse>();
        EXPECT_EQ(page.currentTrackId, "TRACK-1");
        for (const auto& l : page.locations) {
            indexes.push_back(static_cast<int>(*l.index));
            EXPECT_EQ(l.userID->oid, a.id);
            EXPECT_EQ(l.speed, 1.25);
        }
        // A missing moreComing counts as no more pages.
        more = page.moreComing.value_or(false);
        marker = *page.syncMarker;
        ASSERT_LT(pages, 5);
    }
    // 10 positions at 4 per page take exactly three pages.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Without a marker the first page is returned, with each date wrapped in a $date object.
    const auto first = server.call("POST", "/api/locations", {{"friendID", a.id}}, b.token).body;
    EXPECT_EQ(first["locations"][0]["date"]["$date"], "2024-05-01T10:00:00+0000");
    // Index 1's latitude is 51.0 + 1 × 0.001.
    EXPECT_DOUBLE_EQ(first["locations"][1]["latitude"].get<double>(), 51.001);
    // Nothing new after the last marker.
    EXPECT_TRUE(server.call("POST", "/api/locations", {{"friendID", a.id}, {"syncMarker", marker}}, b.token)
                    .body["locations"]
                    .empty());

    auto list = server.call("PUT", "/api/users/friends", json::object(), b.token)
                    .body.get<data::FriendsJsonResponse>();
    EXPECT_EQ(list.friends[0].friendData->isTracking, true);
    EXPECT_EQ(list.friends[0].friendData->isTransmittingLocation, true);
    // locationCount counts the 10 distinct positions, not the 13 sent (6 + 3 + 4).
    EXPECT_EQ(list.friends[0].friendData->locationCount, 10);

    ASSERT_EQ(server.call("PUT", "/api/locations/status", {{"stopRecordingTrack", true}}, a.token).status,
              200);
    // The stopTracking event carries the reading user's own id as userID.
    EXPECT_EQ(bEvents.waitFor("stopTracking")["userID"], b.id);
    list = server.call("PUT", "/api/users/friends", json::object(), b.token)
               .body.get<data::FriendsJsonResponse>();
    EXPECT_EQ(list.friends[0].friendData->isTracking, false);
    // The expected stop date is the date given to index 0.
    EXPECT_EQ(list.friends[0].friendData->stopRecordingDate->date, "2024-05-01T10:00:00+0000");

    // A new live track starts afresh.
    ASSERT_EQ(server.call("PUT", "/api/locations/status", {{"resetLocations", true}}, a.token).status, 200);
    // After a new reset, a read without a marker is empty, so the earlier track's positions are
    // not served.
    EXPECT_TRUE(
        server.call("POST", "/api/locations", {{"friendID", a.id}}, b.token).body["locations"].empty());
}

TEST_P(EngineTest, PositionUploadsAreValidated) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    struct Case {
        const char* name;
        std::string document;
    } cases[] = {
        {"latitude out of range", R"({"locations": [{"latitude": 91, "longitude": 0}]})"},
        {"no longitude", R"({"locations": [{"latitude": 1}]})"},
        {"text for a number", R"({"locations": [{"latitude": "1", "longitude": 0}]})"},
        {"not an object", R"([1, 2])"},
    };
    // Each malformed document is refused as a whole with 400.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server.call("PUT", "/api/locations", {{"jsonLocations", c.document}}, a.token).status, 400);
    }
    // A friendID that is not an id, and a status update with no fields, are both answered 400.
    EXPECT_EQ(server.call("POST", "/api/locations", {{"friendID", "not an id"}}, a.token).status, 400);
    EXPECT_EQ(server.call("PUT", "/api/locations/status", json::object(), a.token).status, 400);
}

} // namespace
} // namespace velmora::server::testing
