/*
 * Helpers for server-client tests. ClientUnderTest builds a ServerManager with its own stores and
 * an overridden base URL. waitFor turns a call that takes a completion callback into a blocking
 * result. RecordingServer is a loopback httplib server that logs each request and replies with the
 * status, body and Location the test last set through answer. The pieces fit together in this
 * order: start a RecordingServer, pass its baseUrl to ClientUnderTest, set the reply, make the
 * call through waitFor, then read seen.
 */
#pragma once

#include "VelmoraKit/server/ServerManager.hpp"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// A ServerManager of a test's own: in-memory secrets and preferences, its own notification
// center, the server queue inline.
struct ClientUnderTest {
    std::shared_ptr<SecureStore> secrets = std::make_shared<SecureStore>();
    std::shared_ptr<KeyValueStore> preferences = std::make_shared<KeyValueStore>();
    std::shared_ptr<NotificationCenter> notifications = NotificationCenter::create();
    std::unique_ptr<ServerManager> manager;

    explicit ClientUnderTest(const std::string& baseUrl) {
        ServerManager::Dependencies d;
        d.http = std::make_shared<HttpClient>();
        d.secureStore = secrets;
        d.preferences = preferences;
        d.notifications = notifications;
        d.queueMode = SerialQueue::Mode::Inline;
        manager = std::make_unique<ServerManager>(std::move(d));
        // Throwing when the override is refused stops a test from running against another URL.
        if (!manager->overrideBaseUrlString(baseUrl)) throw std::runtime_error("refused " + baseUrl);
    }
    // Signs in as if the server had issued `token`.
    void storeToken(const std::string& token, const std::string& userId = "0123456789abcdef01234567") {
        (void)secrets->update({{ServerKey::velmoraLiveToken, token},
                               {ServerKey::velmoraLiveUserId, userId},
                               {ServerKey::velmoraLiveUserEmail, "ada@example.org"},
                               {ServerKey::velmoraLiveServerUrl, manager->baseUrl()}});
    }
};

// Waits for one call's completion.
template <class T, class Call> ServerResult<T> waitFor(Call call) {
    // The callback must fire at most once, since a second set_value on the promise throws. If no
    // result arrives within 30 seconds, the call throws "no completion".
    std::promise<ServerResult<T>> promise;
    auto answer = promise.get_future();
    call([&promise](ServerResult<T> result) { promise.set_value(std::move(result)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        throw std::runtime_error("no completion");
    return answer.get();
}

// A loopback HTTP server that records each request and answers with what the test set.
class RecordingServer {
  public:
    struct Seen {
        std::string method, path, body, authorization, contentType, accept;
    };
    RecordingServer() {
        // Requests arrive on httplib's worker threads, so the mutex guards both the log and the
        // reply settings that answer writes.
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"), req.get_header_value("Accept")});
            res.status = status_;
            // An empty Location or body sends no header or no content, so answer(204, "") produces
            // an empty reply.
            if (!location_.empty()) res.set_header("Location", location_);
            if (!body_.empty()) res.set_content(body_, "application/json");
        };
        // The ".*" pattern routes every path for these four methods to the same handler.
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Put(".*", handler);
        server_.Delete(".*", handler);
        // Binding to any port on the loopback address picks a free port. listen_after_bind then
        // blocks on its own thread until stop.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~RecordingServer() {
        // Calling stop before join is required, because the listening thread does not return
        // otherwise.
        server_.stop();
        thread_.join();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void answer(int status, std::string body, std::string location = {}) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        location_ = std::move(location);
    }
    // The log is returned as a copy, so callers can inspect it without holding the lock.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    int status_ = 200;
    // Until answer is called, each request gets 200 with this success body.
    std::string body_ = R"({"status":"success"})";
    std::string location_;
};

} // namespace velmora::testing
