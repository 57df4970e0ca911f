#include "Velmora/maps/TileFetcher.hpp"

#include <curl/curl.h>

#include <memory>
#include <unordered_map>

namespace velmora {

namespace {

constexpr std::size_t kMaximumTileBytes = 32u << 20;

// libcurl's global set-up is not thread-safe; it runs once, before any handle exists.
void initialiseCurlOnce() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

} // namespace

struct TileFetcher::Transfer {
    CURL* easy = nullptr;
    Completion completion;
    TileResponse response;
    bool tooLarge = false;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        auto& body = transfer->response.body;
        if (body.size() + bytes > kMaximumTileBytes) {
            transfer->tooLarge = true;
            return 0;
        }
        body.insert(body.end(), reinterpret_cast<std::uint8_t*>(data),
                    reinterpret_cast<std::uint8_t*>(data) + bytes);
        return bytes;
    }
};

TileFetcher::TileFetcher() {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { work(); });
}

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
    pending_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(Request{std::move(url), std::move(completion)});
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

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
    auto finish = [&](std::unique_ptr<Transfer> transfer) {
        auto completion = std::move(transfer->completion);
        auto response = std::move(transfer->response);
        transfer.reset();
        completion(std::move(response));
        pending_.fetch_sub(1);
    };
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
            incoming.swap(queued_);
            cancel = cancelRequested_;
            cancelRequested_ = false;
            stop = stopping_;
        }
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
            transfer->completion = std::move(request.completion);
            CURL* easy = curl_easy_init();
            transfer->easy = easy;
            curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
            // A stalled server: below 1 byte/s for 60 s ends the transfer.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
            curl_easy_setopt(easy, CURLOPT_USERAGENT, "Velmora");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
            if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                transfer->response.transportError = "could not start the transfer";
                finish(std::move(transfer));
                continue;
            }
            running.emplace(easy, std::move(transfer));
        }

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi, easy);
            auto found = running.find(easy);
            if (found == running.end()) continue;
            auto transfer = std::move(found->second);
            running.erase(found);
            if (result == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                transfer->response.status = status;
            } else {
                transfer->response.body.clear();
                transfer->response.transportError = transfer->tooLarge
                                                        ? std::string("tile larger than 32 MB")
                                                        : std::string(curl_easy_strerror(result));
            }
            finish(std::move(transfer));
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace velmora
