/*
 * Runs every request on one worker thread that owns a libcurl multi handle. send queues a Request
 * under mutex_ and wakes the worker. work takes the whole queue, turns each request into a
 * Transfer on the multi handle, drives the handle, and finishes transfers as libcurl reports them
 * done, running the completion and lowering pending_. A Transfer's write callback enforces the
 * bounds on each answer and on all answers together, counting kept bytes in bufferedBytes_; only
 * the worker thread touches that count.
 */
#include "Platform/HttpClient.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <unordered_map>

namespace velmora {

namespace {

// With the 4 << 20 default this gives "4 MB"; with 1000000 it gives "1000000 bytes".
std::string megabytes(std::size_t bytes) {
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    return bytes % kMegabyte == 0 ? fmt::format("{} MB", bytes / kMegabyte) : fmt::format("{} bytes", bytes);
}

} // namespace

struct HttpClient::Transfer {
    // The request's own timeouts win; otherwise the Timeouts part of the client's limits applies.
    Transfer(HttpClient& owner_, Request&& request_)
        : owner(owner_), easy("http,https", request_.request.timeouts.value_or(owner_.limits_)),
          request(std::move(request_.request)), completion(std::move(request_.completion)) {}
    // Gives this transfer's share of the budget back. It runs on the worker thread, like the write
    // callback that counted it.
    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
        owner.bufferedBytes_ -= counted;
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    HttpClient& owner;
    CurlEasy easy;
    HttpRequest request; // holds the URL and the body while libcurl reads them
    curl_slist* headers = nullptr;
    Completion completion;
    HttpResponse response;
    std::optional<std::string> refusal; // why the body was refused while it arrived
    std::size_t counted = 0;            // bytes of this body held against the budget
    bool stopped = false;               // ended by its receiver or its cancel flag

    // False when the easy handle is missing or the header list cannot grow; work then completes
    // the request with a transport error.
    bool configure() {
        CURL* handle = easy.get();
        if (!handle) return false;
        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
        // An announced length beyond the bound is refused before the body comes.
        if (!request.onData)
            curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(owner.limits_.maxBytes));
        if (request.cancel) {
            // libcurl calls it about once a second even while nothing arrives.
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        }
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        for (const auto& line : request.headers) {
            curl_slist* more = curl_slist_append(headers, line.c_str());
            if (!more) return false;
            headers = more;
        }
        if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        // A POST with an empty body still gets a body of size 0, so libcurl sends a POST. For
        // other methods the custom verb set below replaces POST while the body stays.
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.method == "HEAD")
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        else if (request.method != "GET" && request.method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        return true;
    }

    // A nonzero return aborts the transfer with an error result; stopped makes work report it as
    // cancelled rather than as a failure.
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* transfer = static_cast<Transfer*>(user);
        if (!transfer->request.cancel->load()) return 0;
        transfer->stopped = true;
        return 1;
    }

    // Runs on the worker thread, inside curl_multi_perform.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        auto& owner = transfer->owner;
        const std::size_t bytes = size * count;
        // A streamed body is not kept or counted. Returning 0 instead of `bytes` makes libcurl
        // abort the transfer, and stopped turns that into cancelled.
        if (transfer->request.onData) {
            long status = 0;
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            if ((transfer->request.cancel && transfer->request.cancel->load()) ||
                !transfer->request.onData(status, std::string_view(data, bytes))) {
                transfer->stopped = true;
                return 0;
            }
            return bytes;
        }
        auto& body = transfer->response.body;
        // With maxBytes at 4 MB and 10 bytes of room left, a 16 kB piece is refused. The reason is
        // kept because libcurl reports only a write error.
        if (body.size() + bytes > owner.limits_.maxBytes) {
            transfer->refusal = "the answer is larger than " + megabytes(owner.limits_.maxBytes);
            return 0;
        }
        // The shared budget is checked only after this answer's own bound has passed.
        if (owner.bufferedBytes_ + bytes > owner.limits_.inFlightBudgetBytes) {
            transfer->refusal =
                "the answers in flight hold more than " + megabytes(owner.limits_.inFlightBudgetBytes);
            return 0;
        }
        body.insert(body.end(), reinterpret_cast<std::uint8_t*>(data),
                    reinterpret_cast<std::uint8_t*>(data) + bytes);
        // Counted in both places so the destructor returns exactly this transfer's share.
        owner.bufferedBytes_ += bytes;
        transfer->counted += bytes;
        return bytes;
    }
};

