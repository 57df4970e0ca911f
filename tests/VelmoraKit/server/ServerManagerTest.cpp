/*
 * Tests how ServerManager turns HTTP replies into records or named errors, what each request puts
 * on the wire, where sign-in credentials are stored, which addresses the token may travel to, and
 * how incoming messages are routed. Most tests point a ClientUnderTest (manager, secure store,
 * preferences and notifications wired together) at a RecordingServer, which answers as told and
 * keeps every request it saw. waitFor blocks until the completion passed to a manager call has run
 * and returns its result. One test runs against the real account server, and the last one blocks
 * the manager's serial queue to show that requests leave only from it.
 */
#include "ServerClientSupport.hpp"
#include "VelmoraServer/ServerTestSupport.hpp"

#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace velmora;
using velmora::testing::ClientUnderTest;
using velmora::testing::RecordingServer;
using velmora::testing::waitFor;

namespace {

// Builds a reply carrying only a status and a body, the way decodeReply receives one from the
// network; every other member keeps its default.
HttpResponse reply(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body.assign(body.begin(), body.end());
    return r;
}

// A ServerError without an error code reads as "transport"; the refused and cancelled cases below
// expect exactly this name.
std::string errorName(const ServerError& e) { return e.error ? urlErrorName(*e.error) : "transport"; }

} // namespace

