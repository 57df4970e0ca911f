// The account server against clients that mean harm, over loopback: bodies that never end or
// lie about their size, texts that are not UTF-8, floods of e-mail addresses, sessions ended
// behind a stream's back, clients that send a byte now and then, and the files a local user
// could read.
#include "ServerTestSupport.hpp"

#include "VelmoraData/JsonTracks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

namespace velmora::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A client that writes whatever it likes on a socket.
class RawClient {
  public:
    // Connects at construction and records the outcome without throwing. A failed socket or
    // connect leaves connected() false, and later sends return false.
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The destructor is what ends a connection in these tests, for example when a held client is
    // popped below.
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so two objects never close the same descriptor.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    // False once the server has closed the connection.
    bool send(std::string_view text) {
        while (!text.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test process.
            const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends a chunked body of about `total` bytes between `prefix` and `suffix`, as fast as the
    // server takes it, until the server answers or closes; returns the bytes sent by then.
    std::size_t sendChunked(std::size_t total, const std::string& prefix, const std::string& suffix) {
        // Frames data as one chunk: its size in hex, CRLF, the data, CRLF. A 64 KiB block is
        // headed 10000.
        auto piece = [](const std::string& data) {
            std::ostringstream size;
            size << std::hex << data.size();
            return size.str() + "\r\n" + data + "\r\n";
        };
        const std::string block = piece(std::string(64 * 1024, 'x'));
        std::string pending = piece(prefix);
        // sent counts every byte on the wire, chunk headers included. queued counts only body
        // bytes framed so far. For 32 MiB after the 11-byte prefix, 512 blocks are queued before
        // the suffix and the closing zero-size chunk.
        std::size_t sent = 0, queued = prefix.size();
        bool finished = false;
        while (true) {
            if (pending.empty()) {
                if (finished) return sent;
                if (queued < total) {
                    pending = block;
                    queued += 64 * 1024;
                } else {
                    pending = piece(suffix) + "0\r\n\r\n";
                    finished = true;
                }
            }
            // POLLOUT wait avoids spinning. Any readable data, hang-up or error means the server
            // has answered or closed, and that ends the upload. Five seconds with no event also
            // ends it.
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) return sent;
            // MSG_DONTWAIT keeps a send from blocking on a full socket buffer after poll. EAGAIN
            // just polls again.
            const ssize_t n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return sent;
            // Only the accepted bytes are dropped, so a partial send resumes mid-chunk.
            pending.erase(0, static_cast<std::size_t>(n));
            sent += static_cast<std::size_t>(n);
        }
    }

    struct Reply {
        int status = 0;
        std::string body;
    };
    // The reply's status and body (Content-Length), or status 0 when the connection closed or
    // nothing came within `wait`.
    Reply read(std::chrono::milliseconds wait = 5000ms) {
        const auto deadline = Steady::now() + wait;
        while (true) {
            const auto headEnd = buffer_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                Reply reply;
                reply.status = std::atoi(buffer_.substr(9, 3).c_str());
                std::size_t length = 0;
                const auto at = lowered(buffer_.substr(0, headEnd)).find("content-length:");
                // 15 is the length of "content-length:". stoul skips the spaces before the digits.
                if (at != std::string::npos) length = std::stoul(buffer_.substr(at + 15));
                if (buffer_.size() >= headEnd + 4 + length) {
                    reply.body = buffer_.substr(headEnd + 4, length);
                    // Only this reply is consumed, so bytes of a following reply stay buffered for
                    // the next read.
                    buffer_.erase(0, headEnd + 4 + length);
                    return reply;
                }
            }
            // Deadline, close or poll failure all end in status 0.
            if (!fill(deadline)) return {};
        }
    }

