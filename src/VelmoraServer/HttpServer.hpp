#pragma once

#include "Platform/Result.hpp"

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::server {

struct HttpRequest {
    std::string method, path, query, remoteAddress, body;
    std::vector<std::pair<std::string, std::string>> headers;
    // What the admission step found (the signed-in caller), for the handler.
    std::any state;

    // Case-insensitive; empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // A query parameter, percent-decoded; empty when absent.
    std::string parameter(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One open server-sent event stream. Writes are queued to the connection without blocking the
// caller; any thread may use it. When the connection ends (peer gone, write deadline, close()),
// the function given to onEnd runs once.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
    virtual void onEnd(std::function<void()> ended) = 0;
};

struct HttpRoute {
    // Runs once the request head is read, before a byte of the body: an answer here refuses the
    // request unread (a wrong token, a rate limit), and the connection closes if a body was coming.
    std::function<std::optional<HttpResponse>(HttpRequest&)> admit;
    std::function<HttpResponse(HttpRequest&)> handle;
    // Instead of handle, for event streams: absent keeps the stream open on `sink`.
    std::function<std::optional<HttpResponse>(HttpRequest&, const std::shared_ptr<EventSink>&)> stream;
    // Bodies above this get 413 while they are read, whatever their transfer encoding.
    std::size_t maxBodyBytes = 64 * 1024;
};

// An HTTP/1.1 server for hostile peers: one thread waits on every connection (kept-alive
// connections and event streams hold no thread), handlers run on a pool of workers, and every
// phase of a request has a deadline.
class HttpServer {
  public:
    struct Options {
        std::size_t workerThreads = 16;
        std::size_t maxConnections = 20000;
        // 0: no limit. Loopback peers are exempt when `exemptLoopback` (a proxy on this host),
        // and so are `exemptAddresses` (proxies on other hosts).
        std::size_t maxConnectionsPerAddress = 256;
        bool exemptLoopback = false;
        std::vector<std::string> exemptAddresses;
        // The head must arrive within headTimeout of its first byte (and of the connection's
        // opening); a body within bodyTimeout; a reply be taken within writeTimeout. Between
        // requests a kept-alive connection may stay silent for idleTimeout.
        std::chrono::milliseconds headTimeout{10000}, bodyTimeout{30000}, writeTimeout{30000},
            idleTimeout{120000};
        // The error replies the server makes itself (404, 413, 400, 503) in the house format.
        std::function<HttpResponse(int status, const std::string& message)> errorReply;
        // Requests that hit an exception in a handler.
        std::function<void(const HttpRequest&)> onHandlerFailure;
    };

    explicit HttpServer(Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& method, const std::string& path, HttpRoute route);
    // Runs `task` on a worker every `period` (a run still going skips the next one).
    void every(std::chrono::milliseconds period, std::function<void()> task);

    // Binds and listens with the system's largest backlog; port 0 picks a free port.
    Result<int> bind(const std::string& host, int port);
    // Serves on the calling thread until stop(), or SIGINT/SIGTERM when `stopOnSignals`.
    void run(bool stopOnSignals = false);
    void stop();

    std::size_t openConnections() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

} // namespace velmora::server
