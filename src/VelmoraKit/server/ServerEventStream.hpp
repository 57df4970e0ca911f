#pragma once

#include "Platform/RunLoop.hpp"
#include "VelmoraKit/server/ServerManager.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// The signed-in user's push messages, read from the account server's event stream (GET
// "api/events", server-sent events: a "data:" line holding a PushMessage per event, comment lines
// as keep-alives) and handed one by one to ServerManager `receiveMessage:userID:friendID:` on the
// run loop.
//
// The stream reconnects by itself: after a failure it waits `firstRetrySeconds`, doubling up to
// `maxRetrySeconds`, and starts again from the first wait once a stream has opened. A stream that
// stays silent for `silenceSeconds` (the server sends a keep-alive every 15 s) is dropped and
// opened again. A refused token (401, 403) ends it: signing in again starts a new one.
//
// The server is a peer we do not control: a line or an event beyond its bound, or more events
// waiting for the run loop than `maxQueuedEvents`, ends the connection (and a new one is tried
// after the back-off); nothing it sends is held beyond those bounds.
//
// All timing goes through the run loop, so reconnection is tested on a manual clock.
class ServerEventStream {
  public:
    struct Options {
        double firstRetrySeconds = 1.0;
        double maxRetrySeconds = 60.0;
        double silenceSeconds = 45.0;
        std::size_t maxLineBytes = 16 * 1024;
        std::size_t maxEventBytes = 16 * 1024;
        std::size_t maxQueuedEvents = 256;
    };
    enum class State { Stopped, Connecting, Open, Waiting, Refused };

    ServerEventStream(ServerManager& server, std::shared_ptr<RunLoop> loop, Options options);
    ServerEventStream(ServerManager& server, std::shared_ptr<RunLoop> loop)
        : ServerEventStream(server, std::move(loop), Options{}) {}
    // Ends the connection; completions still on their way find nothing to act on.
    ~ServerEventStream();
    ServerEventStream(const ServerEventStream&) = delete;
    ServerEventStream& operator=(const ServerEventStream&) = delete;

    // Call on the run loop's thread.
    void start();
    void stop();

    State state() const { return state_; }
    // Connections tried since start.
    std::uint64_t attempts() const { return attempts_; }
    // The wait before the next try (while Waiting).
    double retryDelaySeconds() const { return retryDelay_; }
    // Messages handed to the server manager.
    std::uint64_t delivered() const { return delivered_; }
    // Why the last connection ended ("", "status 500", "a line longer than 16384 bytes", ...).
    const std::string& lastEnd() const { return lastEnd_; }

  private:
    struct Connection;
    void connect();
    void ended(const std::shared_ptr<Connection>& connection, const HttpResponse& response);
    void scheduleRetry();
    void checkSilence();

    ServerManager& server_;
    std::shared_ptr<RunLoop> loop_;
    Options options_;
    // Cleared by the destructor: work posted to the loop afterwards finds the stream gone.
    std::shared_ptr<ServerEventStream*> self_;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Timer> retryTimer_, silenceTimer_;
    State state_ = State::Stopped;
    std::uint64_t attempts_ = 0, delivered_ = 0;
    int failures_ = 0;
    double retryDelay_ = 0;
    std::string lastEnd_;
};

} // namespace velmora
