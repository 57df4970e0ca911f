/*
 * Exercises the account endpoints on each database engine named by the suite instantiation. Each
 * test starts its own TestServer from GetParam, adjusts it through an optional ServerConfig
 * lambda, and leaves through VELMORA_SERVER_OR_SKIP when the server reports it was skipped.
 * Requests go through server.call with an optional bearer token, or through a raw httplib client
 * when headers must be set. Mails are read back from server.outbox, and pushed events from an
 * EventReader opened before the action that sends them. Expiry and rate windows are driven by
 * moving the server's manual clock with clock().advance.
 */
#include "ServerTestSupport.hpp"

#include "Platform/Log.hpp"
#include "VelmoraData/JsonResponse.hpp"

#include <regex>

namespace velmora::server::testing {
namespace {

using nlohmann::json;

TEST_P(EngineTest, SignUpSignInAndTheUserRecord) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    // signUp returns the new user's id, a 64-character token and a 10-character friend code, and
    // the GET below shows the address stored in lower case.
    const auto a = server.signUp("Ann@Example.org", "Ann");
    EXPECT_TRUE(data::ObjectID::isValid(a.id));
    EXPECT_EQ(a.token.size(), 64u);
    EXPECT_EQ(a.friendCode.size(), 10u);

    auto reply = server.call("GET", "/api/users", nullptr, a.token);
    ASSERT_EQ(reply.status, 200);
    const auto user = reply.body.get<data::JsonResponse>();
    EXPECT_EQ(user.email, "ann@example.org");
    EXPECT_EQ(user.name, "Ann");
    EXPECT_EQ(user.verified, false);
    // The profile reply does not echo the session token back.
    EXPECT_FALSE(user.token.has_value());

    // The request key username comes back as name and image as imageString, while userVersion
    // stays a string.
    reply = server.call(
        "PUT", "/api/users",
        {{"username", "Annie"}, {"userVersion", "7"}, {"deviceToken", "dev"}, {"image", "iVBORw0K"}},
        a.token);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["name"], "Annie");
    EXPECT_EQ(reply.body["userVersion"], "7");
    EXPECT_EQ(reply.body["imageString"], "iVBORw0K");

    // Refused sign-ups: the already stored address gives 409, while a short password, a missing
    // userName or a value that is not an address each give 400.
    struct Case {
        const char* name;
        json body;
        int status;
    } cases[] = {
        {"same address again",
         {{"email", "ann@example.org"}, {"userName", "X"}, {"password", "long enough"}},
         409},
        {"short password", {{"email", "new@example.org"}, {"userName", "X"}, {"password", "short"}}, 400},
        {"no name", {{"email", "new@example.org"}, {"password", "long enough"}}, 400},
        {"not an address", {{"email", "nobody"}, {"userName", "X"}, {"password", "long enough"}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server.call("POST", "/api/users", c.body).status, c.status);
    }

    // Sign-in finds the account whatever the letter case of the address, and it issues a token
    // different from the sign-up one.
    reply = server.call("POST", "/api/users/login",
                        {{"email", "ANN@example.org"}, {"password", "correct horse"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["userId"], a.id);
    EXPECT_NE(reply.body["token"], a.token);
    // A wrong password and an unknown address get the same 401.
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "ann@example.org"}, {"password", "wrong horse"}})
            .status,
        401);
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "nobody@example.org"}, {"password", "x"}}).status,
        401);
}

TEST_P(EngineTest, SignUpIsClosedUnlessAllowed) {
    // With allowSignup false, an otherwise valid sign-up gets 403.
    TestServer server(GetParam(), [](ServerConfig& c) { c.allowSignup = false; });
    VELMORA_SERVER_OR_SKIP(server);
    EXPECT_EQ(
        server
            .call("POST", "/api/users", {{"email", "a@b.c"}, {"userName", "A"}, {"password", "long enough"}})
            .status,
        403);
}