    // Whether the server closed the connection within `wait` (whatever it sent before).
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto deadline = Steady::now() + wait;
        // Keeps reading until the peer closes or the deadline passes. Data that goes on arriving
        // does not stretch the deadline.
        while (fill(deadline)) {
        }
        return closed_;
    }

  private:
    static std::string lowered(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // Appends what one recv returns. A zero or failed recv marks the connection closed for good,
    // so later calls return at once.
    bool fill(Steady::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0 || closed_) return false;
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout returns false without marking the connection closed.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char data[65536];
        const ssize_t n = ::recv(fd_, data, sizeof data, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(data, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false, closed_ = false;
    std::string buffer_;
};

// Builds a request head with a JSON content type, a bearer token only when one is given, and the
// caller's framing header. The final CRLF ends the head, so a body can follow directly.
std::string head(const std::string& requestLine, const std::string& token, const std::string& framing) {
    std::string text = requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
    return text + framing + "\r\n";
}

// Reads the process's resident size from /proc/self/status, where VmRSS is given in kB, hence the
// factor 1024. Returns 0 when the line is absent.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Parses without exceptions, so a body that is not JSON gives a discarded value and an empty
// message.
std::string messageOf(const RawClient::Reply& reply) {
    const auto body = json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("message", "") : std::string();
}

TEST(HostileClient, BodiesAreBoundedWhileReadingAndTokensCheckedBeforeThem) {
    // Bodies over 1 MiB are refused.
    TestServer server("sqlite", [](ServerConfig& c) { c.maxBodyBytes = 1024 * 1024; });
    const auto a = server.signUp("a@example.org");
    // Socket buffers on both sides hold a few megabytes in flight: what matters is that the
    // server answers long before the end of a body it must not keep.
    const std::size_t large = 32 * 1024 * 1024;
    // refusedBefore applies only to chunked cases. The declared-length cases send no body, and
    // their 0 goes unused.
    struct Case {
        const char* name;
        std::string request, token;
        bool chunked;
        int status;
        // The server answers before the client has sent this much of the body.
        std::size_t refusedBefore;
    } cases[] = {
        {"sign-in, chunked, no token needed", "POST /api/users/login", "", true, 413, 8 << 20},
        {"sign-in, declared length", "POST /api/users/login", "", false, 413, 0},
        {"track upload, chunked, no token", "PUT /api/tracks", "", true, 401, 8 << 20},
        // Refused on its declared length before the token is looked at: either way unread.
        {"track upload, declared length, no token", "PUT /api/tracks", "", false, 413, 0},
        {"track upload, chunked, wrong token", "PUT /api/tracks", std::string(64, 'f'), true, 401, 8 << 20},
        {"track upload, chunked, signed in", "PUT /api/tracks", a.token, true, 413, 10 << 20},
        {"track upload, declared length, signed in", "PUT /api/tracks", a.token, false, 413, 0},
    };
    // Each case gets a fresh connection, since a refused one is expected to be closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        ASSERT_TRUE(client.connected());
        // A declared length of 32 MiB exceeds the 1 MiB limit on the head alone.
        const std::string framing = c.chunked ? "Transfer-Encoding: chunked\r\n"
                                              : "Content-Length: " + std::to_string(large) + "\r\n";
        ASSERT_TRUE(client.send(head(c.request, c.token, framing)));
        // A declared length is judged on the head alone: nothing of that body is sent.
        if (c.chunked) {
            // The body is a JSON object whose e-mail string runs to about 32 MiB. It is sent until
            // the server answers or closes.
            const std::size_t sent = client.sendChunked(large, R"({"email": ")", "\"}");
            EXPECT_LT(sent, c.refusedBefore) << "the server read on";
        }
        const auto reply = client.read();
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Every refusal carries a JSON message.
        EXPECT_FALSE(messageOf(reply).empty());
        EXPECT_TRUE(client.closedWithin(5000ms)) << "a refused body is not read on";
    }
    // The signed-in user's track list stays empty after the refused uploads.
    EXPECT_TRUE(server.call("POST", "/api/tracks/user", json::object(), a.token).body["tracks"].empty())
        << "nothing of a refused upload is stored";
}

