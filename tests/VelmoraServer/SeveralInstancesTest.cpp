// Two instances of the server on two ports and one PostgreSQL database, as behind a load
// balancer: what one instance does must hold on the other.
#include "ServerTestSupport.hpp"

#include "VelmoraServer/PostgresEventRelay.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <pqxx/pqxx>

namespace velmora::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json positions(int first, int count, const std::string& track) {
    json list = json::array();
    for (int i = first; i < first + count; ++i)
        list.push_back({{"latitude", 51.0 + i * 0.001}, {"longitude", -0.1}, {"index", i}});
    return {{"jsonLocations", json{{"locations", list}, {"currentTrackId", track}}.dump()}};
}

std::vector<std::string> types(const std::vector<json>& events) {
    std::vector<std::string> result;
    for (const auto& e : events)
        result.push_back(e.value("message", ""));
    return result;
}

// The streams open right after the friendship is made: an instance whose relay has not yet passed
// on "newFriendRequest" or "friendAdded" delivers them late, which a device takes as news. The
// tracking messages are what must come in order; the friendship's are left out.
std::vector<json> trackingEvents(EventReader& stream, std::size_t count) {
    for (std::size_t want = count;; ++want) {
        const auto events = stream.waitForCount(want);
        std::vector<json> kept;
        for (const auto& e : events) {
            const auto message = e.value("message", "");
            if (message != "newFriendRequest" && message != "friendAdded") kept.push_back(e);
        }
        if (kept.size() >= count || events.size() < want) return kept;
    }
}

TEST(SeveralInstances, TrackingAndUploadsReachStreamsOnEitherInstanceInOrder) {
    TestServer first("postgresql");
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    const auto a = first.signUp("a@example.org", "Ann");
    const auto b = second.signUp("b@example.org", "Bob");
    first.befriend(a, b);
    // Bob's phone holds its stream on the second instance, his tablet on the first.
    EventReader phone(second.port(), b.token), tablet(first.port(), b.token);
    ASSERT_EQ(phone.status(), 200);
    ASSERT_EQ(tablet.status(), 200);

    // Ann's requests land on either instance, as a balancer spreads them.
    std::vector<std::string> expected;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        TestServer& x = round % 2 == 0 ? first : second;
        TestServer& y = round % 2 == 0 ? second : first;
        const std::string track = "TRACK-" + std::to_string(round);
        ASSERT_EQ(x.call("PUT", "/api/locations", positions(round * 6, 3, track), a.token).status, 200);
        expected.push_back("startTracking");
        ASSERT_EQ(y.call("PUT", "/api/locations", positions(round * 6 + 3, 3, track), a.token).status, 200);
        ASSERT_EQ(y.call("PUT", "/api/locations/status", {{"stopRecordingTrack", true}}, a.token).status,
                  200);
        expected.push_back("stopTracking");
        const bool transmitting = round % 3 != 2;
        const auto reply =
            x.call("PUT", "/api/locations/status", {{"isTransmittingLocation", transmitting}}, a.token);
        ASSERT_EQ(reply.status, 200);
        if (round == 0 || transmitting != ((round - 1) % 3 != 2))
            expected.push_back(transmitting ? "startTransmitting" : "stopTransmitting");
    }
    for (auto* stream : {&phone, &tablet}) {
        const auto events = trackingEvents(*stream, expected.size());
        EXPECT_EQ(types(events), expected);
        for (const auto& e : events) {
            EXPECT_EQ(e.value("friendID", ""), a.id);
            EXPECT_EQ(e.value("userID", ""), b.id);
        }
    }
    // The positions uploaded through both are all there, in upload order, whichever asks.
    for (TestServer* server : {&first, &second}) {
        const auto reply = server->call("POST", "/api/locations", {{"friendID", a.id}}, b.token);
        ASSERT_EQ(reply.status, 200);
        std::vector<int> indexes;
        for (const auto& l : reply.body["locations"])
            indexes.push_back(l.value("index", -1));
        std::vector<int> uploaded(kRounds * 6);
        std::iota(uploaded.begin(), uploaded.end(), 0);
        EXPECT_EQ(indexes, uploaded);
    }
}