TEST_P(EngineTest, VerificationLinkVerifiesOnceAndOpensTheApp) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    // The reader is opened before the link is followed, because the accountVerified event is
    // awaited afterwards.
    EventReader events(server.port(), a.token);
    const auto mails = server.outbox();
    ASSERT_EQ(mails.size(), 1u);
    std::smatch match;
    // The mailed link holds a 64 hex-digit code, and the path is rebuilt from the captured code.
    ASSERT_TRUE(std::regex_search(mails[0], match, std::regex("/api/users/verify\\?code=([0-9a-f]{64})")));
    const std::string path = "/api/users/verify?code=" + match[1].str();

    auto reply = server.call("GET", path);
    // Without an HTML Accept header the link answers with a redirect to the app's URL scheme.
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.location, "velmora://velmoralive/accountVerified");
    EXPECT_EQ(events.waitFor("accountVerified")["userID"], a.id);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).body["verified"], true);
    // A second use of the same code gets 400, and so does a made-up code.
    EXPECT_EQ(server.call("GET", path).status, 400);
    EXPECT_EQ(server.call("GET", "/api/users/verify?code=" + std::string(64, '0')).status, 400);

    // A browser gets a page that says so, with the app's link.
    const auto b = server.signUp("b@example.org");
    std::smatch second;
    const auto last = server.outbox().back();
    ASSERT_TRUE(std::regex_search(last, second, std::regex("/api/users/verify\\?code=([0-9a-f]{64})")));
    httplib::Client browser("127.0.0.1", server.port());
    // An Accept header that prefers HTML turns the reply into a 200 page, and the account is still
    // verified by it.
    const httplib::Headers html{{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
    const auto page = browser.Get(("/api/users/verify?code=" + second[1].str()).c_str(), html);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("Your e-mail address is verified"), std::string::npos);
    EXPECT_NE(page->body.find("href=\"velmora://velmoralive/accountVerified\""), std::string::npos);
    // The second browser visit gets 400 together with a page saying the code is invalid, used or
    // expired.
    const auto again = browser.Get(("/api/users/verify?code=" + second[1].str()).c_str(), html);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_NE(again->body.find("invalid, used already or expired"), std::string::npos);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, b.token).body["verified"], true);

    // Mail carries its date (on the server's clock) and an id of its own.
    EXPECT_NE(mails[0].find("\r\nDate: Wed, 1 May 2024 10:00:00 +0000\r\n"), std::string::npos) << mails[0];
    std::smatch id;
    ASSERT_TRUE(
        std::regex_search(mails[0], id, std::regex("\r\nMessage-ID: <([0-9a-f]{32})@localhost>\r\n")));
    // The second mail must not contain the first mail's Message-ID digits.
    EXPECT_EQ(last.find(id[1].str()), std::string::npos) << "every message has its own id";
}

TEST_P(EngineTest, PasswordResetByMailedCodeEndsEverySession) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    // The plus sign in the address makes the reset link percent-encode it as %2B, as checked
    // below.
    const auto a = server.signUp("a+x@example.org");
    EXPECT_EQ(server.call("PUT", "/api/users/account", {{"email", "nobody@example.org"}}).body["message"],
              "Email not found");
    ASSERT_EQ(server.call("PUT", "/api/users/account", {{"email", "a+x@example.org"}}).status, 200);
    const auto mails = server.outbox();
    // The first mail is the sign-up verification; the second is the reset mail.
    ASSERT_EQ(mails.size(), 2u);
    std::smatch match;
    // The reset link uses the app's scheme and carries the encoded address and a 64 hex-digit
    // code.
    ASSERT_TRUE(std::regex_search(
        mails[1], match,
        std::regex("velmora://velmoralive/account\\?email=([^&\\s]+)&account=([0-9a-f]{64})")));
    EXPECT_EQ(match[1].str(), "a%2Bx@example.org");
    const std::string code = match[2].str();

    // A made-up code for the right address gets 403, and so does the right code for another
    // address, so a code works only with its own account.
    const json wrong{
        {"email", "a+x@example.org"}, {"token", std::string(64, 'a')}, {"password", "new password"}};
    EXPECT_EQ(server.call("POST", "/api/users/account", wrong).status, 403);
    const json otherUser{{"email", "b@example.org"}, {"token", code}, {"password", "new password"}};
    EXPECT_EQ(server.call("POST", "/api/users/account", otherUser).status, 403);

    const json right{{"email", "a+x@example.org"}, {"token", code}, {"password", "new password"}};
    // A successful reset revokes the existing session token, spends the code and retires the old
    // password, as the four checks below show.
    ASSERT_EQ(server.call("POST", "/api/users/account", right).status, 200);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 401);
    EXPECT_EQ(server.call("POST", "/api/users/account", right).status, 403) << "a code works once";
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "a+x@example.org"}, {"password", "correct horse"}})
            .status,
        401);
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "a+x@example.org"}, {"password", "new password"}})
            .status,
        200);
}

