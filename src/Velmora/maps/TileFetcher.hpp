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
    std::optional<std::string> transportError; // connection refused, reset, timed out, too large...
    bool cancelled = false;                    // ended by cancelAll, neither success nor failure
};

// Tile requests over one libcurl multi handle, driven by a worker thread of its own: many
// transfers share a few connections, so hundreds can be in flight at little cost. Completions run
// on the worker thread, one at a time, in the order transfers end. Only http and https are
// followed, redirects included; a body above 32 MB ends the transfer with a transport error.
//
// Error contract: nothing throws; every request started gets exactly one completion.
class TileFetcher {
  public:
    using Completion = std::function<void(TileResponse&&)>;

    TileFetcher();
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

    void* multi_ = nullptr;
    mutable std::mutex mutex_;
    std::deque<Request> queued_;
    bool cancelRequested_ = false;
    bool stopping_ = false;
    std::atomic<std::size_t> pending_{0};
    std::thread worker_;
};

} // namespace velmora
