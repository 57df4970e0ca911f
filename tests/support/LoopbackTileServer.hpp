#pragma once

#include <cstdio>
#include <map>
#include <string>

#include <sys/types.h>

namespace velmora::testing {

// The tile server of tests/support/tile_server.py, started on a free loopback port for the
// lifetime of the object. It serves a different generated PNG or JPEG tile for every path and can
// be told to fail chosen paths (404, 410, 429, 503, connection resets), to answer slowly, to send
// what is no tile (an HTML page, nothing, an endless body, 2 bytes a second), and to report how
// many requests it saw and how many were in flight at most.
class LoopbackTileServer {
  public:
    LoopbackTileServer();
    ~LoopbackTileServer();
    LoopbackTileServer(const LoopbackTileServer&) = delete;
    LoopbackTileServer& operator=(const LoopbackTileServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string baseURL() const;

    struct Stats {
        long requests = 0;
        long inFlight = 0;
        long maxInFlight = 0;
        long distinct = 0;  // distinct paths asked for
        long repeated = 0;  // paths asked for more than once
        long bytesSent = 0; // body bytes of the streamed answers (huge, trickle) handed to the socket
    };
    Stats stats();
    // Request count by path.
    std::map<std::string, long> paths();
    // Paths containing `text` answer `action` ("404", "503", "reset", "slow:MS", "html", "empty",
    // "huge", "huge-announced", "trickle"; tile_server.py tells what each sends).
    void rule(const std::string& text, const std::string& action);
    // Every answer waits `milliseconds`, which keeps requests in flight.
    void delay(int milliseconds);
    void reset();

  private:
    std::string command(const std::string& line);

    pid_t pid_ = -1;
    FILE* in_ = nullptr;  // the server's stdin
    FILE* out_ = nullptr; // the server's stdout
    int port_ = 0;
};

} // namespace velmora::testing