// Every status class of a reply, the edge cases among them: 304 reads like 200, 401 is a client
// error like any 4xx, 302 is no success.
TEST(ServerManagerStatus, RepliesMapToRecordsOrErrors) {
    // One reply and the outcome expected from it; the name feeds SCOPED_TRACE so a failure shows
    // which row broke.
    struct Case {
        const char* name;
        HttpResponse response;
        const char* expected; // "ok" or the error's name
    };
    // These two replies set no status at all, only the transport failure or the cancel flag.
    HttpResponse refused;
    refused.transportError = "Connection refused";
    HttpResponse cancelled;
    cancelled.cancelled = true;
    // A body that decodes into JsonResponse, reused under other statuses: the 500 row shows that
    // the status class wins over a decodable body.
    const std::string success = R"({"status":"success","token":"abc","verified":true})";
    // 429 gets its own error kind ahead of the general 4xx rule, while 101 and 600 fall outside
    // the 2xx to 5xx classes and count as plain HTTP errors.
    const std::vector<Case> cases = {
        {"200", reply(200, success), "ok"},
        {"201", reply(201, success), "ok"},
        {"304 like 200", reply(304, success), "ok"},
        {"200 without a body", reply(200, ""), "noData"},
        {"200 not JSON", reply(200, "<html>"), "decodingError"},
        {"200 a member of the wrong kind", reply(200, R"({"verified":"yes"})"), "decodingError"},
        {"200 an array", reply(200, "[]"), "decodingError"},
        {"429", reply(429, R"({"status":"error","message":"Too many attempts"})"), "tooManyRequests"},
        {"401", reply(401, R"({"status":"error","message":"Invalid or missing token"})"), "clientError"},
        {"400", reply(400, ""), "clientError"},
        {"404", reply(404, "{}"), "clientError"},
        {"503", reply(503, "Service Unavailable"), "serverError"},
        {"500", reply(500, success), "serverError"},
        {"302", reply(302, ""), "httpError"},
        {"101", reply(101, success), "httpError"},
        {"600", reply(600, success), "httpError"},
        {"refused", refused, "transport"},
        {"cancelled", cancelled, "transport"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // decodeReply is static, so this table needs no connection or client.
        const auto result = ServerManager::decodeReply<data::JsonResponse>(c.response);
        EXPECT_EQ(result.ok() ? std::string("ok") : errorName(result.error()), c.expected);
        // Only errors from a reply of status 300 or more are checked for carrying that status; the
        // 2xx decoding failures and 101 are not checked.
        if (!result.ok() && c.response.status >= 300) {
            EXPECT_EQ(result.error().status, c.response.status);
        }
    }
    // The server's own words come with its error; a transport failure keeps its message.
    EXPECT_EQ(
        ServerManager::decodeReply<data::JsonResponse>(reply(401, R"({"status":"error","message":"Nope"})"))
            .error()
            .describe(),
        "Nope");
    // A transport failure has no body to read, so its own message is the description.
    EXPECT_EQ(ServerManager::decodeReply<data::JsonResponse>(refused).error().describe(),
              "Connection refused");
    // "$oid" and "$date" objects read as id and date texts.
    const auto friends = ServerManager::decodeReply<data::FriendsJsonResponse>(reply(
        200,
        R"({"friends":[{"friendID":{"$oid":"65f0c0ffee0123456789abcd"},"date":{"$date":"2024-05-01T10:00:00.000Z"}}]})"));
    // The friend entry's id and date come wrapped as {"$oid": ...} and {"$date": ...}, and decode
    // as optionals holding the inner text.
    ASSERT_TRUE(friends.ok());
    ASSERT_EQ(friends.value().friends.size(), 1u);
    EXPECT_EQ(friends.value().friends[0].friendID->oid, "65563662bb85707bd03a8255");
    EXPECT_EQ(friends.value().friends[0].date->date, "2024-05-01T10:00:00.000Z");
}

// The same rules over a real connection: redirects are not followed (the token would travel with
// them), and the status arrives as the server sent it.
TEST(ServerManagerStatus, OverLoopback) {
    // The same status classes as above, now passed through the real HTTP client to show it does
    // not rewrite them.
    RecordingServer server;
    ClientUnderTest client(server.baseUrl());
    client.storeToken(std::string(64, 'a'));
    struct Case {
        int status;
        const char* expected;
    };
    for (const Case c : {Case{200, "ok"}, Case{401, "clientError"}, Case{503, "serverError"},
                         Case{302, "httpError"}, Case{429, "tooManyRequests"}}) {
        SCOPED_TRACE(c.status);
        // For 302 the server names a location on itself, so a followed redirect would show up as a
        // second request.
        server.answer(c.status, R"({"status":"error","message":"said so"})",
                      c.status == 302 ? server.baseUrl() + "elsewhere" : "");
        // Drops the requests recorded so far; the answer set just before stays in force, because
        // the call that follows depends on it.
        server.clear();
        const auto result = waitFor<data::JsonResponse>([&](auto done) { client.manager->getUser(done); });
        EXPECT_EQ(result.ok() ? std::string("ok") : errorName(result.error()), c.expected);
        // Exactly one request per call: no redirect was followed and nothing was retried.
        EXPECT_EQ(server.seen().size(), 1u);
    }
}

// What goes out: method, path, JSON headers, the token only when signed in, and bodies with only
// the keys that have values.
TEST(ServerManagerRequests, BodiesHoldOnlyTheirKeys) {
    // For every endpoint, the exact request it sends is checked.
    RecordingServer server;
    ClientUnderTest client(server.baseUrl());
    using Done = std::function<void()>;
    struct Case {
        const char* name;
        std::function<void(ServerManager&, Done)> call;
        const char* method;
        const char* path;
        const char* body; // exact JSON text, "" for none
    };
    // Several bodies hold the e-mail although the call takes none, so it comes from the client's
    // stored session; bodies are compared as exact text, so key order counts, and it is
    // alphabetical rather than the order of the arguments.
    const std::vector<Case> cases = {
        {"friend list", [](ServerManager& m, Done d) { m.getFriends([d](auto) { d(); }); }, "PUT",
         "/api/users/friends", R"({"email":"ada@example.org"})"},
        {"one friend",
         [](ServerManager& m, Done d) { m.getFriend("65563662bb85707bd03a8255", [d](auto) { d(); }); }, "PUT",
         "/api/users/friends", R"({"friendID":"65f0c0ffee0123456789abcd"})"},
        {"accept", [](ServerManager& m, Done d) { m.acceptFriendRequest("f1", [d](auto) { d(); }); }, "POST",
         "/api/users/friends", R"({"email":"ada@example.org","friendID":"f1"})"},
        {"remove", [](ServerManager& m, Done d) { m.removeFriend("f1", [d](auto) { d(); }); }, "DELETE",
         "/api/users/friends", R"({"email":"ada@example.org","friendID":"f1"})"},
        {"decline", [](ServerManager& m, Done d) { m.declineFriendRequest("f1", [d](auto) { d(); }); },
         "DELETE", "/api/users/friends/requests", R"({"email":"ada@example.org","friendID":"f1"})"},
        {"requests", [](ServerManager& m, Done d) { m.getFriendRequests([d](auto) { d(); }); }, "GET",
         "/api/users/friends/requests", ""},
        {"send request", [](ServerManager& m, Done d) { m.sendFriendRequest("K7Q2", [d](auto) { d(); }); },
         "POST", "/api/users/friends/requests", R"({"email":"ada@example.org","friendRequestCode":"K7Q2"})"},
        {"user", [](ServerManager& m, Done d) { m.getUser([d](auto) { d(); }); }, "GET", "/api/users", ""},
        {"push token", [](ServerManager& m, Done d) { m.setupApnsDeviceToken("dev", [d](auto) { d(); }); },
         "PUT", "/api/users", R"({"deviceToken":"dev"})"},
        {"rename", [](ServerManager& m, Done d) { m.updateUserName("Ada L", [d](auto) { d(); }); }, "PUT",
         "/api/users", R"({"username":"Ada L"})"},
        {"user version", [](ServerManager& m, Done d) { m.updateUserVersion("7", [d](auto) { d(); }); },
         "PUT", "/api/users", R"({"userVersion":"7"})"},
        {"verify",
         [](ServerManager& m, Done d) { m.requestVerification("ada@example.org", [d](auto) { d(); }); },
         "POST", "/api/users/verify", R"({"email":"ada@example.org"})"},
        {"reset request",
         [](ServerManager& m, Done d) { m.requestPasswordReset("ada@example.org", [d](auto) { d(); }); },
         "PUT", "/api/users/account", R"({"email":"ada@example.org"})"},
        {"reset",
         [](ServerManager& m, Done d) {
             // The first argument goes out under the key "token", the second as "password" and the
             // third as "email".
             m.resetPassword("code", "new secret", "ada@example.org", [d](auto) { d(); });
         },
         "POST", "/api/users/account",
         R"({"email":"ada@example.org","password":"new secret","token":"code"})"},
        {"user data", [](ServerManager& m, Done d) { m.requestUserData([d](auto) { d(); }); }, "POST",
         "/api/users/data", ""},
        {"status",
         [](ServerManager& m, Done d) {
             // Both nullopt arguments leave their keys out of the body entirely, rather than
             // sending null.
             m.updateLocationStatus(true, std::nullopt, std::nullopt, [d](auto) { d(); });
         },
         "PUT", "/api/locations/status", R"({"isTransmittingLocation":true})"},
        {"positions", [](ServerManager& m, Done d) { m.uploadLocations("{}", [d](auto) { d(); }); }, "PUT",
         "/api/locations", R"({"jsonLocations":"{}"})"},
        {"friend positions",
         [](ServerManager& m, Done d) { m.getFriendLocations("f1", std::nullopt, "T1", [d](auto) { d(); }); },
         "POST", "/api/locations", R"({"friendID":"f1","trackUniqueID":"T1"})"},
        {"upload tracks", [](ServerManager& m, Done d) { m.uploadTracks("{}", [d](auto) { d(); }); }, "PUT",
         "/api/tracks", R"({"jsonTracks":"{}"})"},
        {"update tracks", [](ServerManager& m, Done d) { m.updateTracks("{}", [d](auto) { d(); }); }, "PUT",
         "/api/tracks/update", R"({"jsonTracks":"{}"})"},
        {"user tracks", [](ServerManager& m, Done d) { m.getUserTracks([d](auto) { d(); }); }, "POST",
         "/api/tracks/user", ""},
        {"shared tracks", [](ServerManager& m, Done d) { m.getSharedTracks([d](auto) { d(); }); }, "POST",
         "/api/tracks/shared", ""},
        {"one track", [](ServerManager& m, Done d) { m.getTrack("t1", [d](auto) { d(); }); }, "POST",
         "/api/tracks", R"({"trackObjectID":"t1"})"},
        {"delete tracks", [](ServerManager& m, Done d) { m.deleteTracks("{}", [d](auto) { d(); }); },
         "DELETE", "/api/tracks", R"({"deleteItems":"{}"})"},
        {"track status", [](ServerManager& m, Done d) { m.getTrackStatus([d](auto) { d(); }); }, "POST",
         "/api/users/tracks", ""},
        {"delete account", [](ServerManager& m, Done d) { m.deleteAccount([d](auto) { d(); }); }, "DELETE",
         "/api/users", ""},
    };
    // The token is stored once before the loop, so every case expects the same bearer header.
    client.storeToken(std::string(64, 'b'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        // A 200 with status "error" is enough here: the case waits only for the completion to run,
        // not for it to succeed.
        server.answer(200, R"({"status":"error"})");
        std::promise<void> done;
        // The completion releases the promise; the 30 s bound makes a call that never completes
        // fail its case instead of hanging the test.
        c.call(*client.manager, [&done] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto seen = server.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].body, c.body);
        // Each request declares JSON both for what it sends and for what it accepts, even when it
        // has no body.
        EXPECT_EQ(seen[0].contentType, "application/json");
        EXPECT_EQ(seen[0].accept, "application/json");
        EXPECT_EQ(seen[0].authorization, "Bearer " + std::string(64, 'b'));
    }
}

// Signing in: a body of e-mail and password only, no token sent, and the reply's credentials kept
// in the secure store alone; signing out forgets them whatever the server says.
TEST(ServerManagerRequests, SignInStoresCredentialsInTheSecureStoreOnly) {
    // The reply below carries everything a sign-in stores: token, user id, name, e-mail, verified
    // flag and user version.
    RecordingServer server;
    ClientUnderTest client(server.baseUrl());
    const std::string token(64, 'c');
    server.answer(200, R"({"status":"success","token":")" + token +
                           R"(","userId":"65563662bb85707bd03a8255","name":"Ada","email":"ada@example.org",)"
                           R"("verified":false,"userVersion":"3"})");
    const auto signedIn = waitFor<data::JsonResponse>(
        [&](auto done) { client.manager->login("ada@example.org", "correct horse", done); });
    ASSERT_TRUE(signedIn.ok());
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].body, R"({"email":"ada@example.org","password":"correct horse"})");
    // Sign-in sends no Authorization header.
    EXPECT_EQ(server.seen()[0].authorization, "");
    EXPECT_TRUE(client.manager->tokenValid());
    // Token, id, name, e-mail and the verified flag are read back from the secure store.
    EXPECT_EQ(client.secrets->string(ServerKey::velmoraLiveToken), token);
    EXPECT_EQ(client.secrets->string(ServerKey::velmoraLiveUserId), "65563662bb85707bd03a8255");
    EXPECT_EQ(client.secrets->string(ServerKey::velmoraLiveUserName), "Ada");
    EXPECT_EQ(client.secrets->string(ServerKey::velmoraLiveUserEmail), "ada@example.org");
    EXPECT_FALSE(client.secrets->boolean(ServerKey::velmoraLiveUserVerified));
    // Only the user version and the token-verified flag land in the preferences.
    EXPECT_EQ(client.preferences->stringForKey(SettingsKey::velmoraLiveUserVersion), "3");
    EXPECT_TRUE(client.preferences->boolForKey(SettingsKey::velmoraLiveTokenVerified));
    // Every string preference is scanned, so the token showing up under any key in the plain
    // preferences fails the test and names that key.
    for (const auto& [key, value] : client.preferences->dictionaryRepresentation())
        if (const auto* text = value.ifString()) {
            EXPECT_EQ(text->find(token), std::string::npos) << key;
        }

    // A reply of "error" stores nothing.
    ClientUnderTest other(server.baseUrl());
    // A 200 whose status is "error" must not be taken for a sign-in, even though its body holds a
    // token field.
    server.answer(200, R"({"status":"error","message":"Email not found","token":"x"})");
    (void)waitFor<data::JsonResponse>(
        [&](auto done) { other.manager->login("b@example.org", "pw12345678", done); });
    EXPECT_FALSE(other.manager->tokenValid());

    // Sign-out ends the session on the server and forgets the token even when the server fails.
    server.clear();
    // The server fails the sign-out, yet the local session must still be forgotten.
    server.answer(500, "");
    const auto out = waitFor<data::JsonResponse>([&](auto done) { client.manager->logout(done); });
    EXPECT_FALSE(out.ok());
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].method, "DELETE");
    EXPECT_EQ(server.seen()[0].path, "/api/users/login");
    EXPECT_EQ(server.seen()[0].authorization, "Bearer " + token);
    // Token, stored token and the verified flag are all cleared despite the 500.
    EXPECT_FALSE(client.manager->tokenValid());
    EXPECT_FALSE(client.secrets->string(ServerKey::velmoraLiveToken));
    EXPECT_FALSE(client.preferences->boolForKey(SettingsKey::velmoraLiveTokenVerified));

    // Signed out, a request that needs the token is not sent at all.
    server.clear();
    // With no token the call fails locally as an authentication error, and the server's empty
    // record proves nothing was sent.
    const auto refused = waitFor<data::JsonResponse>([&](auto done) { client.manager->getUser(done); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(errorName(refused.error()), "authenticationError");
    EXPECT_TRUE(server.seen().empty());
}

// The token belongs to the server that issued it: pointed at another address, the client does not
// hand it over; and it refuses addresses that would carry passwords in clear text off this machine.
TEST(ServerManagerRequests, TheTokenGoesOnlyToItsServer) {
    // The issuer holds the token's origin; the stranger is the address the client is then pointed
    // at.
    RecordingServer issuer, stranger;
    ClientUnderTest client(issuer.baseUrl());
    client.storeToken(std::string(64, 'd'));
    // Pointing the manager elsewhere makes the stored token invalid for the new address.
    ASSERT_TRUE(client.manager->overrideBaseUrlString(stranger.baseUrl()));
    EXPECT_FALSE(client.manager->tokenValid());
    const auto result = waitFor<data::JsonResponse>([&](auto done) { client.manager->getUser(done); });
    // A call that needs the token fails locally rather than sending it to the stranger.
    EXPECT_EQ(errorName(result.error()), "authenticationError");
    (void)waitFor<data::JsonResponse>(
        [&](auto done) { client.manager->requestVerification("ada@example.org", done); });
    ASSERT_EQ(stranger.seen().size(), 1u);
    EXPECT_EQ(stranger.seen()[0].authorization, "");
    EXPECT_TRUE(issuer.seen().empty());

    struct Case {
        const char* url;
        bool taken;
    };
    // Plain http is taken only for loopback hosts (127.x.x.x, localhost, [::1]) and https for any
    // host; a loopback-looking name under another domain, other schemes, user info, a query,
    // spaces, a missing scheme or an empty host are all refused.
    for (const Case c :
         {Case{"http://127.0.0.1:8080", true}, Case{"http://localhost:9/base/", true},
          Case{"http://[::1]:8080/", true}, Case{"https://live.example.org/", true},
          Case{"http://live.example.org/", false}, Case{"http://127.0.0.1.example.org/", false},
          Case{"http://127.1.2.3:99/", true}, Case{"ftp://127.0.0.1/", false},
          Case{"http://user:pw@127.0.0.1/", false}, Case{"http://127.0.0.1/?a=b", false},
          Case{"http://127.0.0.1/ x", false}, Case{"127.0.0.1:8080", false}, Case{"http:///", false}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(client.manager->overrideBaseUrlString(c.url), c.taken);
    }
    // A base path without a trailing slash is stored with one added.
    ASSERT_TRUE(client.manager->overrideBaseUrlString("http://127.0.0.1:8080/api"));
    EXPECT_EQ(client.manager->baseUrl(), "http://127.0.0.1:8080/api/");
}

namespace {
// Records each delegated message as "message userID friendID" so one comparison checks all three.
struct RecordingDelegate : FriendTrackingDelegate {
    std::vector<std::string> received;
    void receiveMessage(const std::string& message, const std::string& userID,
                        const std::string& friendID) override {
        received.push_back(message + " " + userID + " " + friendID);
    }
};
} // namespace

TEST(ServerManagerMessages, EachTypeReachesItsReceiver) {
    // No request goes out in this test, since receiveMessage is handled locally; the address only
    // has to be accepted.
    ClientUnderTest client("http://127.0.0.1:9/");
    const std::string me = "65563662bb85707bd03a8255", other = "65f0c0ffee0123456789ffff";
    // The stored user id makes `me` the signed-in user that messages must be addressed to.
    client.storeToken(std::string(64, 'e'), me);
    RecordingDelegate delegate;
    client.manager->setFriendTrackingDelegate(&delegate);
    std::vector<std::string> posted;
    std::vector<ObserverToken> observers;
    // The observer tokens are kept in the vector for the whole test.
    for (const char* name : {ServerNotification::newFriendRequest, ServerNotification::friendAdded,
                             ServerNotification::friendDeleted, ServerNotification::accountVerified})
        observers.push_back(client.notifications->addObserver(name, [&](const Notification& n) {
            // Each posted notification is recorded as its name and the friend id it carries.
            posted.push_back(n.name + " " + *n.userInfo.at("friendID").ifString());
        }));
    struct Case {
        const char* message;
        const char* notification; // "" when the delegate receives it
    };
    // The four tracking messages go to the delegate; friend events are posted as notifications
    // whose names add "Notification".
    const std::vector<Case> cases = {
        {"startTracking", ""},
        {"stopTracking", ""},
        {"startTransmitting", ""},
        {"stopTransmitting", ""},
        {"newFriendRequest", "newFriendRequestNotification"},
        {"friendAdded", "friendAddedNotification"},
        {"friendDeleted", "friendDeletedNotification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        posted.clear();
        delegate.received.clear();
        // Addressed to the signed-in user: exactly one of the two receivers hears it.
        client.manager->receiveMessage(c.message, me, other);
        if (*c.notification) {
            EXPECT_EQ(posted, std::vector<std::string>{std::string(c.notification) + " " + other});
            EXPECT_TRUE(delegate.received.empty());
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(delegate.received,
                      std::vector<std::string>{std::string(c.message) + " " + me + " " + other});
        }
        // Meant for someone else: nobody hears of it.
        posted.clear();
        delegate.received.clear();
        // Ids swapped, so the message names another user and is dropped.
        client.manager->receiveMessage(c.message, other, me);
        EXPECT_TRUE(posted.empty());
        EXPECT_TRUE(delegate.received.empty());
    }
    posted.clear();
    // accountVerified needs no friend and posts an empty friend id; it also marks the user
    // verified in the secure store.
    client.manager->receiveMessage("accountVerified", me, "");
    EXPECT_EQ(posted, std::vector<std::string>{"accountVerifiedNotification "});
    EXPECT_TRUE(client.secrets->boolean(ServerKey::velmoraLiveUserVerified));
    // An unknown message posts nothing: the count stays at the one from accountVerified.
    client.manager->receiveMessage("somethingNew", me, other);
    EXPECT_EQ(posted.size(), 1u);
}

// Against the real account server: two users sign up, one verifies from the mail, they become
// friends by code, and the friend list and requests decode from the server's own replies.
TEST(ServerManagerAccounts, TwoUsersBecomeFriendsOnARealServer) {
    // The real server, backed by sqlite, runs the whole flow end to end.
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    ClientUnderTest ada(base), bob(base);
    // Sign-up goes through createAccount and, as the next checks show, leaves the client signed
    // in.
    auto signUp = [](ClientUnderTest& c, const char* email, const char* name) {
        return waitFor<data::JsonResponse>(
            [&](auto done) { c.manager->createAccount(email, name, "correct horse battery", done); });
    };
    const auto adaReply = signUp(ada, "ada@example.org", "Ada");
    const auto bobReply = signUp(bob, "bob@example.org", "Bob");
    ASSERT_TRUE(adaReply.ok()) << adaReply.error().describe();
    ASSERT_TRUE(bobReply.ok());
    EXPECT_TRUE(ada.manager->tokenValid());
    // A new account starts unverified.
    EXPECT_FALSE(ada.manager->user()->verified);

    // The link of the mail, opened as a browser would.
    const auto mails = server.outbox();
    // One mail per sign-up; Ada signed up first, so her link is taken from the first mail.
    ASSERT_EQ(mails.size(), 2u);
    std::smatch link;
    ASSERT_TRUE(std::regex_search(mails[0], link, std::regex("/api/users/verify\\?code=[0-9a-f]+")));
    // The link is opened without any token, as a browser following it would.
    httplib::Client browser("127.0.0.1", server.port());
    ASSERT_TRUE(browser.Get(link.str().c_str()));
    // Fetching the user again also refreshes the manager's cached user, not just the returned
    // record.
    const auto user = waitFor<data::JsonResponse>([&](auto done) { ada.manager->getUser(done); });
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user.value().verified, true);
    EXPECT_TRUE(ada.manager->user()->verified);

    // Bob's friend code is read from the raw JSON of his sign-up reply.
    const std::string code = nlohmann::json::parse(*bobReply.value().json).at("friendRequestCode");
    const auto sent =
        waitFor<data::JsonResponse>([&](auto done) { ada.manager->sendFriendRequest(code, done); });
    ASSERT_TRUE(sent.ok()) << sent.error().describe();
    const auto requests =
        waitFor<data::FriendRequestsJsonResponse>([&](auto done) { bob.manager->getFriendRequests(done); });
    ASSERT_TRUE(requests.ok());
    ASSERT_EQ(requests.value().friendRequests.size(), 1u);
    const auto& request = requests.value().friendRequests[0];
    ASSERT_TRUE(request.friendID);
    // The pending request names Ada's id, which Bob then uses to accept it.
    EXPECT_EQ(request.friendID->oid, *adaReply.value().userId);
    const auto accepted = waitFor<data::JsonResponse>(
        [&](auto done) { bob.manager->acceptFriendRequest(request.friendID->oid, done); });
    ASSERT_TRUE(accepted.ok()) << accepted.error().describe();
    const auto friends =
        waitFor<data::FriendsJsonResponse>([&](auto done) { ada.manager->getFriends(done); });
    ASSERT_TRUE(friends.ok());
    ASSERT_EQ(friends.value().friends.size(), 1u);
    EXPECT_EQ(friends.value().friends[0].friendID->oid, *bobReply.value().userId);
    ASSERT_TRUE(friends.value().friends[0].date);
    EXPECT_FALSE(friends.value().friends[0].date->date.empty());
    // The friend entry carries the friend's user data, so the name decodes as well.
    EXPECT_EQ(friends.value().friends[0].friendData->userName, "Bob");

    // A wrong password: the server's words, a client error, nothing stored.
    ClientUnderTest stranger(base);
    // A wrong password yields a client error carrying the server's own message, and leaves this
    // client signed out.
    const auto wrong = waitFor<data::JsonResponse>(
        [&](auto done) { stranger.manager->login("ada@example.org", "not the password", done); });
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(errorName(wrong.error()), "clientError");
    EXPECT_EQ(wrong.error().describe(), "Invalid email or password");
    EXPECT_FALSE(stranger.manager->tokenValid());

    // Signing out ends the session on the server: the old token is refused there.
    const std::string adaToken = *ada.secrets->string(ServerKey::velmoraLiveToken);
    ASSERT_TRUE(waitFor<data::JsonResponse>([&](auto done) { ada.manager->logout(done); }).ok());
    // The server itself now refuses the old token.
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, adaToken).status, 401);
}

