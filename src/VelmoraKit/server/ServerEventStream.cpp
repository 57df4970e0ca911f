#include "VelmoraKit/server/ServerEventStream.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/server/detail/ServerSentEvents.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

// What one connection's receiver (on the HTTP client's thread) shares with the run loop.
struct ServerEventStream::Connection {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::size_t> queued{0}; // events posted to the loop and not yet delivered
    bool stoppedByUs = false;           // loop thread only
    bool silent = false;                // loop thread only
    Date lastActivity;                  // loop thread only
    std::uint64_t bytesSeen = 0;        // loop thread only
    // The receiver's own (HTTP client thread; read on the loop after the transfer completed).
    long status = 0;
    bool opened = false;
    detail::ServerSentEvents parser;
    std::string violation;

    explicit Connection(const Options& options) : parser(options.maxLineBytes, options.maxEventBytes) {}
};

ServerEventStream::ServerEventStream(ServerManager& server, std::shared_ptr<RunLoop> loop, Options options)
    : server_(server), loop_(std::move(loop)), options_(options),
      self_(std::make_shared<ServerEventStream*>(this)) {}

ServerEventStream::~ServerEventStream() {
    stop();
    *self_ = nullptr;
}

void ServerEventStream::start() {
    if (state_ == State::Connecting || state_ == State::Open || state_ == State::Waiting) return;
    failures_ = 0;
    attempts_ = 0;
    connect();
    // A few checks per silence period, so a silent stream goes within a third of a period late.
    silenceTimer_ = loop_->scheduleTimer(options_.silenceSeconds / 3.0, true, [self = self_](Timer&) {
        if (*self) (**self).checkSilence();
    });
}

void ServerEventStream::stop() {
    if (connection_) {
        connection_->stoppedByUs = true;
        connection_->cancel->store(true);
        connection_.reset();
    }
    if (retryTimer_) retryTimer_->invalidate();
    if (silenceTimer_) silenceTimer_->invalidate();
    state_ = State::Stopped;
}

void ServerEventStream::connect() {
    auto request = server_.eventStreamRequest();
    if (!request) {
        lastEnd_ = "not signed in";
        stop();
        return;
    }
    // The stream stays open as long as the session: no deadline, and its keep-alives are far below
    // any low-speed bound. The silence check stands in for both.
    CurlEasy::Timeouts timeouts;
    timeouts.deadlineSeconds = 0;
    timeouts.lowSpeedBytesPerSecond = 0;
    request->timeouts = timeouts;
    auto connection = std::make_shared<Connection>(options_);
    connection_ = connection;
    request->cancel = connection->cancel;
    ++attempts_;
    state_ = State::Connecting;
    connection->lastActivity = loop_->clock()->now();

    const auto options = options_;
    auto self = self_;
    auto loop = loop_;
    // Runs on the HTTP client's thread: parses lines as they come, each bounded before it is kept.
    request->onData = [connection, options, self, loop](long status, std::string_view bytes) {
        Connection& c = *connection;
        c.status = status;
        if (status != 200) return false;
        c.bytes += bytes.size();
        if (!c.opened) {
            c.opened = true;
            loop->post([self, connection] {
                if (*self && (**self).connection_ == connection) {
                    (**self).state_ = State::Open;
                    (**self).failures_ = 0;
                }
            });
        }
        const bool goOn = c.parser.feed(bytes, [&](std::string_view text) {
            auto message = data::decodeJson<data::PushMessage>(text);
            // Not a message of ours: skipped (its text is the server's, not logged).
            if (!message) return true;
            if (++c.queued > options.maxQueuedEvents) {
                c.violation = "more than " + std::to_string(options.maxQueuedEvents) + " events waiting";
                return false;
            }
            loop->post([self, connection, message = std::move(*message)] {
                --connection->queued;
                if (!*self || (**self).connection_ != connection) return;
                ++(**self).delivered_;
                (**self).server_.receiveMessage(message.message, message.userID.value_or(""),
                                                message.friendID.value_or(""));
            });
            return true;
        });
        if (!goOn && c.violation.empty()) c.violation = c.parser.error();
        return goOn;
    };
    server_.http()->send(std::move(*request), [self, loop, connection](HttpResponse&& response) {
        loop->post([self, connection, response = std::make_shared<HttpResponse>(std::move(response))] {
            if (*self) (**self).ended(connection, *response);
        });
    });
}

void ServerEventStream::ended(const std::shared_ptr<Connection>& connection, const HttpResponse& response) {
    if (connection != connection_ || connection->stoppedByUs) return;
    connection_.reset();
    const long status = response.status != 0 ? response.status : connection->status;
    if (status == 401 || status == 403) {
        lastEnd_ = "the server refused the token (status " + std::to_string(status) + ")";
        Log::warning("event stream: {}", lastEnd_);
        stop();
        state_ = State::Refused;
        return;
    }
    if (!connection->violation.empty())
        lastEnd_ = connection->violation;
    else if (response.transportError)
        lastEnd_ = *response.transportError;
    else if (status != 0 && status != 200)
        lastEnd_ = "status " + std::to_string(status);
    else if (connection->silent)
        lastEnd_ = "silent for " + std::to_string(static_cast<int>(options_.silenceSeconds)) + " s";
    else
        lastEnd_ = "the server ended the stream";
    Log::info("event stream ended: {}", lastEnd_);
    scheduleRetry();
}

void ServerEventStream::scheduleRetry() {
    retryDelay_ = std::min(options_.maxRetrySeconds, options_.firstRetrySeconds * std::pow(2.0, failures_));
    if (retryDelay_ < options_.maxRetrySeconds) ++failures_;
    state_ = State::Waiting;
    retryTimer_ = loop_->postAfter(retryDelay_, [self = self_] {
        if (*self && (**self).state_ == State::Waiting) (**self).connect();
    });
}

void ServerEventStream::checkSilence() {
    if (!connection_) return;
    Connection& c = *connection_;
    const Date now = loop_->clock()->now();
    const std::uint64_t bytes = c.bytes.load();
    if (bytes != c.bytesSeen) {
        c.bytesSeen = bytes;
        c.lastActivity = now;
        return;
    }
    if (now.timeIntervalSinceDate(c.lastActivity) < options_.silenceSeconds) return;
    c.silent = true;
    // The transfer ends within a second or so; its completion schedules the next try.
    c.cancel->store(true);
}

} // namespace velmora
