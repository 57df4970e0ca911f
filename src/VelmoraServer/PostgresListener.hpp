#pragma once

#include "Platform/Result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::server {

// A PostgreSQL connection of its own that LISTENs on one channel and hands the payload of every
// notification, in the order the database delivers them, to `payload` on a thread of its own.
//
// When the connection breaks (the database restarted, the network went) the listener reconnects
// with growing pauses (0.25 s doubling to 5 s) and LISTENs again. The database keeps nothing for
// a session that is not listening: what was notified in between is lost, and `resumed` runs once
// the listener hears again so that its owner can tell whoever depended on it. TCP keep-alives
// (unless the URL sets its own) find a connection whose peer vanished without a word in about
// 25 seconds.
//
// Every failure comes back from start() as an Error with libpq's message (never the URL's
// password) or goes to the log; nothing throws. The connection is closed in the destructor,
// which stops and joins the thread.
class PostgresListener {
  public:
    struct Callbacks {
        std::function<void(std::string_view payload)> payload;
        std::function<void()> resumed;
    };

    // Connects and LISTENs before it returns, so that nothing notified after start() is missed.
    // `channel` is an identifier of letters, digits and underscores.
    static Result<std::unique_ptr<PostgresListener>> start(const std::string& url, const std::string& channel,
                                                           Callbacks callbacks);
    ~PostgresListener();
    PostgresListener(const PostgresListener&) = delete;
    PostgresListener& operator=(const PostgresListener&) = delete;

    // Whether the connection is up and listening now.
    bool listening() const { return listening_; }
    // How many times the connection was lost and listened again.
    int resumptions() const { return resumptions_; }

  private:
    struct Connection;
    PostgresListener(std::string url, std::string channel, Callbacks callbacks);
    Status connect();
    void run();
    // Waits up to `seconds` for the stop signal; true when it came.
    bool stopRequested(double seconds) const;

    std::string url_, channel_;
    Callbacks callbacks_;
    std::unique_ptr<Connection> connection_;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> listening_{false};
    std::atomic<int> resumptions_{0};
    std::thread thread_;
};

} // namespace velmora::server