TEST_P(EngineTest, ResetCodeAndTokenExpireOnTheClock) {
    // Tokens live an hour on the server clock and reset codes live ten minutes.
    TestServer server(GetParam(), [](ServerConfig& c) {
        c.tokenLifetimeSeconds = 3600;
        c.resetCodeLifetimeSeconds = 600;
    });
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    ASSERT_EQ(server.call("PUT", "/api/users/account", {{"email", "a@example.org"}}).status, 200);
    std::smatch match;
    const auto mail = server.outbox().back();
    ASSERT_TRUE(std::regex_search(mail, match, std::regex("account=([0-9a-f]{64})")));
    // 601 seconds is one past the code's 600 s life, so the code is refused while the 601 s old
    // token still works.
    server.clock().advance(601);
    EXPECT_EQ(server
                  .call("POST", "/api/users/account",
                        {{"email", "a@example.org"}, {"token", match[1].str()}, {"password", "new password"}})
                  .status,
              403);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 200);
    // 601 + 3000 = 3601 s, one past the token's 3600 s life, so the same token now gets 401.
    server.clock().advance(3000);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 401);
}

TEST_P(EngineTest, SignOutRevokesOnlyThatToken) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    // A second sign-in gives a second token; signing out with the first must leave the second
    // valid.
    const std::string second =
        server.call("POST", "/api/users/login", {{"email", "a@example.org"}, {"password", "correct horse"}})
            .body["token"];
    // DELETE on the login path signs out the token sent with it.
    ASSERT_EQ(server.call("DELETE", "/api/users/login", nullptr, a.token).status, 200);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 401);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, second).status, 200);
}

TEST_P(EngineTest, DisablingAnAccountEndsItsSessions) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    server.signUp("b@example.org");
    bool found = false;
    // disableUser is called on the service directly with an upper-case address, so the lookup
    // ignores letter case, and found comes back true.
    ASSERT_TRUE(server.server().service().disableUser("A@example.org", found));
    EXPECT_TRUE(found);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 401);
    // A disabled account's correct password gets 403, not the 401 of a wrong password.
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "a@example.org"}, {"password", "correct horse"}})
            .status,
        403);
    const auto users = server.server().service().listUsers();
    ASSERT_TRUE(users);
    // listUsers pairs each address with its disabled flag.
    EXPECT_EQ(*users,
              (std::vector<std::pair<std::string, bool>>{{"a@example.org", true}, {"b@example.org", false}}));
}

