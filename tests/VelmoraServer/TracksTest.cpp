/*
 * Exercises the track endpoints of the test server once for each engine parameter: uploading with
 * PUT /api/tracks, reading one track back by its server id, listing a user's own and shared
 * tracks, updating, deleting, the per-user track limit and who may read a track. Each test builds
 * tracks with makeTrack and wraps them with body into the jsonTracks field. It then finds the
 * server id the upload assigned with idOf and passes that id to later calls. Every TestServer is
 * followed by VELMORA_SERVER_OR_SKIP before the first call.
 */
#include "ServerTestSupport.hpp"

#include "VelmoraData/JsonTrackResponse.hpp"
#include "VelmoraData/JsonTracks.hpp"

namespace velmora::server::testing {
namespace {

using nlohmann::json;

// Fills every field with fixed values and adds `points` course points plus one named track point;
// for makeTrack("U1", 1, 5) the course points have indexes 0 to 4, altitudes 400 to 404 and dates
// 09:00:00 to 09:00:04, which the round-trip test checks at index 4.
data::JsonTrack makeTrack(const std::string& uniqueID, int visibility, int points = 3) {
    data::JsonTrack t;
    t.uniqueID = uniqueID;
    t.name = "Track " + uniqueID;
    t.type = "Hiking";
    t.date = "2024-05-01T09:00:00+0000";
    t.distance = 1234.5;
    t.latitude = 47.5;
    t.longitude = 8.25;
    t.readVisibility = visibility;
    t.color = data::JsonColor{1.0, 0.5, 0.0, 1.0};
    for (int i = 0; i < points; ++i) {
        data::JsonCoursePoint p;
        p.latitude = 47.5 + i * 0.0001;
        p.longitude = 8.25;
        p.altitude = 400.0 + i;
        p.date = "2024-05-01T09:00:0" + std::to_string(i) + "+0000";
        t.coursePoints.push_back(p);
    }
    data::JsonTrackPoint named;
    named.name = "Summit";
    // The named point's uniqueID is derived from the track's, so tracks with different uniqueIDs
    // never share a point ID.
    named.uniqueID = uniqueID + "-P";
    named.position = 1;
    named.color = data::JsonColor{0.25, 0.5, 0.75, 1.0};
    t.trackPoints.push_back(named);
    return t;
}

// The server reads uploaded tracks from the jsonTracks field, encoded with the data library's own
// encoder, so the tests send what a client sends.
json body(const std::vector<data::JsonTrack>& tracks) {
    return {{"jsonTracks", data::encodeJson(data::JsonTracks{tracks})}};
}

// The reply's json field is itself a JSON text, parsed again here, whose ids object maps each
// uploaded uniqueID to the server id; a uniqueID missing from ids gives an empty string.
std::string idOf(const HttpReply& reply, const std::string& uniqueID) {
    return json::parse(reply.body.value("json", "{}"))["ids"].value(uniqueID, "");
}

TEST_P(EngineTest, PublishedTracksRoundTripWithTheirPoints) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org", "Ann");
    // Visibility 1 and five course points, so the read below can check the last point and the
    // owner data.
    auto reply = server.call("PUT", "/api/tracks", body({makeTrack("U1", 1, 5)}), a.token);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["status"], "success");
    EXPECT_EQ(reply.body["message"], "Received tracks");
    const std::string id = idOf(reply, "U1");
    ASSERT_TRUE(data::ObjectID::isValid(id));

    // Reading one track is a POST with trackObjectID; unlike the lists, its reply carries the
    // course points and the owner's userData.
    reply = server.call("POST", "/api/tracks", {{"trackObjectID", id}}, a.token);
    ASSERT_EQ(reply.status, 200);
    const auto track = reply.body.get<data::JsonTrackResponse>();
    EXPECT_EQ(track._id->oid, id);
    EXPECT_EQ(track.name, "Track U1");
    EXPECT_EQ(track.readVisibility, 1);
    EXPECT_EQ(track.redColor, 1.0);
    EXPECT_EQ(track.date->date, "2024-05-01T09:00:00+0000");
    ASSERT_EQ(track.coursePoints->size(), 5u);
    EXPECT_EQ((*track.coursePoints)[4].altitude, 404.0);
    EXPECT_EQ((*track.coursePoints)[4].date->date, "2024-05-01T09:00:04+0000");
    ASSERT_EQ(track.trackPoints.size(), 1u);
    EXPECT_EQ(track.trackPoints[0].name, "Summit");
    EXPECT_EQ(track.trackPoints[0].blueColor, 0.75);
    EXPECT_EQ(track.userData->userName, "Ann");

    // Uploading the same uniqueID again replaces it; update by id changes it in place.
    auto changed = makeTrack("U1", 2, 2);
    // The id for U1 must equal the first one, so replacing by uniqueID keeps the server id instead
    // of assigning a new one.
    ASSERT_EQ(idOf(server.call("PUT", "/api/tracks", body({changed}), a.token), "U1"), id);
    // The update endpoint matches by server id, so the id is set here; the track now also has two
    // points and visibility 2.
    changed.id = id;
    changed.name = "Renamed";
    ASSERT_EQ(server.call("PUT", "/api/tracks/update", body({changed}), a.token).status, 200);
    const auto list =
        server.call("POST", "/api/tracks/user", json::object(), a.token).body.get<data::JsonTracksResponse>();
    ASSERT_EQ(list.tracks.size(), 1u);
    EXPECT_EQ(list.tracks[0].name, "Renamed");
    // The list is checked for the new name only; the single read that follows shows the two-point
    // replacement was stored.
    EXPECT_FALSE(list.tracks[0].coursePoints.has_value()) << "lists leave the points out";
    EXPECT_EQ(
        server.call("POST", "/api/tracks", {{"trackObjectID", id}}, a.token).body["coursePoints"].size(), 2u);