TEST(HostileClient, EveryTextHasABoundAndTheBodyMustBeUtf8) {
    TestServer server("sqlite");
    const auto a = server.signUp("a@example.org");
    // Wraps one track with the given name and notes in an upload body. The track list is encoded
    // to a string under jsonTracks.
    auto track = [](const std::string& name, const std::string& notes) {
        data::JsonTrack t;
        t.uniqueID = "T1";
        t.name = name;
        t.notes = notes;
        t.readVisibility = 0;
        return json{{"jsonTracks", data::encodeJson(data::JsonTracks{{t}})}};
    };
    // Builds an address of exactly length bytes: length − 12 letters, then the 12-byte
    // "@example.org". So address(254) has 242 letters.
    auto address = [](std::size_t length) { return std::string(length - 12, 'a') + "@example.org"; };
    // The 254/255 and 256/257 pairs pin the address and track-name bounds exactly. The other cases
    // only show sizes that are refused. An address within its bound reaches the sign-in check and
    // fails there with 401.
    struct Case {
        const char* name;
        std::string method, path;
        json body;
        bool signedIn;
        int status;
    } cases[] = {
        {"e-mail of 254 bytes",
         "POST",
         "/api/users/login",
         {{"email", address(254)}, {"password", "x"}},
         false,
         401},
        {"e-mail of 255 bytes",
         "POST",
         "/api/users/login",
         {{"email", address(255)}, {"password", "x"}},
         false,
         400},
        {"sign-up name of 101 bytes",
         "POST",
         "/api/users",
         {{"email", "b@example.org"}, {"password", "long enough"}, {"userName", std::string(101, 'n')}},
         false,
         400},
        {"reset with a 64 KiB address", "PUT", "/api/users/account", {{"email", address(60000)}}, false, 400},
        {"friend code of 65 bytes",
         "POST",
         "/api/users/friends/requests",
         {{"friendRequestCode", std::string(65, 'C')}},
         true,
         400},
        {"track name of 256 bytes", "PUT", "/api/tracks", track(std::string(256, 'n'), ""), true, 200},
        {"track name of 257 bytes", "PUT", "/api/tracks", track(std::string(257, 'n'), ""), true, 400},
        {"notes of 10,001 bytes", "PUT", "/api/tracks", track("n", std::string(10001, 'x')), true, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = server.call(c.method, c.path, c.body, c.signedIn ? a.token : "");
        EXPECT_EQ(reply.status, c.status) << reply.body.dump();
    }

    // Each body is given to the socket as raw bytes, because nlohmann::json's dump throws on
    // invalid UTF-8 by default.
    const std::string notUtf8[] = {
        "{\"email\": \"\xff@example.org\", \"password\": \"x\"}",         // a byte no UTF-8 has
        "{\"email\": \"\xc0\xaf@example.org\", \"password\": \"x\"}",     // an overlong '/'
        "{\"email\": \"\xed\xa0\x80@example.org\", \"password\": \"x\"}", // a surrogate
        "{\"email\": \"a@example.org\", \"password\": \"\xe2\x82\"}",     // cut short
    };
    for (const auto& body : notUtf8) {
        RawClient client(server.port());
        ASSERT_TRUE(client.send(
            head("POST /api/users/login", "", "Content-Length: " + std::to_string(body.size()) + "\r\n") +
            body));
        const auto reply = client.read();
        EXPECT_EQ(reply.status, 400) << reply.body;
        // Each of the four kinds of bad byte sequence gets the same 400 and message.
        EXPECT_EQ(messageOf(reply), "The request body is not valid UTF-8");
    }
    // Valid UTF-8 outside ASCII passes.
    const auto reply = server.call("PUT", "/api/users", {{"userName", "Zoë 🏔"}}, a.token);
    // The new name comes back byte for byte.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.value("name", ""), "Zoë 🏔");
}

TEST(HostileClient, LongAddressesAtTheLimiterCostNoMemory) {
    // Per-address attempts are raised to 100000, so 2000 sign-ins from loopback are never refused
    // with 429.
    TestServer server("sqlite", [](ServerConfig& c) { c.attemptsPerAddress = 100000; });
    // The baseline is taken after the server has started, so its own startup memory is not
    // counted.
    const std::size_t before = residentBytes();
    // Fifteen sign-ins with 15 MB addresses: refused while being read.
    for (int i = 0; i < 15; ++i) {
        RawClient client(server.port());
        client.send(head("POST /api/users/login", "", "Transfer-Encoding: chunked\r\n"));
        // Each body runs to 15 MiB and is expected to be refused with 413. The index after the
        // opening quote makes every address distinct.
        client.sendChunked(15 * 1024 * 1024, R"({"password": "x", "email": ")" + std::to_string(i), "\"}");
        EXPECT_EQ(client.read().status, 413);
    }
    // Two thousand distinct addresses of the longest allowed length reach the limiter.
    httplib::Client client("127.0.0.1", server.port());
    for (int i = 0; i < 2000; ++i) {
        std::string email = std::to_string(i) + "@example.org";
        email.insert(0, 254 - email.size(), 'a');
        const auto result = client.Post("/api/users/login", json{{"email", email}, {"password", "x"}}.dump(),
                                        "application/json");
        ASSERT_TRUE(result);
        // The raised per-address limit means every attempt is counted but answered 401 for the
        // wrong password, not 429.
        ASSERT_EQ(result->status, 401);
    }
    const std::size_t after = residentBytes();
    // The limiter keeps 64-byte hashes: 2,000 of them are far below a megabyte; the refused
    // bodies were never kept. Under AddressSanitizer freed memory waits in its quarantine (up to
    // 256 MB), so the process's size says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after, before + 32u * 1024u * 1024u) << "before " << before << ", after " << after;
#else
    (void)before;
    (void)after;
#endif
}