TEST_P(EngineTest, DeletionRemovesTheUsersData) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto b = server.signUp("b@example.org");
    server.befriend(a, b);
    // A stores one position and one track with readVisibility 1, and B, as A's friend, sees that
    // track in the shared list.
    const json locations{{"locations", {{{"latitude", 1.0}, {"longitude", 2.0}}}}, {"currentTrackId", "T"}};
    ASSERT_EQ(server.call("PUT", "/api/locations", {{"jsonLocations", locations.dump()}}, a.token).status,
              200);
    const json tracks{{"tracks", {{{"uniqueID", "U1"}, {"name", "Walk"}, {"readVisibility", 1}}}}};
    ASSERT_EQ(server.call("PUT", "/api/tracks", {{"jsonTracks", tracks.dump()}}, a.token).status, 200);
    ASSERT_EQ(server.call("POST", "/api/tracks/shared", json::object(), b.token).body["tracks"].size(), 1u);

    // The export returns its document as a JSON string inside the json field, so it is parsed a
    // second time.
    const auto data = server.call("POST", "/api/users/data", json::object(), a.token);
    ASSERT_EQ(data.status, 200);
    const auto document = json::parse(data.body["json"].get<std::string>());
    EXPECT_EQ(document["positions"].size(), 1u);
    EXPECT_EQ(document["tracks"].size(), 1u);
    EXPECT_EQ(document["friends"].size(), 1u);

    // B's stream is opened before the deletion so that the friendDeleted event naming A can be
    // awaited.
    EventReader events(server.port(), b.token);
    ASSERT_EQ(server.call("DELETE", "/api/users", nullptr, a.token).status, 200);
    EXPECT_EQ(events.waitFor("friendDeleted")["friendID"], a.id);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 401);
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "a@example.org"}, {"password", "correct horse"}})
            .status,
        401);
    // After the deletion, B's friend list and shared tracks hold nothing of A's.
    EXPECT_TRUE(server.call("PUT", "/api/users/friends", json::object(), b.token).body["friends"].empty());
    EXPECT_TRUE(server.call("POST", "/api/tracks/shared", json::object(), b.token).body["tracks"].empty());
    bool remaining = true;
    // The first three selects count rows of every user, and B has stored none, so any row found
    // there is A's; the tokens select is limited to A's address by the join.
    ASSERT_TRUE(server.server().database().transaction([&](DatabaseSession& s) {
        remaining =
            s.queryRow("SELECT 1 FROM positions UNION ALL SELECT 1 FROM tracks UNION ALL SELECT 1 FROM"
                       " track_points UNION ALL SELECT 1 FROM tokens t JOIN users u ON u.id = t.user_id"
                       " WHERE u.email = 'a@example.org'")
                .has_value();
    }));
    EXPECT_FALSE(remaining);
}

TEST_P(EngineTest, SignInIsRateLimitedPerAccountAndPerAddress) {
    // Four sign-in attempts are allowed per account and six per address within a 60 s window.
    TestServer server(GetParam(), [](ServerConfig& c) {
        c.attemptsPerAccount = 4;
        c.attemptsPerAddress = 6;
        c.attemptWindowSeconds = 60;
    });
    VELMORA_SERVER_OR_SKIP(server);
    server.signUp("a@example.org"); // one attempt from the address and on the account
    const json wrong{{"email", "a@example.org"}, {"password", "guess"}};
    // Sign-up already used one attempt, so three wrong passwords bring the account to four and the
    // next request gets 429.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server.call("POST", "/api/users/login", wrong).status, 401);
    // Retry-After is given in seconds and lies within the 60 s window.
    auto reply = server.call("POST", "/api/users/login", wrong);
    EXPECT_EQ(reply.status, 429);
    EXPECT_GE(std::stoi(reply.retryAfter), 1);
    EXPECT_LE(std::stoi(reply.retryAfter), 60);
    // The right password does not get through a closed window either.
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "a@example.org"}, {"password", "correct horse"}})
            .status,
        429);
    // Another account from the same address: the address has used its six attempts.
    EXPECT_EQ(server.call("POST", "/api/users/login", {{"email", "b@example.org"}, {"password", "x"}}).status,
              429);
    // 61 seconds is past the 60 s window, so both counts are cleared and the right password gets
    // 200.
    server.clock().advance(61);
    EXPECT_EQ(
        server.call("POST", "/api/users/login", {{"email", "a@example.org"}, {"password", "correct horse"}})
            .status,
        200);
}