    // makeTrack never sets id, so an update naming no stored track is refused with 404 rather than
    // creating one.
    EXPECT_EQ(server.call("PUT", "/api/tracks/update", body({makeTrack("NEW", 1)}), a.token).status, 404);
}

TEST_P(EngineTest, TrackLimitAndParsingErrorsAreMessagesTheClientShows) {
    // The config hook lowers the limit to 2 so that the third new track reaches it.
    TestServer server(GetParam(), [](ServerConfig& c) { c.trackLimit = 2; });
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    ASSERT_EQ(
        server.call("PUT", "/api/tracks", body({makeTrack("U1", 0), makeTrack("U2", 0)}), a.token).status,
        200);
    // A refusal still answers HTTP 200; the error is in status and message, which the client
    // shows.
    auto reply = server.call("PUT", "/api/tracks", body({makeTrack("U3", 0)}), a.token);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["status"], "error");
    EXPECT_EQ(reply.body["message"], "Track limit reached");
    // Replacing a published track does not count against the limit.
    EXPECT_EQ(server.call("PUT", "/api/tracks", body({makeTrack("U2", 1)}), a.token).body["status"],
              "success");

    // Text that is not JSON, a track without uniqueID, readVisibility 3 (above the 0 to 2 used in
    // this file) and a latitude that is not a number must each give the same message.
    const char* broken[] = {"{not json", R"({"tracks": [{"name": "no uniqueID"}]})",
                            R"({"tracks": [{"uniqueID": "X", "readVisibility": 3}]})",
                            R"({"tracks": [{"uniqueID": "X", "coursePoints": [{"latitude": "north"}]}]})"};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        reply = server.call("PUT", "/api/tracks", {{"jsonTracks", text}}, a.token);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body["message"], "Track parsing error");
    }
    // U1 and U2 stored, U2 replaced, U3 and every broken upload refused, so the count stays at 2.
    const auto status = server.call("POST", "/api/users/tracks", json::object(), a.token);
    EXPECT_EQ(json::parse(status.body["json"].get<std::string>()),
              (json{{"trackCount", 2}, {"trackLimit", 2}}));
}

TEST_P(EngineTest, DeletionByUniqueIdsAndServerIds) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto reply = server.call(
        "PUT", "/api/tracks", body({makeTrack("U1", 0), makeTrack("U2", 0), makeTrack("U3", 0)}), a.token);
    // U1 is named by its uniqueID and U2 by its server id, leaving only U3.
    const data::DeleteUniqueIDs items{{"U1"}, {idOf(reply, "U2")}};
    ASSERT_EQ(
        server.call("DELETE", "/api/tracks", {{"deleteItems", data::encodeJson(items)}}, a.token).status,
        200);
    const auto list =
        server.call("POST", "/api/tracks/user", json::object(), a.token).body.get<data::JsonTracksResponse>();
    ASSERT_EQ(list.tracks.size(), 1u);
    EXPECT_EQ(list.tracks[0].uniqueID, "U3");
    // Broken deleteItems gives HTTP 400, unlike a broken track upload, which answers 200 with a
    // message.
    EXPECT_EQ(server.call("DELETE", "/api/tracks", {{"deleteItems", "{oops"}}, a.token).status, 400);
}

TEST_P(EngineTest, VisibilityDecidesWhoSeesATrack) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto b = server.signUp("b@example.org");
    const auto c = server.signUp("c@example.org");
    // Only a and b are friends; c stays a stranger to both.
    server.befriend(a, b);
    const auto reply =
        server.call("PUT", "/api/tracks",
                    body({makeTrack("OWN", 0), makeTrack("FRIENDS", 1), makeTrack("ALL", 2)}), a.token);
    // Visibility 0 is readable by the owner alone, 1 also by friends, 2 by everyone; a reader
    // without access gets 404.
    struct Case {
        const char* track;
        const TestUser* reader;
        int status;
    } cases[] = {{"OWN", &a, 200},     {"OWN", &b, 404},     {"OWN", &c, 404}, {"FRIENDS", &a, 200},
                 {"FRIENDS", &b, 200}, {"FRIENDS", &c, 404}, {"ALL", &b, 200}, {"ALL", &c, 200}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.track) + " read by " + k.reader->email);
        const auto r =
            server.call("POST", "/api/tracks", {{"trackObjectID", idOf(reply, k.track)}}, k.reader->token);
        EXPECT_EQ(r.status, k.status);
        // Strangers see the owner's name, never the address.
        if (k.reader == &c && r.status == 200) {
            EXPECT_FALSE(r.body["userData"].contains("email"));
        }
    }
    // b's shared list holds a's FRIENDS and ALL but not OWN; names are sorted because the list
    // order is not checked.
    const auto shared = server.call("POST", "/api/tracks/shared", json::object(), b.token)
                            .body.get<data::JsonTracksResponse>();
    std::vector<std::string> names;
    for (const auto& t : shared.tracks)
        names.push_back(*t.uniqueID);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ALL", "FRIENDS"}));
    // c can read ALL directly, yet c's shared list is empty, so the shared list only offers tracks
    // of friends.
    EXPECT_TRUE(server.call("POST", "/api/tracks/shared", json::object(), c.token).body["tracks"].empty());
}

} // namespace
} // namespace velmora::server::testing