HttpClient::HttpClient(Limits limits) : limits_(limits) {
    // If the library cannot start, multi_ stays null; the worker then fails each request and waits
    // on changed_.
    if (CurlEasy::initialiseLibrary()) multi_ = curl_multi_init();
    worker_ = std::thread([this] { work(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before waking, so the worker's next pass sees it.
        stopping_ = true;
    }
    wake();
    worker_.join();
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// curl_multi_wakeup breaks the worker out of curl_multi_poll; without a multi handle it waits on
// changed_ instead.
void HttpClient::wake() {
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    else
        changed_.notify_all();
}

void HttpClient::send(HttpRequest request, Completion completion) {
    // Counted before the worker can see the request, so the worker's decrement can never come
    // first.
    pending_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(Request{std::move(request), std::move(completion)});
    }
    wake();
}

void HttpClient::send(HttpRequest request, SerialQueue& queue, Completion completion) {
    send(std::move(request), [&queue, completion = std::move(completion)](HttpResponse&& response) {
        // The response travels through a shared_ptr, so the posted task carries the body without
        // copying it.
        queue.async([completion, response = std::make_shared<HttpResponse>(std::move(response))] {
            completion(std::move(*response));
        });
    });
}

void HttpClient::send(HttpRequest request, std::shared_ptr<RunLoop> loop, Completion completion) {
    send(std::move(request),
         [loop = std::move(loop), completion = std::move(completion)](HttpResponse&& response) {
             loop->post([completion, response = std::make_shared<HttpResponse>(std::move(response))] {
                 completion(std::move(*response));
             });
         });
}

void HttpClient::fetch(std::string url, Completion completion) {
    HttpRequest request;
    request.url = std::move(url);
    send(std::move(request), std::move(completion));
}

HttpResponse HttpClient::perform(HttpRequest request) {
    // On the worker thread the wait below would block the only thread that can complete the
    // request.
    if (std::this_thread::get_id() == worker_.get_id()) {
        HttpResponse response;
        response.transportError = "a request cannot wait inside the completion of another";
        return response;
    }
    std::promise<HttpResponse> promise;
    auto answer = promise.get_future();
    // answer.get blocks until the completion has run, so the reference to the local promise stays
    // valid.
    send(std::move(request), [&promise](HttpResponse&& response) { promise.set_value(std::move(response)); });
    return answer.get();
}

void HttpClient::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        // A flag, not a count: several calls made before the worker looks act as one.
        cancelRequested_ = true;
    }
    wake();
}

void HttpClient::work() {
    auto* multi = static_cast<CURLM*>(multi_);
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> running;
    auto complete = [&](Completion& completion, HttpResponse&& response) {
        completion(std::move(response));
        pending_.fetch_sub(1);
    };
    // The transfer is destroyed before the completion runs, so its bytes are back in the budget
    // and its header list is freed by then.
    auto finish = [&](std::unique_ptr<Transfer> transfer) {
        auto completion = std::move(transfer->completion);
        auto response = std::move(transfer->response);
        transfer.reset();
        complete(completion, std::move(response));
    };
    auto cancelled = [] {
        HttpResponse response;
        response.cancelled = true;
        return response;
    };

    for (;;) {
        std::deque<Request> incoming;
        bool cancel = false;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            // Everything queued is taken under one lock; requests sent later wait for the next
            // pass.
            incoming.swap(queued_);
            cancel = cancelRequested_;
            cancelRequested_ = false;
            stop = stopping_;
        }
        // On cancel or stop, both the running transfers and the ones just taken complete as
        // cancelled; on stop the worker then returns, which is what the destructor joins.
        if (cancel || stop) {
            for (auto& [easy, transfer] : running) {
                curl_multi_remove_handle(multi, easy);
                transfer->response = cancelled();
                finish(std::move(transfer));
            }
            running.clear();
            for (auto& request : incoming)
                complete(request.completion, cancelled());
            incoming.clear();
            if (stop) return;
        }
        for (auto& request : incoming) {
            auto transfer = std::make_unique<Transfer>(*this, std::move(request));
            // A request that cannot start still goes through finish, so it too gets its single
            // completion.
            if (!multi || !transfer->configure() ||
                curl_multi_add_handle(multi, transfer->easy.get()) != CURLM_OK) {
                transfer->response.transportError = "could not start the transfer";
                finish(std::move(transfer));
                continue;
            }
            CURL* easy = transfer->easy.get();
            running.emplace(easy, std::move(transfer));
        }
        if (!multi) {
            // Without a multi handle every request fails at once; wait for the next ones.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queued_.empty() || cancelRequested_ || stopping_; });
            continue;
        }

        int stillRunning = 0;
        // The write and progress callbacks run inside this call.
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
            // The body is kept for any status, error statuses included.
            if (result == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                transfer->response.status = status;
            } else if (transfer->stopped) {
                transfer->response.body.clear();
                transfer->response.cancelled = true;
            } else {
                transfer->response.body.clear();
                // The refusal comes first because a refused write leaves libcurl with only a
                // generic write error. CURLE_FILESIZE_EXCEEDED comes from the announced-length
                // bound set in configure.
                if (transfer->refusal)
                    transfer->response.transportError = transfer->refusal;
                else if (result == CURLE_FILESIZE_EXCEEDED)
                    transfer->response.transportError =
                        "the answer is larger than " + megabytes(limits_.maxBytes);
                else
                    transfer->response.transportError = transfer->easy.describe(result);
            }
            finish(std::move(transfer));
        }
        // Waits up to a second for socket activity or a wake, so the loop runs at least once a
        // second even while nothing arrives.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace velmora