TEST_P(EngineTest, BehindAProxyTheForwardedAddressIsLimited) {
    TestServer server(GetParam(), [](ServerConfig& c) {
        // Behind a proxy the limit counts the address from X-Forwarded-For, with two attempts
        // allowed per address.
        c.behindProxy = true;
        c.attemptsPerAddress = 2;
    });
    VELMORA_SERVER_OR_SKIP(server);
    httplib::Client client("127.0.0.1", server.port());
    auto attempt = [&](const std::string& forwardedFor, const std::string& email) {
        const json body{{"email", email}, {"password", "guess"}};
        auto result = client.Post("/api/users/login", {{"X-Forwarded-For", forwardedFor}}, body.dump(),
                                  "application/json");
        // 0 stands for no reply at all, which fails every expectation.
        return result ? result->status : 0;
    };
    EXPECT_EQ(attempt("203.0.113.9, 198.51.100.1", "a@example.org"), 401);
    EXPECT_EQ(attempt("198.51.100.1", "b@example.org"), 401);
    EXPECT_EQ(attempt("198.51.100.1", "c@example.org"), 429);
    EXPECT_EQ(attempt("198.51.100.2", "d@example.org"), 401);
}

TEST_P(EngineTest, MalformedAndOversizedBodiesAreRefusedWithAMessage) {
    // Bodies over 4096 bytes are refused, so the 5000-character username case gets 413.
    TestServer server(GetParam(), [](ServerConfig& c) { c.maxBodyBytes = 4096; });
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    httplib::Client client("127.0.0.1", server.port());
    const httplib::Headers auth{{"Authorization", "Bearer " + a.token}};
    struct Case {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        {"broken JSON", "{\"username\": ", 400},
        {"wrong kind", R"({"username": 5})", 400},
        {"array", "[1]", 400},
        {"too large", "{\"username\": \"" + std::string(5000, 'x') + "\"}", 413},
        {"jsonLocations not JSON", R"({"jsonLocations": "{nope"})", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the jsonLocations case goes to /api/locations, where that field is read; every
        // other case goes to /api/users.
        const std::string path =
            std::string(c.name) == "jsonLocations not JSON" ? "/api/locations" : "/api/users";
        auto result = client.Put(path.c_str(), auth, c.body, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        // Parsing without exceptions makes a non-JSON body fail the assertion instead of throwing;
        // every refusal must still be a JSON object with status error and a non-empty message.
        const auto body = json::parse(result->body, nullptr, false);
        ASSERT_FALSE(body.is_discarded());
        EXPECT_EQ(body["status"], "error");
        EXPECT_FALSE(body["message"].get<std::string>().empty());
    }
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 200) << "the server still answers";
}

TEST_P(EngineTest, SecretsNeverReachTheLog) {
    std::vector<std::string> lines;
    std::mutex mutex;
    // The sink gathers every line under a mutex because server threads log too, and the Debug
    // threshold lets every level reach it.
    auto previous = Log::setSink([&](LogLevel, std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    Log::setThreshold(LogLevel::Debug);
    {
        TestServer server(GetParam());
        // skipped() is tested here instead of leaving the test, so the restoring lines after the
        // scope run either way.
        if (!server.skipped()) {
            const auto a = server.signUp("a@example.org");
            server.call("POST", "/api/users/login",
                        {{"email", "a@example.org"}, {"password", "correct horse"}});
            server.call("PUT", "/api/users/account", {{"email", "a@example.org"}});
            std::smatch match;
            const auto mail = server.outbox().back();
            ASSERT_TRUE(std::regex_search(mail, match, std::regex("account=([0-9a-f]{64})")));
            server.call(
                "POST", "/api/users/account",
                {{"email", "a@example.org"}, {"token", match[1].str()}, {"password", "new password"}});
            std::lock_guard lock(mutex);
            EXPECT_FALSE(lines.empty());
            // No line may contain the session token, the sign-up password or the reset code.
            for (const auto& line : lines) {
                EXPECT_EQ(line.find(a.token), std::string::npos) << line;
                EXPECT_EQ(line.find("correct horse"), std::string::npos) << line;
                EXPECT_EQ(line.find(match[1].str()), std::string::npos) << line;
            }
        }
    }
    Log::setSink(previous);
    Log::setThreshold(LogLevel::Warning);
}

// Every EngineTest runs once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values("sqlite", "postgresql"));

} // namespace
} // namespace velmora::server::testing
