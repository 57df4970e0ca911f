#include "Platform/HttpClient.hpp"
#include "support/LoopbackTileServer.hpp"
#include "support/TestSupport.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

std::string text(const HttpResponse& response) { return {response.body.begin(), response.body.end()}; }

HttpResponse fetchOne(HttpClient& client, HttpRequest request) {
    std::promise<HttpResponse> promise;
    auto answer = promise.get_future();
    const auto url = request.url;
    client.send(std::move(request), [&](HttpResponse&& response) { promise.set_value(std::move(response)); });
    // Far beyond every bound of the tests: a request still running then is the fault under test.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer for " << url;
        client.cancelAll();
    }
    return answer.get();
}

HttpResponse fetchOne(HttpClient& client, const std::string& url) {
    HttpRequest request;
    request.url = url;
    return fetchOne(client, std::move(request));
}

// A server on loopback with the answers the client is tested against. (Hundreds of requests at
// once go to the tile server of the tests instead: this one's listen backlog of 5 drops
// connections that arrive together, and the kernel then takes seconds to retry them.)
class LoopbackServer {
  public:
    LoopbackServer() {
        // Keep-alive connections serve any number of requests, so reuse shows in the remote ports;
        // without TCP_NODELAY each answer on a kept connection waits ~40 ms for a delayed ACK.
        server_.set_keep_alive_max_count(100000);
        server_.set_tcp_nodelay(true);
        server_.Get("/port", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ports_.insert(request.remote_port);
            response.set_content("port", "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(request.get_param_value("to"));
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        const auto echo = [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method + "|" + request.get_header_value("User-Agent") + "|" +
                                     request.get_header_value("X-Velmora-Test") + "|" + request.body,
                                 "text/plain");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        server_.Put("/echo", echo);
        // What a proxy is asked: the absolute address of the request.
        server_.Get("http://.*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            proxied_.push_back(request.target);
            response.set_content("from the proxy", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::set<int> ports() {
        std::lock_guard lock(mutex_);
        return ports_;
    }
    std::vector<std::string> proxied() {
        std::lock_guard lock(mutex_);
        return proxied_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::set<int> ports_;
    std::vector<std::string> proxied_;
};

// A port on loopback that takes connections (the kernel completes them from the backlog) and
// never answers: a server that hangs.
class SilentPort {
  public:
    SilentPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 16) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(socket_); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_ = -1;
    int port_ = 0;
};

// A hostile server cannot make a request hold memory or time without bound: every answer is
// refused as it passes its size bound, all answers together share a budget, and a server that
// trickles bytes is cut off by the low-speed bound or by the deadline, whichever comes first.
TEST(HttpClientLimits, EveryAnswerIsBoundedInSizeAndTime) {
    testing::LoopbackTileServer server;
    struct Case {
        const char* name;
        HttpClient::Limits limits;
        const char* action;
        const char* refusal;
    };
    HttpClient::Limits deadline;
    deadline.deadlineSeconds = 2;
    deadline.lowSpeedBytesPerSecond = 1;
    deadline.lowSpeedSeconds = 60;
    HttpClient::Limits lowSpeed;
    lowSpeed.lowSpeedBytesPerSecond = 100;
    lowSpeed.lowSpeedSeconds = 2;
    HttpClient::Limits budget;
    budget.inFlightBudgetBytes = std::size_t{1} << 20;
    const std::vector<Case> cases = {
        {"an endless body", {}, "huge", "the answer is larger than 4 MB"},
        {"an announced gigabyte", {}, "huge-announced", "the answer is larger than 4 MB"},
        {"the budget of all answers", budget, "huge", "the answers in flight hold more than 1 MB"},
        {"2 bytes a second, past the deadline", deadline, "trickle", "timed out"},
        {"2 bytes a second, below the low speed", lowSpeed, "trickle", "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.rule("/tile", c.action);
        HttpClient client(c.limits);
        const auto response = fetchOne(client, server.baseURL() + "/tile/1/2/3.png");
        ASSERT_TRUE(response.transportError);
        EXPECT_NE(response.transportError->find(c.refusal), std::string::npos) << *response.transportError;
        EXPECT_TRUE(response.body.empty());
    }
    // The refusal comes while the body arrives: the endless one was cut off after a few MB (the
    // socket buffers hold some more), not after 32 MB were taken in.
    server.reset();
    server.rule("/tile", "huge");
    HttpClient client;
    (void)fetchOne(client, server.baseURL() + "/tile/1/2/3.png");
    EXPECT_LT(server.stats().bytesSent, 24l << 20);

    // Within the bounds a tile comes whole.
    server.reset();
    const auto tile = fetchOne(client, server.baseURL() + "/tile/1/2/3.png");
    EXPECT_FALSE(tile.transportError);
    EXPECT_EQ(tile.status, 200);
    EXPECT_GT(tile.body.size(), 8u);
}

// A server that takes the connection and never answers holds a request for its deadline, not
// longer, whether the caller waits for a completion or blocks in `perform`.
TEST(HttpClientLimits, AServerThatNeverAnswersTimesOut) {
    SilentPort silent;
    HttpClient::Limits limits;
    limits.deadlineSeconds = 1;
    limits.lowSpeedBytesPerSecond = 0;
    HttpClient client(limits);
    const auto sent = fetchOne(client, silent.address() + "/tile.png");
    ASSERT_TRUE(sent.transportError);
    EXPECT_NE(sent.transportError->find("timed out"), std::string::npos) << *sent.transportError;
    EXPECT_EQ(sent.status, 0);

    auto blocked = std::async(std::launch::async, [&] {
        HttpRequest request;
        request.url = silent.address() + "/elevation";
        return client.perform(std::move(request));
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto performed = blocked.get();
    ASSERT_TRUE(performed.transportError);
    EXPECT_NE(performed.transportError->find("timed out"), std::string::npos) << *performed.transportError;
}

// A server may redirect to http and https only: a Location of another scheme would make the
// client read local files or speak other protocols on the server's word.
TEST(HttpClientRedirects, OnlyHttpAndHttpsAreFollowed) {
    LoopbackServer server;
    HttpClient client;
    struct Case {
        const char* name;
        std::string to;
        bool followed;
    };
    const Case cases[] = {
        {"a local file", "file:///etc/passwd", false},
        {"ftp", "ftp://127.0.0.1:1/tile.png", false},
        {"dict", "dict://127.0.0.1:1/d:word", false},
        {"gopher", "gopher://127.0.0.1:1/", false},
        {"ldap", "ldap://127.0.0.1:1/", false},
        {"telnet", "telnet://127.0.0.1:1/", false},
        {"tftp", "tftp://127.0.0.1:1/x", false},
        {"smtp", "smtp://127.0.0.1:1/", false},
        {"http on this server", server.address() + "/echo", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response =
            fetchOne(client, server.address() + "/redirect?to=" + httplib::detail::encode_query_param(c.to));
        if (c.followed) {
            EXPECT_FALSE(response.transportError);
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(text(response), "GET|Velmora||");
        } else {
            ASSERT_TRUE(response.transportError);
            EXPECT_NE(response.transportError->find("not supported or disabled"), std::string::npos)
                << *response.transportError;
            EXPECT_TRUE(response.body.empty());
        }
    }
    // A server that redirects for ever is left after 5 redirects.
    const auto loop = fetchOne(client, server.address() + "/loop");
    ASSERT_TRUE(loop.transportError);
    EXPECT_NE(loop.transportError->find("redirects"), std::string::npos) << *loop.transportError;
    // A request to another scheme is refused before anything is sent.
    const auto file = fetchOne(client, "file:///etc/passwd");
    ASSERT_TRUE(file.transportError);
    EXPECT_TRUE(file.body.empty());
}

// Hundreds of requests go out on one client at once; each gets its own answer, once.
TEST(HttpClientRequests, ManyAreInFlightOnOneClient) {
    constexpr long kRequests = 300;
    testing::LoopbackTileServer server;
    server.delay(300); // keeps every request out until the others have gone out too
    HttpClient client;
    std::mutex mutex;
    std::condition_variable done;
    std::vector<HttpResponse> answers(kRequests);
    std::vector<int> completions(kRequests, 0);
    long finished = 0;
    for (long i = 0; i < kRequests; ++i)
        client.fetch(server.baseURL() + "/tile/" + std::to_string(i) + "/0/0.png",
                     [&, i](HttpResponse&& response) {
                         std::lock_guard lock(mutex);
                         answers[static_cast<std::size_t>(i)] = std::move(response);
                         ++completions[static_cast<std::size_t>(i)];
                         ++finished;
                         done.notify_all();
                     });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return finished == kRequests; }));
    }
    std::set<std::string> bodies;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(answers[i].transportError) << *answers[i].transportError;
        EXPECT_EQ(answers[i].status, 200);
        EXPECT_EQ(completions[i], 1);
        bodies.insert(text(answers[i]));
    }
    EXPECT_EQ(bodies.size(), answers.size()) << "every path has its own tile";
    const auto stats = server.stats();
    EXPECT_EQ(stats.requests, kRequests);
    EXPECT_EQ(stats.repeated, 0);
    EXPECT_GE(stats.maxInFlight, 100) << "the requests were in the server together";
}

// Requests one after the other go over the connection the first one opened.
TEST(HttpClientRequests, AConnectionServesTheNextRequest) {
    LoopbackServer server;
    HttpClient client;
    for (int i = 0; i < 20; ++i) {
        HttpRequest request;
        request.url = server.address() + "/port";
        const auto response = client.perform(std::move(request));
        ASSERT_EQ(response.status, 200) << (response.transportError ? *response.transportError : "");
    }
    EXPECT_EQ(server.ports().size(), 1u);
}

// Method, headers and body arrive as given, with the one user agent.
TEST(HttpClientRequests, MethodHeadersAndBodyAreSent) {
    LoopbackServer server;
    HttpClient client;
    struct Case {
        const char* name;
        const char* method;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"a GET", "GET", "", "GET|Velmora|yes|"},
        {"a POST", "POST", "{\"a\":1}", "POST|Velmora|yes|{\"a\":1}"},
        {"an empty POST", "POST", "", "POST|Velmora|yes|"},
        {"a PUT", "PUT", "data", "PUT|Velmora|yes|data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = server.address() + "/echo";
        request.method = c.method;
        request.headers = {"X-Velmora-Test: yes", "Content-Type: application/json"};
        request.body = c.body;
        const auto response = fetchOne(client, std::move(request));
        EXPECT_FALSE(response.transportError);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(text(response), c.expected);
    }
}

// A caller that names its queue or run loop hears of its requests there, not on the client's
// thread.
TEST(HttpClientRequests, CompletionsArriveOnTheCallersQueue) {
    LoopbackServer server;
    HttpClient client;
    HttpRequest request;
    request.url = server.address() + "/echo";

    SerialQueue queue("httpClientTestQueue", SerialQueue::Mode::Thread);
    std::promise<bool> onQueue;
    client.send(request, queue, [&](HttpResponse&& response) {
        onQueue.set_value(queue.isCurrent() && response.status == 200);
    });
    auto answered = onQueue.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(answered.get());

    auto loop = std::make_shared<RunLoop>(std::make_shared<SystemClock>());
    const auto caller = std::this_thread::get_id();
    bool done = false, onLoop = false, gaveUp = false;
    client.send(request, loop, [&](HttpResponse&& response) {
        done = true;
        onLoop = std::this_thread::get_id() == caller && response.status == 200;
    });
    auto bound = loop->postAfter(60, [&] { gaveUp = true; });
    loop->runUntil([&] { return done || gaveUp; });
    bound->invalidate();
    EXPECT_TRUE(done);
    EXPECT_TRUE(onLoop);
}

// Sets an environment variable for the lifetime of the object (no client thread reads the
// environment while it changes: each test makes its client after).
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A proxy set in the environment carries the requests, as users of a proxied network expect.
TEST(HttpClientRequests, TheProxyComesFromTheEnvironment) {
    LoopbackServer proxy;
    const ScopedEnvironment httpProxy("http_proxy", proxy.address().c_str());
    const ScopedEnvironment allProxy("all_proxy", nullptr);
    const ScopedEnvironment noProxy("no_proxy", nullptr);
    const ScopedEnvironment noProxyUpper("NO_PROXY", nullptr);
    {
        HttpClient client;
        // The name does not resolve: only the proxy can answer.
        const auto response = fetchOne(client, "http://tiles.invalid/1/2/3.png");
        EXPECT_FALSE(response.transportError) << *response.transportError;
        EXPECT_EQ(text(response), "from the proxy");
    }
    EXPECT_EQ(proxy.proxied(), std::vector<std::string>{"http://tiles.invalid/1/2/3.png"});
}

// Cancelling ends what is queued and what runs; every request still gets its one completion.
TEST(HttpClientRequests, CancelAllCompletesEveryRequest) {
    SilentPort silent;
    HttpClient client;
    std::mutex mutex;
    std::condition_variable done;
    int cancelled = 0, other = 0;
    constexpr int kRequests = 50;
    for (int i = 0; i < kRequests; ++i)
        client.fetch(silent.address() + "/" + std::to_string(i), [&](HttpResponse&& response) {
            std::lock_guard lock(mutex);
            ++(response.cancelled ? cancelled : other);
            done.notify_all();
        });
    client.cancelAll();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        done.wait_for(lock, std::chrono::seconds(30), [&] { return cancelled + other == kRequests; }));
    EXPECT_EQ(cancelled, kRequests);
    EXPECT_EQ(client.pending(), 0u);
}

// TLS peers are verified: a server whose certificate no authority vouches for gets no request,
// whatever it would answer.
TEST(HttpClientTls, AnUntrustedCertificateIsRefused) {
    const auto openssl = testing::findProgram("openssl");
    VELMORA_REQUIRE_TOOL(!openssl.empty(), "openssl makes the server's certificate");
    testing::TempHome folder;
    const auto certificate = folder.root() / "loopback.crt", key = folder.root() / "loopback.key";
    const std::string command = openssl.string() +
                                " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    httplib::SSLServer server(certificate.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> answered{0};
    server.Get("/tile.png", [&](const httplib::Request&, httplib::Response& response) {
        ++answered;
        response.set_content("tile", "image/png");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    {
        HttpClient client;
        const auto response = fetchOne(client, "https://127.0.0.1:" + std::to_string(port) + "/tile.png");
        ASSERT_TRUE(response.transportError);
        EXPECT_NE(response.transportError->find("certificate"), std::string::npos)
            << *response.transportError;
        EXPECT_TRUE(response.body.empty());
    }
    server.stop();
    thread.join();
    EXPECT_EQ(answered.load(), 0);
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// An API whose redirects are answers: the 302 itself comes back, with nothing fetched from where
// it points.
TEST(HttpClientRedirects, ARequestMayKeepItsRedirect) {
    LoopbackServer server;
    HttpClient client;
    HttpRequest request;
    request.url = server.address() + "/redirect?to=/port";
    request.followRedirects = false;
    const auto kept = fetchOne(client, request);
    EXPECT_FALSE(kept.transportError);
    EXPECT_EQ(kept.status, 302);
    EXPECT_TRUE(server.ports().empty());
    request.followRedirects = true;
    EXPECT_EQ(fetchOne(client, request).status, 200);
}

// A streamed answer arrives piece by piece, beyond the client's size bound, and ends when its
// receiver or its cancel flag says so, even while the server sends nothing.
TEST(HttpClientStreams, PiecesArriveUntilTheReceiverOrTheFlagEndsThem) {
    httplib::Server server;
    std::atomic<bool> serverStop{false};
    server.Get("/stream", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
            const std::string piece(64 * 1024, 'x');
            for (int i = 0; i < 200 && !serverStop; ++i)
                if (!sink.write(piece.data(), piece.size())) return false;
            // Then silence until the client goes.
            while (!serverStop && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });

    HttpClient::Limits limits;
    limits.maxBytes = 1 << 20;
    HttpClient client(limits);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";
    {
        // The receiver ends it after 2 MB: twice the bound of whole answers.
        std::size_t received = 0;
        long seenStatus = 0;
        HttpRequest request;
        request.url = url;
        request.onData = [&](long status, std::string_view bytes) {
            seenStatus = status;
            received += bytes.size();
            return received < (std::size_t{2} << 20);
        };
        const auto response = fetchOne(client, request);
        EXPECT_TRUE(response.cancelled);
        EXPECT_FALSE(response.transportError);
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(seenStatus, 200);
        EXPECT_GE(received, std::size_t{2} << 20);
    }
    {
        // The flag ends a stream that has gone silent.
        HttpRequest request;
        request.url = url;
        request.cancel = std::make_shared<std::atomic<bool>>(false);
        std::atomic<std::size_t> received{0};
        request.onData = [&](long, std::string_view bytes) {
            received += bytes.size();
            return true;
        };
        std::promise<HttpResponse> promise;
        auto answer = promise.get_future();
        client.send(request, [&](HttpResponse&& response) { promise.set_value(std::move(response)); });
        while (received < 200u * 64 * 1024 &&
               answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
        request.cancel->store(true);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(answer.get().cancelled);
        EXPECT_EQ(received.load(), 200u * 64 * 1024);
    }
    serverStop = true;
    server.stop();
    thread.join();
}

} // namespace
} // namespace velmora
