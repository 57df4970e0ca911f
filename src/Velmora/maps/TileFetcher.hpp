#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {

// One finished tile request.
struct TileResponse {
    long status = 0;                           // HTTP status, 0 when none arrived
    std::vector<std::uint8_t> body;            // the body of any status
    std::optional<std::string> transportError; // refused, reset, too slow, past the deadline, too large
    bool cancelled = false;                    // ended by cancelAll, neither success nor failure
};

// Tile requests over one libcurl multi handle, driven by a worker thread of its own: many
// transfers share a few connections, so hundreds can be in flight at little cost. Completions run
// on the worker thread, one at a time, in the order transfers end. Only http and https are
// followed, redirects included.
//
// A tile server is a peer we do not control: every answer is bounded while it arrives (a body
// beyond `maxBytes` ends the transfer as soon as it passes the bound, and all bodies held at one
// moment share `inFlightBudgetBytes`), and every request ends by its deadline, however slowly
// the server trickles. With 500 requests out, 32 MB per answer once let a hostile server make
// the process hold 16 GB; the defaults hold it to 256 MB.
//
// Error contract: nothing throws; every request started gets exactly one completion.
class TileFetcher {
  public:
    using Completion = std::function<void(TileResponse&&)>;

    struct Limits {
        // The largest answer kept: a 512-pixel satellite tile is a few hundred kB.
        std::size_t maxBytes = std::size_t{4} << 20;
        // Bodies of all running transfers together.
        std::size_t inFlightBudgetBytes = std::size_t{256} << 20;
        // Seconds from the start of a request to its last byte, connection included.
        long deadlineSeconds = 60;
        long connectSeconds = 30;
        // A transfer slower than this many bytes per second for `lowSpeedSeconds` ends early.
        long lowSpeedBytesPerSecond = 100;
        long lowSpeedSeconds = 20;
    };

    explicit TileFetcher(Limits limits);
    TileFetcher() : TileFetcher(Limits{}) {}
    // Cancels what is still running (completions report `cancelled`) and joins the worker.
    ~TileFetcher();
    TileFetcher(const TileFetcher&) = delete;
    TileFetcher& operator=(const TileFetcher&) = delete;

    void fetch(std::string url, Completion completion);
    // Ends every queued and running request; each completes with `cancelled`.
    void cancelAll();
    // Requests handed in and not yet completed.
    std::size_t pending() const { return pending_.load(); }

  private:
    struct Request {
        std::string url;
        Completion completion;
    };
    struct Transfer;
    void work();

    Limits limits_;
    std::size_t bufferedBytes_ = 0; // bodies of the running transfers; the worker's own
    void* multi_ = nullptr;
    mutable std::mutex mutex_;
    std::deque<Request> queued_;
    bool cancelRequested_ = false;
    bool stopping_ = false;
    std::atomic<std::size_t> pending_{0};
    std::thread worker_;
};

} // namespace velmora