// The ways a session ends, each of which must end the streams opened with it.
class SessionEndTest : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(SessionEndTest, AStreamEndsWithItsSession) {
    // The engine and the way the session is ended.
    const auto& [engine, how] = GetParam();
    TestServer server(engine, [](ServerConfig& c) { c.eventKeepAlive = 200ms; });
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    const auto b = server.signUp("b@example.org");
    server.befriend(a, b);
    EventReader stream(server.port(), a.token);
    ASSERT_EQ(stream.status(), 200);

    if (how == "sign-out") {
        ASSERT_EQ(server.call("DELETE", "/api/users/login", nullptr, a.token).status, 200);
    } else if (how == "password reset") {
        ASSERT_EQ(server.call("PUT", "/api/users/account", {{"email", a.email}}).status, 200);
        // The reset code is the 64 characters after "account=", whose 8 characters are skipped.
        const std::string mail = server.outbox().back();
        const auto at = mail.find("account=");
        const std::string code = mail.substr(at + 8, 64);
        ASSERT_EQ(server
                      .call("POST", "/api/users/account",
                            {{"email", a.email}, {"token", code}, {"password", "new password"}})
                      .status,
                  200);
    } else if (how == "account deletion") {
        ASSERT_EQ(server.call("DELETE", "/api/users", nullptr, a.token).status, 200);
    } else if (how == "disable from another process") {
        // Runs the server program as another process on the same data folder, with the database
        // URL when there is one, to disable a. Only its exit status is checked.
        std::string command = std::string(VELMORA_SERVER_PROGRAM) + " --data " + server.folder().string();
        if (!server.databaseUrl().empty()) command += " --database '" + server.databaseUrl() + "'";
        command += " users disable a@example.org > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // The periodic check runs on the server's clock.
    server.clock().advance(server.server().config().sessionCheckSeconds + 1);
    EXPECT_TRUE(stream.endsWithin(3000ms)) << "the stream outlived the session";
    // What a friend does now reaches no one.
    server.call("PUT", "/api/locations/status", {{"isTransmittingLocation", true}}, b.token);
    const auto seen = stream.received();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "startTransmitting"), 0);
    // The server holds no stream, and the old token is refused.
    EXPECT_EQ(server.server().openEventStreams(), 0u);
    EXPECT_EQ(server.call("GET", "/api/users", nullptr, a.token).status, 401);
}