// Requests leave from "serialServerQueue": while the queue is busy, nothing goes out.
TEST(ServerManagerRequests, RequestsLeaveFromTheServerQueue) {
    // Built from bare dependencies rather than ClientUnderTest, so the test controls the queue
    // directly.
    RecordingServer server;
    ServerManager::Dependencies d;
    d.secureStore = std::make_shared<SecureStore>();
    // In Thread mode the queue runs its tasks on its own thread, so blocking it does not block the
    // test.
    d.queueMode = SerialQueue::Mode::Thread;
    ServerManager manager(d);
    ASSERT_TRUE(manager.overrideBaseUrlString(server.baseUrl()));
    EXPECT_EQ(manager.queue().name(), "serialServerQueue");
    std::promise<void> release;
    // This first task holds the queue until the promise is released; both requests are queued
    // behind it.
    manager.queue().async([gate = release.get_future().share()] { gate.wait(); });
    std::promise<void> first, second;
    auto firstDone = first.get_future(), secondDone = second.get_future();
    manager.requestVerification("first@example.org", [&](auto) { first.set_value(); });
    manager.requestVerification("second@example.org", [&](auto) { second.set_value(); });
    // After 200 ms neither request has left, since the server has seen nothing.
    EXPECT_EQ(firstDone.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(server.seen().empty());
    // Releasing the gate lets both queued requests run.
    release.set_value();
    ASSERT_EQ(firstDone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(secondDone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Compared as a set: only that both bodies arrived is checked, not their order.
    std::set<std::string> bodies;
    for (const auto& seen : server.seen())
        bodies.insert(seen.body);
    EXPECT_EQ(bodies, (std::set<std::string>{R"({"email":"first@example.org"})",
                                             R"({"email":"second@example.org"})"}));
}
