/*
 * Runs HTTP and HTTPS GETs on one worker thread with the libcurl multi interface. `fetch` and
 * `cancelAll` only queue a request or set a flag under the mutex and wake the worker. The worker
 * then adds the transfers, drives them and calls each completion on its own thread. Bodies are
 * capped per transfer and, through the shared `bufferedBytes_`, across all bodies held at once.
 * `pending_` counts requests from queueing until their completion has returned.
 */
#include "Velmora/maps/TileFetcher.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <unordered_map>

namespace velmora {

namespace {

// libcurl's global set-up is not thread-safe; it runs once, before any handle exists.
void initialiseCurlOnce() {
    // The static's initialiser runs once, on the first construction.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// For example, 2097152 gives "2 MB" and 1000000 gives "1000000 bytes".
std::string megabytes(std::size_t bytes) {
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    return bytes % kMegabyte == 0 ? fmt::format("{} MB", bytes / kMegabyte) : fmt::format("{} bytes", bytes);
}

} // namespace

// Owns one easy handle and its growing body. Its destruction frees the handle and returns the
// body's bytes to the shared budget.
struct TileFetcher::Transfer {
    TileFetcher* owner = nullptr;
    CURL* easy = nullptr;
    Completion completion;
    TileResponse response;
    std::optional<std::string> refusal; // why the body was refused while it arrived
    char errorText[CURL_ERROR_SIZE] = {};
    std::size_t counted = 0; // bytes of this body held against the budget

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        // Only the bytes this transfer added are given back, so the budget counts just the bodies
        // still held.
        owner->bufferedBytes_ -= counted;
    }
    // Runs on the worker thread, inside curl_multi_perform.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        auto& owner = *transfer->owner;
        const std::size_t bytes = size * count;
        auto& body = transfer->response.body;
        // With a 1 MB bound, a body of 1000000 bytes and a chunk of 100000 bytes, 1100000 exceeds
        // 1048576, so the chunk is refused.
        if (body.size() + bytes > owner.limits_.maxBytes) {
            transfer->refusal = "the answer is larger than " + megabytes(owner.limits_.maxBytes);
            return 0;
        }
        // The budget is shared by all running transfers, so one large body can make others fail.
        if (owner.bufferedBytes_ + bytes > owner.limits_.inFlightBudgetBytes) {
            transfer->refusal =
                "the answers in flight hold more than " + megabytes(owner.limits_.inFlightBudgetBytes);
            return 0;
        }
        body.insert(body.end(), reinterpret_cast<std::uint8_t*>(data),
                    reinterpret_cast<std::uint8_t*>(data) + bytes);
        owner.bufferedBytes_ += bytes;
        transfer->counted += bytes;
        return bytes;
    }
};

// The worker starts only after the multi handle exists, since it uses that handle at once.
TileFetcher::TileFetcher(Limits limits) : limits_(limits) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { work(); });
}

// The worker answers every running and queued request as cancelled before it returns. It is joined
// before the multi handle is freed.
TileFetcher::~TileFetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    worker_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void TileFetcher::fetch(std::string url, Completion completion) {
    // The count rises before the request is queued, so a reader never sees 0 while a request
    // waits.
    pending_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(Request{std::move(url), std::move(completion)});
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// The worker reads the flag once and resets it, so requests queued after that are not cancelled.
void TileFetcher::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        cancelRequested_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void TileFetcher::work() {
    auto* multi = static_cast<CURLM*>(multi_);
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
    // The transfer is destroyed before its completion runs, so its handle and budget bytes are
    // released first. The count falls only after the completion returns.
    auto finish = [&](std::unique_ptr<Transfer> transfer) {
        auto completion = std::move(transfer->completion);
        auto response = std::move(transfer->response);
        transfer.reset();
        completion(std::move(response));
        pending_.fetch_sub(1);
    };
    // Each running transfer is answered with an empty response marked cancelled; any partial body
    // is dropped.
    auto cancelRunning = [&] {
        for (auto& [easy, transfer] : running) {
            curl_multi_remove_handle(multi, easy);
            transfer->response = TileResponse{};
            transfer->response.cancelled = true;
            finish(std::move(transfer));
        }
        running.clear();
    };

    for (;;) {
        std::deque<Request> incoming;
        bool cancel = false;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            // The whole queue is taken under the lock, and all curl work happens outside it.
            incoming.swap(queued_);
            cancel = cancelRequested_;
            cancelRequested_ = false;
            stop = stopping_;
        }
        // A cancel also answers the requests taken in the same pass, so none of them starts.
        if (cancel || stop) {
            cancelRunning();
            for (auto& request : incoming) {
                TileResponse response;
                response.cancelled = true;
                request.completion(std::move(response));
                pending_.fetch_sub(1);
            }
            incoming.clear();
            if (stop) return;
        }
        for (auto& request : incoming) {
            auto transfer = std::make_unique<Transfer>();
            transfer->owner = this;
            transfer->completion = std::move(request.completion);
            CURL* easy = curl_easy_init();
            transfer->easy = easy;
            curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
            // Only HTTP and HTTPS are allowed, for redirects too, up to 5 hops.
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
            // Keeps libcurl from using signals for timeouts, which a worker thread cannot rely on.
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
            // A server that trickles a few bytes a second would hold a request for ever: the
            // low-speed bound ends it early, the deadline in any case.
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits_.deadlineSeconds);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
            // An announced length beyond the bound is refused before the body comes.
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
            curl_easy_setopt(easy, CURLOPT_USERAGENT, "Velmora");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
            // A handle that cannot be added is answered at once with a transport error.
            if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                transfer->response.transportError = "could not start the transfer";
                finish(std::move(transfer));
                continue;
            }
            running.emplace(easy, std::move(transfer));
        }

        int stillRunning = 0;
        // Advances every transfer without blocking; finished ones are collected below.
        curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, easy);
            auto found = running.find(easy);
            // A handle not in `running` has already been answered and is skipped.
            if (found == running.end()) continue;
            auto transfer = std::move(found->second);
            running.erase(found);
            // Any HTTP status, 404 included, counts as a finished transfer; the status and body
            // are passed on.
            if (result == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                transfer->response.status = status;
            } else {
                // On a failure the body is dropped. The cause is taken from the write refusal
                // first, then from the size bound, then from libcurl's error buffer, then from the
                // generic text for the code.
                transfer->response.body.clear();
                if (transfer->refusal)
                    transfer->response.transportError = transfer->refusal;
                else if (result == CURLE_FILESIZE_EXCEEDED)
                    transfer->response.transportError =
                        "the answer is larger than " + megabytes(limits_.maxBytes);
                else if (transfer->errorText[0] != '\0')
                    transfer->response.transportError = std::string(transfer->errorText);
                else
                    transfer->response.transportError = std::string(curl_easy_strerror(result));
            }
            finish(std::move(transfer));
        }
        // Waits up to 1000 ms for socket activity or a wake-up from `fetch`, `cancelAll` or the
        // destructor.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace velmora