TEST(SeveralInstances, FriendRequestsAndAnswersCrossInstances) {
    TestServer first("postgresql");
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    const auto a = first.signUp("a@example.org", "Ann");
    const auto b = first.signUp("b@example.org", "Bob");
    EventReader aEvents(first.port(), a.token), bEvents(second.port(), b.token);

    ASSERT_EQ(
        first.call("POST", "/api/users/friends/requests", {{"friendRequestCode", b.friendCode}}, a.token)
            .status,
        200);
    EXPECT_EQ(bEvents.waitFor("newFriendRequest")["friendID"], a.id);
    ASSERT_EQ(
        second.call("POST", "/api/users/friends", {{"email", b.email}, {"friendID", a.id}}, b.token).status,
        200);
    EXPECT_EQ(aEvents.waitFor("friendAdded")["friendID"], b.id);
    EXPECT_EQ(bEvents.waitFor("friendAdded")["friendID"], a.id);
    ASSERT_EQ(first.call("DELETE", "/api/users/friends", {{"friendID", b.id}}, a.token).status, 200);
    EXPECT_EQ(bEvents.waitFor("friendDeleted")["friendID"], a.id);
    EXPECT_EQ(types(bEvents.waitForCount(3)),
              (std::vector<std::string>{"newFriendRequest", "friendAdded", "friendDeleted"}));
    EXPECT_EQ(types(aEvents.waitForCount(2)), (std::vector<std::string>{"friendAdded", "friendDeleted"}));
}

// Guesses at one account spread over both instances, many at once: exactly the limit passes,
// round after round, so no count is lost between instances.
TEST(SeveralInstances, SignInFailuresOnBothInstancesCountTowardsOneLimit) {
    constexpr int kPerAccount = 10;
    TestServer first("postgresql", [](ServerConfig& c) {
        c.attemptsPerAccount = kPerAccount;
        c.attemptsPerAddress = 100000;
        c.attemptWindowSeconds = 600;
    });
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string email = "victim" + std::to_string(round) + "@example.org";
        first.signUp(email); // one attempt on the account
        std::atomic<int> refused{0}, wrong{0};
        std::vector<std::thread> guessers;
        for (int t = 0; t < 4; ++t)
            guessers.emplace_back([&, t] {
                TestServer& server = t % 2 == 0 ? first : second;
                httplib::Client client("127.0.0.1", server.port());
                const json body{{"email", email}, {"password", "guess " + std::to_string(t)}};
                for (int i = 0; i < 2 + round; ++i) {
                    const auto result = client.Post("/api/users/login", body.dump(), "application/json");
                    if (result && result->status == 429) ++refused;
                    if (result && result->status == 401) ++wrong;
                }
            });
        for (auto& g : guessers)
            g.join();
        const int made = 4 * (2 + round);
        EXPECT_EQ(wrong, std::min(made, kPerAccount - 1));
        EXPECT_EQ(refused, made - wrong);
        const auto right = json{{"email", email}, {"password", "correct horse"}};
        if (made >= kPerAccount - 1) {
            EXPECT_EQ(first.call("POST", "/api/users/login", right).status, 429);
            const auto reply = second.call("POST", "/api/users/login", right);
            EXPECT_EQ(reply.status, 429);
            EXPECT_GE(std::stoi(reply.retryAfter), 1);
            EXPECT_LE(std::stoi(reply.retryAfter), 600);
        }
    }
    first.clock().advance(601);
    EXPECT_EQ(second
                  .call("POST", "/api/users/login",
                        {{"email", "victim4@example.org"}, {"password", "correct horse"}})
                  .status,
              200);
}

TEST(SeveralInstances, AddressLimitsAndKnownAddressesHoldOnBothInstances) {
    TestServer first("postgresql", [](ServerConfig& c) {
        c.behindProxy = true;
        c.attemptsPerAccount = 4;
        c.attemptsPerAddress = 5;
    });
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    first.signUp("a@example.org");
    const auto from = [](const std::string& address) {
        return httplib::Headers{{"X-Forwarded-For", address}};
    };
    const auto signIn = [&](TestServer& server, const std::string& email, const std::string& password,
                            const std::string& address) {
        return server
            .call("POST", "/api/users/login", {{"email", email}, {"password", password}}, {}, from(address))
            .status;
    };
    // Ann signs in through the first from home.
    EXPECT_EQ(signIn(first, "a@example.org", "correct horse", "203.0.113.5"), 200);
    // One address guessing at five accounts, alternating instances: five pass, then none.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            signIn(i % 2 ? first : second, "n" + std::to_string(i) + "@example.org", "x", "198.51.100.7"),
            401);
    EXPECT_EQ(signIn(first, "n9@example.org", "x", "198.51.100.7"), 429);
    EXPECT_EQ(signIn(second, "n9@example.org", "x", "198.51.100.7"), 429);
    // Guesses at Ann's account from elsewhere lock it (sign-up and sign-in counted two)...
    for (const auto* address : {"192.0.2.1", "192.0.2.2"})
        EXPECT_EQ(signIn(second, "a@example.org", "guess", address), 401);
    EXPECT_EQ(signIn(first, "a@example.org", "correct horse", "192.0.2.3"), 429);
    // ...but not for her at home, which the first instance learnt and the second knows.
    EXPECT_EQ(signIn(second, "a@example.org", "correct horse", "203.0.113.5"), 200);
}

