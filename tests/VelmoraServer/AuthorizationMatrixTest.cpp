/*
 * Checks who may reach what through the server's user, friend, location and track endpoints.
 * AuthorizationMatrix builds one scene per test: four users with fixed relations, A's position and
 * three tracks, plus expired, tampered and revoked tokens. The first test sends each bad token to
 * each listed endpoint, then A's valid token to the endpoints not marked destructive. The second
 * test sends each case as each actor and compares the status with that actor's column.
 */
#include "ServerTestSupport.hpp"

#include "VelmoraData/FriendsJsonResponse.hpp"
#include "VelmoraData/JsonResponse.hpp"
#include "VelmoraData/JsonTrackResponse.hpp"
#include "VelmoraData/JsonTracks.hpp"
#include "VelmoraData/LocationsJsonResponse.hpp"

namespace velmora::server::testing {
namespace {

using nlohmann::json;

// Returns true when the body, dumped and decoded again, fits the client's record type T; it checks
// the shape of a reply, not its values.
template <class T> bool decodes(const json& body) { return data::decodeJson<T>(body.dump()).has_value(); }

// A and B are friends, C is a stranger, D has asked A to be friends. A shares positions and
// three tracks: private, for friends and for everyone.
class AuthorizationMatrix {
  public:
    // Order matters: x signs up first and the clock moves 600 s before the others, then 500 s more
    // at the end, so with a 1000 s token life x's 1100 s old token has expired and the others, at
    // 500 s, are valid.
    explicit AuthorizationMatrix(const std::string& engine)
        : server(engine, [](ServerConfig& config) { config.tokenLifetimeSeconds = 1000; }) {
        // On a skipped engine the members stay empty, and the tests leave through the skip macro.
        if (server.skipped()) return;
        expiring = server.signUp("x@example.org");
        server.clock().advance(600);
        a = server.signUp("a@example.org", "Ann");
        b = server.signUp("b@example.org", "Bob");
        c = server.signUp("c@example.org", "Cid");
        d = server.signUp("d@example.org", "Dee");
        server.befriend(a, b);
        // D asks A using A's friend code, which leaves a pending request that the cases refer to.
        EXPECT_EQ(
            server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", a.friendCode}}, d.token)
                .status,
            200);
        const json locations{{"locations", {{{"latitude", 1.0}, {"longitude", 2.0}}}},
                             {"currentTrackId", "T"}};
        EXPECT_EQ(server.call("PUT", "/api/locations", {{"jsonLocations", locations.dump()}}, a.token).status,
                  200);
        data::JsonTracks tracks;
        // Visibility 0, 1 and 2 give the private, friends and everyone tracks, with uniqueIDs V0
        // to V2 and two course points each.
        for (int visibility = 0; visibility <= 2; ++visibility) {
            data::JsonTrack t;
            t.uniqueID = "V" + std::to_string(visibility);
            t.readVisibility = visibility;
            t.coursePoints.resize(2);
            tracks.tracks.push_back(t);
        }
        const auto reply =
            server.call("PUT", "/api/tracks", {{"jsonTracks", data::encodeJson(tracks)}}, a.token);
        // The reply's json field is a string holding an ids map from uniqueID to server object id,
        // and track[v] stays empty when an id is missing.
        const auto ids = json::parse(reply.body.value("json", "{}"))["ids"];
        for (int v = 0; v <= 2; ++v)
            track[v] = ids.value("V" + std::to_string(v), "");
        // A second session for A is opened and signed out at once, giving a token that was valid
        // and is now revoked.
        revoked =
            server
                .call("POST", "/api/users/login", {{"email", "a@example.org"}, {"password", "correct horse"}})
                .body.value("token", "");
        EXPECT_EQ(server.call("DELETE", "/api/users/login", nullptr, revoked).status, 200);
        tampered = a.token;
        // The tampered token differs from A's token only in its last character.
        tampered.back() = tampered.back() == '0' ? '1' : '0';
        server.clock().advance(500); // x's token is 1100 s old now, the others 500 s
    }