// Runs every way of ending on both engines: 2 × 4 = 8 tests.
INSTANTIATE_TEST_SUITE_P(Ways, SessionEndTest,
                         ::testing::Combine(::testing::Values("sqlite", "postgresql"),
                                            ::testing::Values("sign-out", "password reset",
                                                              "account deletion",
                                                              "disable from another process")),
                         [](const auto& param) {
                             // Test names may hold only letters, digits and underscores. For
                             // example "sqlite" with "password reset" becomes
                             // sqlite_password_reset.
                             std::string name = std::get<0>(param.param) + "_" + std::get<1>(param.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(HostileClient, TheServersFilesArePrivateWhateverTheUmask) {
    // A umask of 022 would leave new files readable by others. So the 0600 and 0700 modes below
    // show the server sets modes itself. The previous umask is restored once the server is gone.
    const mode_t previous = ::umask(022);
    {
        TestServer server("sqlite", [](ServerConfig& c) { c.dataFolder = c.dataFolder / "data"; });
        server.signUp("a@example.org"); // a verification mail, and the database written through
        auto mode = [](const std::filesystem::path& path) {
            struct stat info {};
            EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
            return info.st_mode & 0777;
        };
        const auto folder = server.folder();
        EXPECT_EQ(mode(folder), 0700u);
        // The write-ahead log and shared-memory files SQLite keeps beside the database are held to
        // the same mode.
        EXPECT_EQ(mode(folder / "velmora-server.sqlite"), 0600u);
        EXPECT_EQ(mode(folder / "velmora-server.sqlite-wal"), 0600u);
        EXPECT_EQ(mode(folder / "velmora-server.sqlite-shm"), 0600u);
        EXPECT_EQ(mode(folder / "outbox"), 0700u);
        int mails = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "outbox")) {
            EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
            ++mails;
        }
        // Sign-up wrote exactly one mail to the outbox.
        EXPECT_EQ(mails, 1);

        // A folder others can write is refused; one they can read is served with a warning.
        struct Case {
            mode_t mode;
            bool accepted, warned;
        } cases[] = {{0700, true, false},  {0750, true, true},   {0755, true, true},
                     {0770, false, false}, {0777, false, false}, {0702, false, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            ::chmod(folder.c_str(), c.mode);
            std::string warning;
            EXPECT_EQ(static_cast<bool>(AccountServer::checkDataFolder(folder, warning)), c.accepted);
            EXPECT_EQ(!warning.empty(), c.warned);
        }
        ::chmod(folder.c_str(), 0700);
    }
    ::umask(previous);
}

TEST(HostileClient, SlowClientsAndOpenStreamsDoNotHoldOthersUp) {
    TestServer server("sqlite", [](ServerConfig& c) {
        c.headTimeout = 1500ms;
        c.maxConnectionsPerAddress = 0; // every client here comes from loopback
        c.attemptsPerAddress = 1000;
        // Four workers face 100 open streams and 200 unfinished heads, yet each round's request
        // must still be answered within a second.
        c.workerThreads = 4;
        c.eventKeepAlive = 1000ms;
    });
    std::vector<TestUser> users;
    for (int i = 0; i < 25; ++i)
        users.push_back(server.signUp("user" + std::to_string(i) + "@example.org"));
    std::vector<std::unique_ptr<EventReader>> streams;
    for (int i = 0; i < 100; ++i) {
        // Four streams for each of the 25 users.
        streams.push_back(std::make_unique<EventReader>(server.port(), users[i % 25].token));
        ASSERT_EQ(streams.back()->status(), 200);
    }
    // 200 clients that send a head line by line and never finish it.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.port()));
        // Each slow client sends only the request line, leaving its head unfinished.
        slow.back()->send("POST /api/users/login HTTP/1.1\r\n");
    }
    httplib::Client client("127.0.0.1", server.port());
    // One-second timeouts make a stalled server fail the round instead of hanging the test.
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(1, 0);
    const httplib::Headers auth{{"Authorization", "Bearer " + users[0].token}};
    // Ten rounds at least 200 ms apart keep the slow clients sending header lines for over 2 s,
    // longer than the 1.5 s head timeout.
    for (int round = 0; round < 10; ++round) {
        for (auto& s : slow)
            s->send("X-Slow: " + std::to_string(round) + "\r\n");
        const auto result = client.Get("/api/users", auth);
        ASSERT_TRUE(result) << "round " << round << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        std::this_thread::sleep_for(200ms);
    }
    // A head must be whole within its deadline, however busy the sender: all were cut off.
    int closed = 0;
    for (auto& s : slow)
        closed += s->closedWithin(1000ms) ? 1 : 0;
    EXPECT_EQ(closed, 200);
    // Only the unfinished heads were cut. All 100 streams stay open.
    EXPECT_EQ(server.server().openEventStreams(), 100u);
    for (auto& stream : streams)
        stream->letGo();
}

TEST(HostileClient, ConnectionsPerAddressAreBounded) {
    TestServer server("sqlite", [](ServerConfig& c) { c.maxConnectionsPerAddress = 5; });
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<RawClient>(server.port()));
        // A bad verification code is answered 400 on a connection that stays open, so it keeps one
        // of the five places.
        ASSERT_TRUE(held.back()->send("GET /api/users/verify?code=x HTTP/1.1\r\nHost: a\r\n\r\n"));
        EXPECT_EQ(held.back()->read().status, 400); // a kept-alive connection, still open
    }
    // The sixth connection is answered 503 without sending anything.
    RawClient extra(server.port());
    const auto refused = extra.read();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(messageOf(refused), "Too many connections from this address");
    // Destroying one client closes its socket.
    held.pop_back();
    // The closed connection is given back.
    for (int attempt = 0; attempt < 50 && server.server().openConnections() >= 5; ++attempt)
        std::this_thread::sleep_for(20ms);
    // After waiting up to 1 s (50 × 20 ms) for the count to drop below five, a new connection is
    // served again.
    RawClient again(server.port());
    ASSERT_TRUE(again.send("GET /api/users/verify?code=x HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(again.read().status, 400);
}

TEST(HostileClient, OthersFailuresDoNotLockTheOwnerOutOfAKnownAddress) {
    // Behind a proxy, X-Forwarded-For gives each sign-in its own address.
    TestServer server("sqlite", [](ServerConfig& c) {
        c.behindProxy = true;
        c.attemptsPerAccount = 5;
    });
    server.signUp("owner@example.org");
    httplib::Client client("127.0.0.1", server.port());
    auto signIn = [&](const std::string& from, const std::string& password) {
        const json body{{"email", "owner@example.org"}, {"password", password}};
        auto result =
            client.Post("/api/users/login", {{"X-Forwarded-For", from}}, body.dump(), "application/json");
        return result ? result->status : 0;
    };
    EXPECT_EQ(signIn("198.51.100.7", "correct horse"), 200); // the owner's phone, once
    // Sign-up and that sign-in used two of the account's five attempts.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signIn("203.0.113." + std::to_string(i), "guess"), 401);
    // Sign-up, the first sign-in and three failures make five attempts, so a sixth from an address
    // not seen before is refused.
    EXPECT_EQ(signIn("203.0.113.99", "guess"), 429) << "the account is closed to new addresses";
    EXPECT_EQ(signIn("203.0.113.98", "correct horse"), 429) << "even with the right password";
    EXPECT_EQ(signIn("198.51.100.7", "correct horse"), 200) << "the owner's address still gets in";
}

// Each endpoint gets its own fresh server, so its count starts at zero. The per-account limit of
// 100 keeps the per-address limit of 3 the only one reached.
TEST(HostileClient, MailAndSignUpEndpointsAreLimitedPerAddress) {
    struct Case {
        const char* method;
        const char* path;
        json body;
    } cases[] = {
        {"POST",
         "/api/users",
         {{"email", "new@example.org"}, {"password", "long enough"}, {"userName", "N"}}},
        {"POST", "/api/users/verify", {{"email", "nobody@example.org"}}},
        {"PUT", "/api/users/account", {{"email", "nobody@example.org"}}},
        {"POST",
         "/api/users/account",
         {{"email", "nobody@example.org"}, {"token", "x"}, {"password", "long enough"}}},
        {"GET", "/api/users/verify?code=nothing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TestServer server("sqlite", [](ServerConfig& config) {
            config.attemptsPerAddress = 3;
            config.attemptsPerAccount = 100;
        });
        // The first three calls use up the allowance whatever they return. The fourth must be 429
        // with a Retry-After.
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(server.call(c.method, c.path, c.body).status, 429);
        const auto reply = server.call(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 429);
        EXPECT_FALSE(reply.retryAfter.empty());
    }
}

} // namespace
} // namespace velmora::server::testing
