#include "ServerClientSupport.hpp"
#include "VelmoraServer/ServerTestSupport.hpp"

#include "VelmoraKit/server/ServerEventStream.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;
using velmora::testing::ClientUnderTest;

namespace {

// Runs what the HTTP client's thread posted to the loop until `done` holds (the network is real,
// so this waits in real time, at most a few seconds).
bool pumpUntil(RunLoop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        loop.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A loopback port that refuses connections: bound, then closed.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// An event server that behaves as the test says: the hostile peer.
class ScriptedEvents {
  public:
    // `script` writes to the sink as long as it likes; returning ends the stream.
    using Script = std::function<void(httplib::DataSink&)>;
    ScriptedEvents() {
        server_.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
            ++connections_;
            std::lock_guard lock(mutex_);
            if (status_ != 200) {
                res.status = status_;
                res.set_content(R"({"status":"error","message":"Invalid or missing token"})",
                                "application/json");
                return;
            }
            res.set_chunked_content_provider("text/event-stream",
                                             [script = script_](std::size_t, httplib::DataSink& sink) {
                                                 script(sink);
                                                 sink.done();
                                                 return true;
                                             });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ScriptedEvents() {
        stop_ = true;
        server_.stop();
        thread_.join();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void play(Script script, int status = 200) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
        status_ = status;
    }
    int connections() const { return connections_; }
    const std::atomic<bool>& stopping() const { return stop_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    Script script_;
    int status_ = 200;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
};

} // namespace

// The stream of a real server delivers a friend request as it happens; signing out ends it for
// good (the server refuses the token from then on).
TEST(ServerEventStream, AFriendRequestArrivesFromARealServer) {
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const auto ada = server.signUp("ada@example.org", "Ada");
    const auto bob = server.signUp("bob@example.org", "Bob");
    ClientUnderTest client(base);
    client.storeToken(bob.token, bob.id);
    auto loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    ServerEventStream stream(*client.manager, loop);
    std::vector<std::string> requests;
    auto observer =
        client.notifications->addObserver(ServerNotification::newFriendRequest, [&](const Notification& n) {
            requests.push_back(*n.userInfo.at("friendID").ifString());
        });
    stream.start();
    ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Open; }));
    // The hub knows the stream once its first bytes went out.
    ASSERT_TRUE(pumpUntil(*loop, [&] { return server.server().openEventStreams() == 1; }));
    ASSERT_EQ(
        server.call("POST", "/api/users/friends/requests", {{"friendRequestCode", bob.friendCode}}, ada.token)
            .status,
        200);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !requests.empty(); }));
    EXPECT_EQ(requests, std::vector<std::string>{ada.id});
    EXPECT_EQ(stream.delivered(), 1u);

    // Sign-out on the server: the stream ends, and coming back it is refused, not retried forever.
    ASSERT_EQ(server.call("DELETE", "/api/users/login", nullptr, bob.token).status, 200);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Waiting; }));
    loop->advance(stream.retryDelaySeconds());
    ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Refused; }));
    EXPECT_EQ(stream.attempts(), 2u);
    EXPECT_NE(stream.lastEnd().find("401"), std::string::npos) << stream.lastEnd();
    loop->advance(3600);
    EXPECT_EQ(stream.attempts(), 2u);
}

// With the server away, tries come after 1, 2, 4, ... seconds of the loop's clock, never more
// than a minute apart, and none comes early.
TEST(ServerEventStream, ReconnectsWithBackOffOnTheLoopsClock) {
    ClientUnderTest client("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
    client.storeToken(std::string(64, 'a'));
    auto loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    ServerEventStream stream(*client.manager, loop);
    stream.start();
    const std::vector<double> waits = {1, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Waiting; }));
        EXPECT_EQ(stream.attempts(), i + 1);
        EXPECT_EQ(stream.retryDelaySeconds(), waits[i]);
        loop->advance(waits[i] - 0.01);
        EXPECT_EQ(stream.attempts(), i + 1);
        loop->advance(0.01);
        EXPECT_EQ(stream.attempts(), i + 2);
    }
    stream.stop();
    loop->advance(3600);
    EXPECT_EQ(stream.attempts(), waits.size() + 1);
}