    TestServer server;
    TestUser a, b, c, d, expiring;
    std::string track[3], revoked, tampered;
};

struct Endpoint {
    const char* method;
    const char* path;
    json body;
    std::function<bool(const json&)> decodes; // the client's record for the reply
    bool destructive = false;                 // not called with a valid token here
};

TEST_P(EngineTest, EveryEndpointRefusesMissingExpiredTamperedAndRevokedTokens) {
    AuthorizationMatrix m(GetParam());
    VELMORA_SERVER_OR_SKIP(m.server);
    // A well-formed 24-character id that belongs to no user, for the endpoints that take an id.
    const std::string someId(24, 'a');
    const std::vector<Endpoint> endpoints = {
        {"GET", "/api/users", nullptr, decodes<data::JsonResponse>},
        {"PUT", "/api/users", {{"userVersion", "2"}}, decodes<data::JsonResponse>},
        {"DELETE", "/api/users", nullptr, decodes<data::JsonResponse>, true},
        {"POST", "/api/users/data", json::object(), decodes<data::JsonResponse>},
        {"DELETE", "/api/users/login", nullptr, decodes<data::JsonResponse>, true},
        {"PUT", "/api/users/friends", {{"email", "a@example.org"}}, decodes<data::FriendsJsonResponse>},
        {"POST", "/api/users/friends", {{"friendID", someId}}, decodes<data::JsonResponse>},
        {"DELETE", "/api/users/friends", {{"friendID", someId}}, decodes<data::JsonResponse>},
        {"GET", "/api/users/friends/requests", nullptr, decodes<data::FriendRequestsJsonResponse>},
        {"POST",
         "/api/users/friends/requests",
         {{"friendRequestCode", "NOSUCHCODE"}},
         decodes<data::JsonResponse>},
        {"DELETE", "/api/users/friends/requests", {{"friendID", someId}}, decodes<data::JsonResponse>},
        {"POST", "/api/users/friends/block", {{"friendID", someId}}, decodes<data::JsonResponse>},
        {"DELETE", "/api/users/friends/block", {{"friendID", someId}}, decodes<data::JsonResponse>},
        {"PUT", "/api/locations/status", {{"isTransmittingLocation", true}}, decodes<data::JsonResponse>},
        {"PUT", "/api/locations", {{"jsonLocations", R"({"locations": []})"}}, decodes<data::JsonResponse>},
        {"POST", "/api/locations", {{"friendID", someId}}, decodes<data::JsonResponse>},
        {"PUT", "/api/tracks", {{"jsonTracks", R"({"tracks": []})"}}, decodes<data::JsonResponse>},
        {"PUT", "/api/tracks/update", {{"jsonTracks", R"({"tracks": []})"}}, decodes<data::JsonResponse>},
        {"POST", "/api/tracks/user", json::object(), decodes<data::JsonTracksResponse>},
        {"POST", "/api/tracks/shared", json::object(), decodes<data::JsonTracksResponse>},
        {"POST", "/api/tracks", {{"trackObjectID", m.track[2]}}, decodes<data::JsonTrackResponse>},
        {"DELETE",
         "/api/tracks",
         {{"deleteItems", R"({"uniqueIDs": [], "objectIDs": []})"}},
         decodes<data::JsonResponse>},
        {"POST", "/api/users/tracks", json::object(), decodes<data::JsonResponse>},
        {"GET", "/api/events", nullptr, decodes<data::JsonResponse>, true},
    };
    // Missing, expired, tampered and revoked tokens plus two malformed ones; each must get 401
    // with a body that decodes as JsonResponse.
    const std::pair<const char*, std::string> badTokens[] = {{"no token", ""},
                                                             {"expired", m.expiring.token},
                                                             {"tampered", m.tampered},
                                                             {"revoked", m.revoked},
                                                             {"not hexadecimal", std::string(64, 'z')},
                                                             {"short", "abc"}};
    for (const auto& e : endpoints) {
        for (const auto& [name, token] : badTokens) {
            SCOPED_TRACE(std::string(e.method) + " " + e.path + " with " + name);
            const auto reply = m.server.call(e.method, e.path, e.body, token);
            EXPECT_EQ(reply.status, 401);
            EXPECT_TRUE(decodes<data::JsonResponse>(reply.body));
        }
        // Deleting A or signing A out would spoil the scene for the rest of the loop, so
        // destructive endpoints get only the bad tokens.
        if (e.destructive) continue;
        SCOPED_TRACE(std::string(e.method) + " " + e.path + " as A");
        const auto reply = m.server.call(e.method, e.path, e.body, m.a.token);
        // With A's token the call needs only to stay below a server error and to decode as the
        // endpoint's record type.
        EXPECT_LT(reply.status, 500) << reply.body.dump();
        EXPECT_TRUE(e.decodes(reply.body)) << reply.body.dump();
    }
}

TEST_P(EngineTest, EachActorReachesOnlyWhatIsTheirs) {
    AuthorizationMatrix m(GetParam());
    VELMORA_SERVER_OR_SKIP(m.server);
    // A well-formed id that names no user and no track.
    const std::string guessed = "0123456789abcdef01234567";
    // update builds a request renaming A's track v by its object id, and remove builds one
    // deleting it.
    auto update = [&](int v) {
        data::JsonTrack t;
        t.id = m.track[v];
        t.uniqueID = "V" + std::to_string(v);
        t.name = "taken over";
        return json{{"jsonTracks", data::encodeJson(data::JsonTracks{{t}})}};
    };
    auto remove = [&](int v) {
        return json{{"deleteItems", data::encodeJson(data::DeleteUniqueIDs{{}, {m.track[v]}})}};
    };
    // B, as A's friend, reads A's positions and the friends' track; C and D reach only the public
    // track; unknown tracks get 404; and A asking for its own positions through friendID gets 403.
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        json body;
        int a, b, c, d; // expected status per actor; 0: not called
    } cases[] = {
        {"A's positions", "POST", "/api/locations", {{"friendID", m.a.id}}, 403, 200, 403, 403},
        {"guessed user's positions", "POST", "/api/locations", {{"friendID", guessed}}, 403, 403, 403, 403},
        {"private track", "POST", "/api/tracks", {{"trackObjectID", m.track[0]}}, 200, 404, 404, 404},
        {"friends' track", "POST", "/api/tracks", {{"trackObjectID", m.track[1]}}, 200, 200, 404, 404},
        {"public track", "POST", "/api/tracks", {{"trackObjectID", m.track[2]}}, 200, 200, 200, 200},
        {"guessed track", "POST", "/api/tracks", {{"trackObjectID", guessed}}, 404, 404, 404, 404},
        {"update A's track", "PUT", "/api/tracks/update", update(1), 0, 403, 403, 403},
        {"delete A's track", "DELETE", "/api/tracks", remove(2), 0, 403, 403, 403},
        {"A's address in a friend list request",
         "PUT",
         "/api/users/friends",
         {{"email", "a@example.org"}},
         200,
         403,
         403,
         403},
        {"accepting as A",
         "POST",
         "/api/users/friends",
         {{"email", "a@example.org"}, {"friendID", m.d.id}},
         0,
         403,
         403,
         403},
        {"accepting D's request to A",
         "POST",
         "/api/users/friends",
         {{"friendID", m.d.id}},
         0,
         404,
         404,
         404},
        {"removing A's friend B", "DELETE", "/api/users/friends", {{"friendID", m.b.id}}, 0, 404, 404, 404},
        {"status as A",
         "PUT",
         "/api/locations/status",
         {{"email", "a@example.org"}, {"isTransmittingLocation", false}},
         200,
         403,
         403,
         403},
        {"A's address in a data request",
         "POST",
         "/api/users/data",
         {{"email", "a@example.org"}},
         200,
         403,
         403,
         403},
    };
    const TestUser* actors[] = {&m.b, &m.c, &m.d, &m.a}; // A last: its calls may change what the others see
    for (const auto& k : cases) {
        for (const TestUser* actor : actors) {
            // Picks this actor's column of the case, and a 0 there skips the call.
            const int expected = actor == &m.a ? k.a : actor == &m.b ? k.b : actor == &m.c ? k.c : k.d;
            if (expected == 0) continue;
            SCOPED_TRACE(std::string(k.name) + " by " + actor->email);
            EXPECT_EQ(m.server.call(k.method, k.path, k.body, actor->token).status, expected);
        }
    }
    // C's own views hold nothing of A's.
    EXPECT_TRUE(m.server.call("PUT", "/api/users/friends", {{"friendID", m.a.id}}, m.c.token)
                    .body["friends"]
                    .empty());
    // C is no friend of A, so C's shared list is empty even though A has a public track.
    EXPECT_TRUE(
        m.server.call("POST", "/api/tracks/shared", json::object(), m.c.token).body["tracks"].empty());
    EXPECT_TRUE(m.server.call("GET", "/api/users/friends/requests", nullptr, m.c.token)
                    .body["friendRequests"]
                    .empty());
    // And A's tracks are as they were.
    EXPECT_EQ(m.server.call("POST", "/api/tracks/user", json::object(), m.a.token).body["tracks"].size(), 3u);
}

} // namespace
} // namespace velmora::server::testing
