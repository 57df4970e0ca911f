/*
 * Runs a libpq connection that LISTENs on one channel, plus a thread that waits on both its socket
 * and a stop pipe. start() checks the channel, makes the stop pipe, and connects and LISTENs
 * synchronously before it spawns run(), so any failure returns while no thread exists yet. After
 * each wake-up, run() hands every queued notification to the payload callback. When the connection
 * is lost, run() drops the handle, retries connect() with a doubling pause and calls resumed after
 * it succeeds. The destructor writes one byte to the pipe, which wakes either of run()'s polls,
 * and then joins the thread.
 */
#include "VelmoraServer/PostgresListener.hpp"

#include "Platform/Log.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::server {
namespace {

// Strips the trailing newline and spaces from libpq's error text, so that each message fits on one
// line of an Error or a log entry.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

// The one PGconn of the listener.
struct PostgresListener::Connection {
    PGconn* handle = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { reset(); }
    void reset() {
        if (handle) PQfinish(handle);
        handle = nullptr;
    }
    // libpq returns a null connection only when it could not allocate one, so in that case there
    // is no message to ask it for.
    std::string error() const { return handle ? trimmed(PQerrorMessage(handle)) : "out of memory"; }
};

PostgresListener::PostgresListener(std::string url, std::string channel, Callbacks callbacks)
    : url_(std::move(url)), channel_(std::move(channel)), callbacks_(std::move(callbacks)),
      connection_(std::make_unique<Connection>()) {}

Result<std::unique_ptr<PostgresListener>>
PostgresListener::start(const std::string& url, const std::string& channel, Callbacks callbacks) {
    // The name is pasted unquoted into the LISTEN statement, so only lowercase letters, digits and
    // underscores pass. An empty name, "Events" or "a-b" is refused.
    if (channel.empty() || !std::all_of(channel.begin(), channel.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }))
        return Error("not a channel name: " + channel);
    std::unique_ptr<PostgresListener> listener(new PostgresListener(url, channel, std::move(callbacks)));
    // The byte written to the pipe is never read, so after a stop both of run()'s polls keep
    // seeing the pipe as readable. O_NONBLOCK keeps the destructor's write from waiting.
    if (::pipe2(listener->stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return Error("cannot make the listener's stop pipe");
    // Returning here destroys the listener while no thread runs, so its destructor only closes the
    // pipe.
    if (auto connected = listener->connect(); !connected) return connected.error();
    // The thread holds a raw pointer to the listener, which is safe because the destructor joins
    // the thread before any member goes away.
    listener->thread_ = std::thread([l = listener.get()] { l->run(); });
    return listener;
}

PostgresListener::~PostgresListener() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(stopPipe_[1], &byte, 1);
        thread_.join();
    }
    for (const int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

Status PostgresListener::connect() {
    connection_->reset();
    listening_ = false;
    // Ours first, the URL last: what the URL sets wins.
    const char* keywords[] = {"keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "connect_timeout",
                              "dbname",
                              nullptr};
    const char* values[] = {"1", "10", "5", "3", "10", url_.c_str(), nullptr};
    // The third argument, 1, makes libpq read the URL given as dbname as a full connection string.
    // Its settings then replace the keep-alive values listed before it.
    connection_->handle = PQconnectdbParams(keywords, values, 1);
    if (!connection_->handle || PQstatus(connection_->handle) != CONNECTION_OK) {
        const std::string why = connection_->error();
        connection_->reset();
        return Error("cannot listen for events on PostgreSQL: " + why);
    }
    const std::string sql = "LISTEN " + channel_;
    PGresult* result = PQexec(connection_->handle, sql.c_str());
    const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) {
        const std::string why = connection_->error();
        connection_->reset();
        return Error("cannot listen for events on PostgreSQL: " + why);
    }
    // Reads never block the loop below: it waits in poll().
    PQsetnonblocking(connection_->handle, 1);
    // This is set only after LISTEN has succeeded, so listening() never reports a connection that
    // could still miss notifications.
    listening_ = true;
    return Status::success();
}

bool PostgresListener::stopRequested(double seconds) const {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    int ready = 0;
    do {
        // Here 0.25 seconds becomes 250 ms. A poll interrupted by a signal starts again with its
        // full timeout.
        ready = ::poll(&stop, 1, static_cast<int>(seconds * 1000));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void PostgresListener::run() {
    // After each failed reconnect the pause doubles, up to a cap: 0.25, 0.5, 1, 2, 4, then 5
    // seconds from then on.
    double pause = 0.25;
    for (;;) {
        // start() has already connected, so the handle is null only after a lost connection. This
        // also means resumptions never counts the first connect.
        if (!connection_->handle) {
            if (stopRequested(pause)) return;
            if (const auto connected = connect(); !connected) {
                pause = std::min(pause * 2, 5.0);
                Log::debug("{}", connected.error().describe());
                continue;
            }
            pause = 0.25;
            ++resumptions_;
            Log::warning("listening for events on PostgreSQL again; events of the gap are lost");
            if (callbacks_.resumed) callbacks_.resumed();
        }
        pollfd ready[2] = {{PQsocket(connection_->handle), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // There is no timeout, so only socket input, a closed socket or the stop byte ends this
        // wait.
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log::error("the event listener cannot wait: errno {}", errno);
            return;
        }
        // A stop request takes precedence: notifications still waiting on the socket at that
        // moment are not delivered.
        if (ready[1].revents != 0) return;
        if (PQconsumeInput(connection_->handle) == 0 || PQstatus(connection_->handle) != CONNECTION_OK) {
            Log::warning("lost the event listener's PostgreSQL connection: {}", connection_->error());
            connection_->reset();
            listening_ = false;
            continue;
        }
        // The loop drains libpq's whole queue before the next poll, because poll does not wake
        // again for input that PQconsumeInput has already buffered.
        while (PGnotify* notification = PQnotifies(connection_->handle)) {
            try {
                if (callbacks_.payload) callbacks_.payload(notification->extra ? notification->extra : "");
            } catch (const std::exception& e) {
                Log::error("an event from PostgreSQL failed: {}", e.what());
            }
            PQfreemem(notification);
        }
    }
}

} // namespace velmora::server