// What a hostile or broken server may send, and how the stream ends it: each time the connection
// is dropped and tried again later, holding nothing beyond its bounds.
TEST(ServerEventStream, HostileStreamsAreCutOff) {
    ScriptedEvents server;
    ServerEventStream::Options options;
    options.maxLineBytes = 1024;
    options.maxEventBytes = 2048;
    options.maxQueuedEvents = 16;
    struct Case {
        const char* name;
        ScriptedEvents::Script script;
        const char* end;
        // Events delivered: the flood's count depends on how fast the loop drains while it comes.
        std::uint64_t fewest, most;
    };
    const std::string message = R"(data: {"message":"newFriendRequest","userID":"0123456789abcdef01234567"})";
    const std::vector<Case> cases = {
        {"an endless line",
         [&](httplib::DataSink& sink) {
             const std::string piece(512, 'x');
             for (int i = 0; i < 10000 && !server.stopping() && sink.write(piece.data(), piece.size()); ++i) {
             }
         },
         "a line longer than 1024 bytes", 0, 0},
        {"an endless event of short lines",
         [&](httplib::DataSink& sink) {
             const std::string line = "data: " + std::string(100, 'y') + "\n";
             for (int i = 0; i < 10000 && !server.stopping() && sink.write(line.data(), line.size()); ++i) {
             }
         },
         "an event longer than 2048 bytes", 0, 0},
        {"a flood of events",
         [&](httplib::DataSink& sink) {
             const std::string event = message + "\n\n";
             for (int i = 0; i < 100000 && !server.stopping() && sink.write(event.data(), event.size());
                  ++i) {
             }
         },
         "more than 16 events waiting", 16, 99999},
        {"garbage, then a message, then the end",
         [&](httplib::DataSink& sink) {
             const std::string text = "data: {not json\n\nevent: x\nid: 3\n\n" + message + "\r\n\r\n";
             sink.write(text.data(), text.size());
         },
         "the server ended the stream", 1, 1},
        {"a server error", [](httplib::DataSink&) {}, "status 500", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.play(c.script, std::string(c.name) == "a server error" ? 500 : 200);
        ClientUnderTest client(server.baseUrl());
        client.storeToken(std::string(64, 'a'));
        int notified = 0;
        auto observer = client.notifications->addObserver(ServerNotification::newFriendRequest,
                                                          [&](const Notification&) { ++notified; });
        auto loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
        ServerEventStream stream(*client.manager, loop, options);
        stream.start();
        ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Waiting; }))
            << stream.lastEnd();
        EXPECT_EQ(stream.lastEnd(), c.end);
        EXPECT_GE(stream.delivered(), c.fewest);
        EXPECT_LE(stream.delivered(), c.most);
        EXPECT_EQ(notified, static_cast<int>(stream.delivered()));
        EXPECT_EQ(stream.retryDelaySeconds(), 1.0);
    }
}

// A stream that opens and then says nothing (no keep-alive) is dropped after the silence bound of
// the loop's clock and opened again.
TEST(ServerEventStream, ASilentStreamIsOpenedAgain) {
    ScriptedEvents server;
    server.play([&](httplib::DataSink& sink) {
        const std::string hello = ": connected\n\n";
        sink.write(hello.data(), hello.size());
        while (!server.stopping() && sink.is_writable())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ClientUnderTest client(server.baseUrl());
    client.storeToken(std::string(64, 'a'));
    auto loop = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    ServerEventStream stream(*client.manager, loop);
    stream.start();
    ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Open; }));
    loop->advance(30);
    loop->runUntilIdle();
    EXPECT_EQ(stream.state(), ServerEventStream::State::Open);
    loop->advance(30);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Waiting; }));
    EXPECT_EQ(stream.lastEnd(), "silent for 45 s");
    loop->advance(stream.retryDelaySeconds());
    ASSERT_TRUE(pumpUntil(*loop, [&] { return stream.state() == ServerEventStream::State::Open; }));
    EXPECT_EQ(stream.attempts(), 2u);
    EXPECT_EQ(server.connections(), 2);
    stream.stop();
}