// A load balancer on another host forwards for many clients: its X-Forwarded-For counts only when
// it is named as trusted, and nobody else can claim to forward.
TEST(SeveralInstances, AProxyOnAnotherHostIsBelievedOnlyWhenTrusted) {
    struct Case {
        const char* name;
        std::vector<std::string> trusted;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {"not trusted: one address", {}, {401, 401, 429}},
        {"trusted: three clients", {"127.0.0.2"}, {401, 401, 401}},
        {"another trusted", {"192.0.2.99"}, {401, 401, 429}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server("postgresql", [&](ServerConfig& config) {
            config.behindProxy = true;
            config.trustedProxies = c.trusted;
            config.attemptsPerAddress = 2;
        });
        VELMORA_SERVER_OR_SKIP(server);
        // The balancer's address as the server sees it: 127.0.0.2, loopback but not this host's.
        httplib::Client balancer("127.0.0.1", server.port());
        balancer.set_interface("127.0.0.2");
        std::vector<int> statuses;
        for (const auto* client : {"198.51.100.1", "198.51.100.2", "198.51.100.3"}) {
            const json body{{"email", "a@example.org"}, {"password", "guess"}};
            const auto result = balancer.Post("/api/users/login", {{"X-Forwarded-For", client}}, body.dump(),
                                              "application/json");
            statuses.push_back(result ? result->status : 0);
        }
        EXPECT_EQ(statuses, c.statuses);
    }
}

class SessionAcrossInstancesTest : public ::testing::TestWithParam<std::string> {};

// A session ended through one instance (or the command line) ends the streams another holds at
// once, without waiting for their periodic check; one that lapses ends them at that check.
TEST_P(SessionAcrossInstancesTest, ASessionEndedOnOneInstanceEndsStreamsOnTheOther) {
    const std::string how = GetParam();
    TestServer first("postgresql");
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    const auto a = first.signUp("a@example.org");
    const auto b = first.signUp("b@example.org");
    // The token the first issued is good on the second.
    ASSERT_EQ(second.call("GET", "/api/users", nullptr, a.token).status, 200);
    EventReader stream(second.port(), a.token), bystander(second.port(), b.token);
    ASSERT_EQ(stream.status(), 200);

    if (how == "sign-out") {
        ASSERT_EQ(first.call("DELETE", "/api/users/login", nullptr, a.token).status, 200);
    } else if (how == "password reset") {
        ASSERT_EQ(first.call("PUT", "/api/users/account", {{"email", a.email}}).status, 200);
        const std::string mail = first.outbox().back();
        const std::string code = mail.substr(mail.find("account=") + 8, 64);
        ASSERT_EQ(first
                      .call("POST", "/api/users/account",
                            {{"email", a.email}, {"token", code}, {"password", "new password"}})
                      .status,
                  200);
    } else if (how == "account deletion") {
        ASSERT_EQ(first.call("DELETE", "/api/users", nullptr, a.token).status, 200);
    } else if (how == "disable from another process") {
        const std::string command = std::string(VELMORA_SERVER_PROGRAM) + " --data " +
                                    first.folder().string() + " --database '" + first.databaseUrl() +
                                    "' users disable a@example.org > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    } else if (how == "expiry") {
        // Nobody tells of a token that lapses: the second finds out at its next check.
        first.clock().advance(first.server().config().tokenLifetimeSeconds + 1);
    }
    EXPECT_TRUE(stream.endsWithin(3000ms)) << "the stream outlived its session";
    EXPECT_EQ(second.call("GET", "/api/users", nullptr, a.token).status, 401);
    EXPECT_EQ(second.server().openEventStreams(), how == "expiry" ? 0u : 1u)
        << "only the session's stream ends";
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionAcrossInstancesTest,
                         ::testing::Values("sign-out", "password reset", "account deletion",
                                           "disable from another process", "expiry"),
                         [](const auto& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Whoever can NOTIFY on the database (another program, a forged or oversized payload) gets
// nothing onto a stream, and the listener goes on with the events that follow.
TEST(SeveralInstances, NotificationsThatAreNotEventsReachNoStream) {
    TestServer first("postgresql");
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    const auto a = first.signUp("a@example.org");
    const auto b = first.signUp("b@example.org");
    EventReader bEvents(second.port(), b.token);
    ASSERT_EQ(bEvents.status(), 200);

    const std::string huge(5000, 'f');
    const std::vector<std::string> payloads = {
        "",
        "not json",
        std::string(7990, '{'),
        json{{"to", b.id}}.dump(),
        json{{"to", b.id}, {"push", "startTracking"}}.dump(),
        json{{"to", b.id}, {"push", {{"message", ""}}}}.dump(),
        json{{"to", b.id}, {"push", {{"message", "startTracking"}, {"friendID", huge}}}}.dump(),
        json{{"to", b.id}, {"push", {{"message", huge}}}}.dump(),
        json{{"to", huge}, {"push", {{"message", "startTracking"}}}}.dump(),
        json{{"to", 7}, {"push", {{"message", "startTracking"}}}}.dump(),
        json{{"end", "user"}, {"key", b.id + huge}}.dump(),
        json{{"end", "session"}, {"key", 7}}.dump(),
        json{{"end", "everyone"}, {"key", b.id}}.dump(),
        json{{"end", "user"}, {"key", b.id}, {"to", b.id}}.dump(),
    };
    pqxx::connection connection(first.databaseUrl());
    for (const auto& payload : payloads) {
        pqxx::work work(connection);
        work.exec_params("SELECT pg_notify($1, $2)", PostgresEventRelay::kChannel, payload);
        work.commit();
    }
    // The database itself refuses what the relay never sends.
    {
        pqxx::work work(connection);
        EXPECT_THROW(work.exec_params("SELECT pg_notify($1, $2)", PostgresEventRelay::kChannel,
                                      std::string(9000, 'x')),
                     pqxx::sql_error);
    }
    ASSERT_EQ(
        first.call("POST", "/api/users/friends/requests", {{"friendRequestCode", b.friendCode}}, a.token)
            .status,
        200);
    bEvents.waitFor("newFriendRequest");
    EXPECT_EQ(bEvents.received(), std::vector<std::string>{"newFriendRequest"});
    ASSERT_NE(second.server().relay(), nullptr);
    EXPECT_TRUE(second.server().relay()->listener()->listening());
}

TEST(PostgresEventRelay, EventsTooLargeForANotificationAreRefusedNotCut) {
    const EventHub::Event event{"0123456789abcdef01234567",
                                {"startTracking", "0123456789abcdef01234567", "76543210fedcba9876543210"}};
    const auto payload = PostgresEventRelay::encode(event, 42);
    ASSERT_TRUE(payload);
    EXPECT_LT(payload->size(), 200u);
    const auto back = PostgresEventRelay::decode(*payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userId, event.userId);
    EXPECT_EQ(data::encodeJson(back->message), data::encodeJson(event.message));

    const std::string huge(PostgresEventRelay::kMaxPayloadBytes, 'x');
    struct Case {
        const char* name;
        EventHub::Event event;
    };
    const Case cases[] = {
        {"huge recipient", {huge, {"startTracking", std::nullopt, std::nullopt}}},
        {"huge type", {"u", {huge, std::nullopt, std::nullopt}}},
        {"huge friend", {"u", {"friendAdded", std::nullopt, huge}}},
        {"no type", {"u", {"", std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PostgresEventRelay::encode(c.event, 1));
    }
    EXPECT_FALSE(
        PostgresEventRelay::decode(std::string(PostgresEventRelay::kMaxPayloadBytes + 1, ' ') + "{}"));
}

// A restarted database breaks the listener's connection: it comes back by itself, and the streams
// that may have missed events in between end, so that devices reconnect and catch up.
TEST(SeveralInstances, TheListenerComesBackAfterTheDatabaseRestarts) {
    TestServer first("postgresql");
    VELMORA_SERVER_OR_SKIP(first);
    TestServer second(first, {});
    const auto a = first.signUp("a@example.org");
    const auto b = first.signUp("b@example.org");
    first.befriend(a, b);
    auto stream = std::make_unique<EventReader>(second.port(), b.token);
    ASSERT_EQ(stream->status(), 200);

    std::string why;
    ASSERT_TRUE(PostgresCluster::shared(why)->restart());
    EXPECT_TRUE(stream->endsWithin(10000ms)) << "a stream that may have missed events stayed open";
    const auto* listener = second.server().relay()->listener();
    EXPECT_TRUE(listener->listening());
    EXPECT_EQ(listener->resumptions(), 1);

    // The device reconnects; the first request on each pooled connection finds it broken first.
    stream = std::make_unique<EventReader>(second.port(), b.token);
    ASSERT_EQ(stream->status(), 200);
    ASSERT_EQ(first.call("PUT", "/api/locations", positions(0, 2, "T"), a.token).status, 200);
    EXPECT_EQ(stream->waitFor("startTracking")["friendID"], a.id);
}

} // namespace
} // namespace velmora::server::testing
