#pragma once

#include "Platform/CurlEasy.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/SerialQueue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora {

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    // Header lines, "Name: value".
    std::vector<std::string> headers;
    // Sent as the request body when not empty (a POST unless `method` says otherwise).
    std::string body;
    // Off for peers whose redirects are answers in their own right (an API that treats a 302 as
    // an error); a credential header then never travels to where a redirect points.
    bool followRedirects = true;
    // Timeouts of this request instead of the client's (a stream that stays open for hours).
    std::optional<CurlEasy::Timeouts> timeouts;
    // A streamed answer: when set, the body is handed over piece by piece as it arrives (on the
    // client's worker thread, with the status of the answer) and not kept in the response, so
    // `maxBytes` does not bound it: the receiver bounds what it keeps. Returning false ends the
    // transfer, which then completes `cancelled`.
    std::function<bool(long status, std::string_view bytes)> onData;
    // Setting it (from any thread) ends the transfer within a second or so; it completes `cancelled`.
    std::shared_ptr<std::atomic<bool>> cancel;
};

// One finished request.
struct HttpResponse {
    long status = 0;                           // HTTP status, 0 when none arrived
    std::vector<std::uint8_t> body;            // the body of any status
    std::optional<std::string> transportError; // refused, reset, too slow, past the deadline, too large
    bool cancelled = false;                    // ended by cancelAll, neither success nor failure
};

// The one HTTP client: requests over one libcurl multi handle, driven by a worker thread of its
// own. Transfers share the multi handle's connections (a keep-alive connection serves the next
// request to its host), so hundreds can be in flight at little cost. Only http and https are
// spoken, redirects included (at most 5); TLS peers are verified; proxies come from the
// environment; every request carries the same user agent (see CurlEasy).
//
// Completions run on the worker thread, one at a time, in the order transfers end, unless the
// caller names its own serial queue or run loop to have them delivered there; a caller that may
// block on its own thread uses `perform`.
//
// A server is a peer we do not control: every answer is bounded while it arrives (a body beyond
// `maxBytes` ends the transfer as soon as it passes the bound, and all bodies held at one moment
// share `inFlightBudgetBytes`), and every request ends by its deadline, however slowly the server
// trickles. With 500 tile requests out, 32 MB per answer once let a hostile server make the
// process hold 16 GB; the defaults hold it to 256 MB.
//
// Error contract: nothing throws; every request handed in gets exactly one completion.
class HttpClient {
  public:
    using Completion = std::function<void(HttpResponse&&)>;

    struct Limits : CurlEasy::Timeouts {
        // The largest answer kept: a 512-pixel satellite tile is a few hundred kB.
        std::size_t maxBytes = std::size_t{4} << 20;
        // Bodies of all running transfers together.
        std::size_t inFlightBudgetBytes = std::size_t{256} << 20;
    };

    explicit HttpClient(Limits limits);
    HttpClient() : HttpClient(Limits{}) {}
    // Cancels what is still running (completions report `cancelled`) and joins the worker.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void send(HttpRequest request, Completion completion);
    // As `send`, the completion run on `queue`, which must outlive the request.
    void send(HttpRequest request, SerialQueue& queue, Completion completion);
    // As `send`, the completion posted to `loop`.
    void send(HttpRequest request, std::shared_ptr<RunLoop> loop, Completion completion);
    // A GET of `url`.
    void fetch(std::string url, Completion completion);
    // Sends `request` and waits for its answer. Not from a completion: that would wait for the
    // thread it runs on, so it fails at once there.
    HttpResponse perform(HttpRequest request);

    // Ends every queued and running request; each completes with `cancelled`.
    void cancelAll();
    // Requests handed in and not yet completed.
    std::size_t pending() const { return pending_.load(); }

  private:
    struct Request {
        HttpRequest request;
        Completion completion;
    };
    struct Transfer;
    void work();
    void wake();

    Limits limits_;
    std::size_t bufferedBytes_ = 0; // bodies of the running transfers; the worker's own
    void* multi_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_; // wakes the worker when there is no multi handle to wake
    std::deque<Request> queued_;
    bool cancelRequested_ = false;
    bool stopping_ = false;
    std::atomic<std::size_t> pending_{0};
    std::thread worker_;
};

} // namespace velmora
