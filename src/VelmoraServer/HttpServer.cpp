/*
 * An HTTP/1.1 server built on Boost.Asio and Beast. The thread that calls run drives the accept
 * loop, each connection's reads and writes, the signal set and the ticker timers. Route admit
 * checks, handlers, stream openers and periodic tasks run on a thread pool, and each result is
 * posted back to the loop. A Connection reads the head, finds a route by exact method and path,
 * optionally admits, reads the body under that route's limit, dispatches, and then writes a reply
 * or an event stream. Impl keeps the total and per-address connection counts under a mutex: admit
 * increments them and each Connection's destructor gives its slot back.
 */
#include "VelmoraServer/HttpServer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Compares ASCII letters without regard to case. The cast to unsigned char keeps std::tolower
// defined for bytes above 127.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns -1 for any non-hex character, which lets percentDecode reject a malformed escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns '+' into a space and decodes %XY only when both digits are valid hex; otherwise the '%' is
// copied literally. For example, "a%2Fb+c" becomes "a/b c", while "%zz" stays "%zz".
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            // "%4A" gives 4*16+10 = 74, which is 'J'. The i += 2 here and the loop's ++i together
            // step past all three characters.
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One piece of a chunked body.
std::string chunk(const std::string& text) {
    // Builds the chunk-size line in lowercase hex from the low digit upward, and the loop
    // condition always writes at least one digit. For 300 bytes: 300%16=12 gives 'c', 18%16=2
    // gives '2', 1 gives '1', so the line reads "12c".
    static constexpr char kHex[] = "0123456789abcdef";
    std::string size;
    for (std::size_t n = text.size(); n > 0 || size.empty(); n /= 16)
        size.insert(size.begin(), kHex[n % 16]);
    return size + "\r\n" + text + "\r\n";
}

// An exact string match, so callers must first turn v4-mapped IPv6 addresses into plain IPv4, as
// admit does.
bool isLoopback(const std::string& address) { return address == "127.0.0.1" || address == "::1"; }

// Copies Beast's non-owning view into a string that outlives the parser.
std::string text(beast::string_view view) { return std::string(view.data(), view.size()); }

} // namespace

// Scans linearly and returns the first match ignoring case. A missing header and an empty value
// both return "", which is why hasHeader exists.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalNoCase(key, name)) return value;
    return {};
}

bool HttpRequest::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalNoCase(h.first, name); });
}

// Splits the query on '&' and compares each decoded name with `name`; the first match returns its
// decoded value. For query "a=1&b=x%20y", parameter("b") returns "x y". A name without '=' yields
// "", and so does a missing name.
std::string HttpRequest::parameter(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // After the last pair, rest becomes empty, which ends the loop.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string{} : percentDecode(pair.substr(eq + 1));
    }
    return {};
}

struct HttpServer::Impl {
    // The concurrency hint 1 matches the single thread that runs the loop. The pool gets at least
    // one thread even when workerThreads is 0.
    explicit Impl(Options o)
        : options(std::move(o)), ioc(std::make_unique<asio::io_context>(1)),
          workers(std::make_unique<asio::thread_pool>(std::max<std::size_t>(1, options.workerThreads))),
          acceptor(std::make_unique<tcp::acceptor>(*ioc)) {}

    ~Impl() {
        // Workers first (nothing posts to the loop afterwards), then the loop with the
        // connections its pending operations hold.
        workers->stop();
        workers->join();
        workers.reset();
        // The signal set, the timers and the acceptor are all registered with the loop, so they
        // are destroyed before it.
        signals.reset();
        timers.clear();
        acceptor.reset();
        ioc.reset();
    }

    void accept();
    void admit(tcp::socket socket);
    void refuse(tcp::socket socket, int status, const std::string& message);
    void released(const std::string& address);
    void startTickers();
    void schedule(std::size_t index);
    // Every error reply goes through here, so options.errorReply can reshape all of them,
    // including 404, 413, 500 and connection refusals.
    HttpResponse errorReply(int status, const std::string& message) const {
        if (options.errorReply) return options.errorReply(status, message);
        HttpResponse response;
        response.status = status;
        response.contentType = "text/plain";
        response.body = message;
        return response;
    }

    // The busy flag sits in a shared_ptr so that the task posted to the pool can clear it after it
    // finishes; a tick that finds it set is skipped.
    struct Ticker {
        std::chrono::milliseconds period;
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    };

    Options options;
    std::unique_ptr<asio::io_context> ioc;
    std::unique_ptr<asio::thread_pool> workers;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::signal_set> signals;
    std::unique_ptr<asio::steady_timer> acceptPause;
    std::vector<std::unique_ptr<asio::steady_timer>> timers;
    std::vector<Ticker> tickers;
    // Routes are keyed by the exact, case-sensitive method and path. There is no pattern matching
    // and the query plays no part.
    std::map<std::pair<std::string, std::string>, HttpRoute> routes;
    // The maximum maxBodyBytes over all routes. It serves as the body limit before the route is
    // known.
    std::size_t largestBody = 0;

    // openConnections reads the counts from other threads, and a Connection's destructor runs
    // wherever its last shared_ptr drops, so every access takes this lock.
    mutable std::mutex countMutex;
    std::size_t total = 0;
    std::unordered_map<std::string, std::size_t> perAddress;
};

namespace {

class Connection;

// The EventSink a stream handler receives. send and close post to the loop and reach the
// connection through a weak_ptr, so a stored sink never keeps a connection alive, and events sent
// after it is gone are dropped.
class ConnectionSink final : public EventSink {
  public:
    ConnectionSink(asio::io_context& ioc, std::weak_ptr<Connection> connection)
        : ioc_(ioc), connection_(std::move(connection)) {}
    void send(std::string text) override;
    void close() override;
    // If the end has already fired, the callback runs at once. Otherwise it replaces any callback
    // stored earlier.
    void onEnd(std::function<void()> ended) override {
        std::lock_guard lock(mutex_);
        if (fired_) {
            // Ended before anyone listened: tell at once.
            if (ended) ended();
            return;
        }
        ended_ = std::move(ended);
    }
    // Runs at most once, however many times shutdown, a refusal and the destructor call it.
    void fireEnd() {
        std::function<void()> ended;
        {
            std::lock_guard lock(mutex_);
            if (fired_) return;
            fired_ = true;
            ended = std::move(ended_);
        }
        // The callback runs outside the lock, so it can call back into this sink without
        // deadlocking on mutex_.
        if (ended) ended();
    }

  private:
    asio::io_context& ioc_;
    std::weak_ptr<Connection> connection_;
    std::mutex mutex_;
    std::function<void()> ended_;
    bool fired_ = false;
};

// One client connection, driven by the loop thread; handlers run on the workers.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(HttpServer::Impl& server, tcp::socket socket, std::string address)
        : server_(server), stream_(std::move(socket)), deadline_(*server.ioc), address_(std::move(address)) {}

    // Fires the end in case shutdown never ran, and frees the count slot that admit took.
    ~Connection() {
        if (sink_) sink_->fireEnd();
        server_.released(address_);
    }

    // Passing true selects headTimeout rather than idleTimeout for the first request.
    void start() { waitForRequest(true); }

    // Stream side, on the loop thread.
    void queueEvent(std::string text) {
        // Nothing may follow the terminating chunk, and a closed socket has no reader.
        if (closed_ || ending_) return;
        // A client that stopped reading loses its oldest events rather than the server's memory
        // (the piece being written stays).
        if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin() + (writing_ ? 1 : 0));
        pending_.push_back(chunk(text));
        // Before openStream runs, events only accumulate; they go out after the response head,
        // which openStream pushes in front of them.
        if (streaming_) flush();
    }
    // Queues the zero-length chunk that ends a chunked body. flush shuts the connection down once
    // that chunk has been written and the queue is empty.
    void endStream() {
        if (closed_ || ending_) return;
        ending_ = true;
        pending_.push_back("0\r\n\r\n");
        if (streaming_) flush();
    }

  private:
    static constexpr std::size_t kMaxPending = 1000;
    // A head larger than this fails with header_limit and gets a 431 reply.
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    // Caps how much of a refused body linger reads before giving up.
    static constexpr std::size_t kMaxDiscarded = 1024 * 1024;

    // Bytes left in buffer_ after the previous request, from pipelining, are parsed at once
    // without waiting. Otherwise a read of up to 4096 bytes waits for traffic under the head or
    // idle timeout.
    void waitForRequest(bool first) {
        if (buffer_.size() > 0) return readHead();
        stream_.expires_after(first ? server_.options.headTimeout : server_.options.idleTimeout);
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec) return self->shutdown();
                                    self->buffer_.commit(n);
                                    self->readHead();
                                });
    }

    void readHead() {
        // A Beast parser handles only one message, so each request gets a fresh one.
        parser_.emplace();
        parser_->header_limit(kMaxHeadBytes);
        // Until the route is known: the largest body any route takes.
        parser_->body_limit(server_.largestBody);
        stream_.expires_after(server_.options.headTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    // Size limits are checked first, then errors meaning the client left or timed out, which close
    // silently. Any other error gets a 400.
    void onHead(beast::error_code ec) {
        if (ec == http::error::body_limit) return fail(413, "Request body too large");
        if (ec == http::error::header_limit) return fail(431, "Request head too large");
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return shutdown();
        if (ec) return fail(400, "Malformed request");
        auto& head = parser_->get();
        request_ = HttpRequest{};
        request_.method = text(head.method_string());
        // "/a?b=1" gives path "/a" and query "b=1". The path is not percent-decoded.
        const std::string_view target(head.target().data(), head.target().size());
        const auto question = target.find('?');
        request_.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));
        request_.remoteAddress = address_;
        for (const auto& field : head)
            request_.headers.emplace_back(text(field.name_string()), text(field.value()));
        // When a body is still unread, the 404 and refusal replies close the connection; otherwise
        // the unread body would be parsed as the next request.
        bodyPending_ = !parser_->is_done();
        keepAlive_ = head.keep_alive();
        const auto found = server_.routes.find({request_.method, request_.path});
        if (found == server_.routes.end())
            return reply(server_.errorReply(404, "No such endpoint"), bodyPending_);
        route_ = &found->second;
        // The declared length is checked against this route's own limit before admit runs. A
        // chunked body with no declared length meets the same limit during the body read.
        if (parser_->content_length() && *parser_->content_length() > route_->maxBodyBytes)
            return fail(413, "Request body too large");
        parser_->body_limit(route_->maxBodyBytes);
        // admit runs on a worker. A refusal is sent without reading the body.
        if (!route_->admit) return readBody();
        onWorker([](Connection& c) -> std::optional<HttpResponse> { return c.route_->admit(c.request_); },
                 [](Connection& c, std::optional<HttpResponse> refusal) {
                     if (refusal) return c.reply(std::move(*refusal), c.bodyPending_);
                     c.readBody();
                 });
    }

    // A body that is already complete, because it was empty or fully buffered, goes straight to
    // dispatch.
    void readBody() {
        if (parser_->is_done()) return dispatch();
        const auto expect = parser_->get()[http::field::expect];
        // The 100 Continue reply is sent only after the route and admit have accepted the request,
        // so a refused client never uploads its body.
        if (equalNoCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
            // The string is static so its buffer outlives the asynchronous write.
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(server_.options.writeTimeout);
            return asio::async_write(stream_, asio::buffer(kContinue),
                                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                         if (ec) return self->shutdown();
                                         self->readWholeBody();
                                     });
        }
        readWholeBody();
    }

    void readWholeBody() {
        // bodyTimeout covers the whole body read. A partial_message error means the client closed
        // the connection in the middle of the body.
        stream_.expires_after(server_.options.bodyTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit)
                                 return self->fail(413, "Request body too large");
                             if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
                                 ec == asio::error::eof || ec == asio::error::connection_reset ||
                                 ec == http::error::partial_message)
                                 return self->shutdown();
                             if (ec) return self->fail(400, "Malformed request");
                             self->request_.body = std::move(self->parser_->get().body());
                             self->dispatch();
                         });
    }

    void dispatch() {
        if (route_->stream) {
            // The sink exists before the handler runs, so the handler can keep it and register
            // onEnd.
            sink_ = std::make_shared<ConnectionSink>(*server_.ioc, weak_from_this());
            return onWorker(
                [](Connection& c) -> std::optional<HttpResponse> {
                    return c.route_->stream(c.request_, c.sink_);
                },
                [](Connection& c, std::optional<HttpResponse> refusal) {
                    if (refusal) {
                        // Fires the end so any onEnd the refusing handler registered still runs.
                        // The reply then closes the connection.
                        c.sink_->fireEnd();
                        c.sink_.reset();
                        return c.reply(std::move(*refusal), true);
                    }
                    c.openStream();
                });
        }
        // The connection stays open after the reply only if the request allowed keep-alive.
        onWorker([](Connection& c) -> std::optional<HttpResponse> { return c.route_->handle(c.request_); },
                 [](Connection& c, std::optional<HttpResponse> response) {
                     c.reply(std::move(*response), !c.keepAlive_);
                 });
    }

    // Runs `work` on a worker, then `then` with its answer on the loop thread.
    template <class Work, class Then> void onWorker(Work work, Then then) {
        // Capturing self keeps the Connection alive while the worker runs. A std::exception from
        // `work` becomes a 500 reply and is reported through onHandlerFailure.
        asio::post(*server_.workers, [self = shared_from_this(), work, then] {
            std::optional<HttpResponse> answer;
            try {
                answer = work(*self);
            } catch (const std::exception&) {
                if (self->server_.options.onHandlerFailure)
                    self->server_.options.onHandlerFailure(self->request_);
                answer = self->server_.errorReply(500, "Server error");
            }
            asio::post(*self->server_.ioc, [self, then, answer = std::move(answer)]() mutable {
                // If the connection closed while the worker ran, because of a timeout or a
                // departed client, the answer is dropped.
                if (!self->closed_) then(*self, std::move(answer));
            });
        });
    }

    // Always closes, because after a parse or limit error the connection's state is unknown.
    void fail(int status, const std::string& message) { reply(server_.errorReply(status, message), true); }

    void reply(HttpResponse response, bool close) {
        // The message lives in a shared_ptr captured by the write handler, so it outlives
        // async_write. The 11 means HTTP/1.1.
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), 11);
        // Content-Type is set first, so an entry in response.headers with the same name replaces
        // it.
        message->set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(!close);
        // Sets Content-Length from the body.
        message->prepare_payload();
        stream_.expires_after(server_.options.writeTimeout);
        http::async_write(stream_, *message,
                          [self = shared_from_this(), message, close](beast::error_code ec, std::size_t) {
                              if (ec) return self->shutdown();
                              if (!close) return self->waitForRequest(false);
                              // A refused request whose body is still arriving goes to linger
                              // instead of an immediate close.
                              if (self->bodyPending_ && self->parser_ && !self->parser_->is_done())
                                  return self->linger();
                              self->shutdown();
                          });
    }

    // A client still sending a refused body would get a reset, and with it lose the answer:
    // read on and throw away for a little while, then close.
    void linger() {
        beast::error_code ignored;
        // Half-closing the sending side lets the client see the end of the reply. The 2-second
        // expiry bounds the discard reads that follow.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(2));
        discard();
    }

    // Stops on any error, including timeout and EOF, or once more than kMaxDiscarded bytes have
    // been read.
    void discard() {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->discarded_ += n;
                                    if (ec || self->discarded_ > kMaxDiscarded) return self->shutdown();
                                    self->discard();
                                });
    }

    void openStream() {
        // A stream may go quiet for a long time, so the read and write expiry is turned off.
        // Stalled writes are bounded by deadline_ in flush.
        stream_.expires_never();
        streaming_ = true;
        // Pushed to the front so the head goes out before events queued while the handler ran.
        pending_.push_front(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        watchPeer();
        flush();
    }

    // A stream reads nothing more; a read that ends tells that the client is gone.
    void watchPeer() {
        // Reads go directly to the socket and their data is thrown away into scratch_. discard and
        // watchPeer never run on the same connection, so they can share the buffer.
        stream_.socket().async_read_some(asio::buffer(scratch_),
                                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                             if (ec) return self->shutdown();
                                             self->watchPeer();
                                         });
    }

    // Only one write runs at a time. Writes go directly to the socket, bypassing the tcp_stream
    // expiry, so deadline_ bounds each one: if it fires first, shutdown closes the socket and
    // aborts the write.
    void flush() {
        if (writing_ || closed_) return;
        if (pending_.empty()) {
            if (ending_) shutdown();
            return;
        }
        writing_ = true;
        deadline_.expires_after(server_.options.writeTimeout);
        deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
            // The wait fails with operation_aborted when the write handler cancels it.
            if (!ec) self->shutdown();
        });
        asio::async_write(stream_.socket(), asio::buffer(pending_.front()),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              self->deadline_.cancel();
                              if (ec) return self->shutdown();
                              self->pending_.pop_front();
                              self->flush();
                          });
    }

    // Runs at most once. Closing the socket aborts pending operations, and the Connection lives
    // until their handlers drop their shared_ptrs. fireEnd tells a stream handler that the client
    // is gone.
    void shutdown() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        deadline_.cancel();
        if (sink_) sink_->fireEnd();
    }

    HttpServer::Impl& server_;
    beast::tcp_stream stream_;
    asio::steady_timer deadline_;
    std::string address_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    // Points into the routes map. std::map nodes stay in place when other routes are inserted.
    const HttpRoute* route_ = nullptr;
    bool bodyPending_ = false, keepAlive_ = false;
    std::shared_ptr<ConnectionSink> sink_;
    std::deque<std::string> pending_;
    std::array<char, 16384> scratch_{};
    std::size_t discarded_ = 0;
    bool streaming_ = false, writing_ = false, ending_ = false, closed_ = false;
};

// Posts to the loop; if the connection has already been destroyed, the lock fails and the event is
// dropped.
void ConnectionSink::send(std::string text) {
    asio::post(ioc_, [connection = connection_, text = std::move(text)]() mutable {
        if (auto c = connection.lock()) c->queueEvent(std::move(text));
    });
}

void ConnectionSink::close() {
    asio::post(ioc_, [connection = connection_] {
        if (auto c = connection.lock()) c->endStream();
    });
}

} // namespace

// Each completion re-arms the accept. operation_aborted or a closed acceptor ends the loop, which
// is also what happens when run is called without a successful bind.
void HttpServer::Impl::accept() {
    acceptor->async_accept(*ioc, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec) {
            // Out of descriptors: wait a little instead of spinning on the same error.
            acceptPause = std::make_unique<asio::steady_timer>(*ioc, std::chrono::milliseconds(100));
            acceptPause->async_wait([this](beast::error_code waited) {
                if (!waited) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

// If remote_endpoint fails, the peer has already gone and the socket is simply dropped.
void HttpServer::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    if (ec) return;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    const std::string peer = address.to_string();
    socket.set_option(tcp::no_delay(true), ec);
    {
        std::lock_guard lock(countMutex);
        // A maxConnectionsPerAddress of 0 turns the per-address limit off. Loopback peers, when
        // exemptLoopback is set, and addresses listed in exemptAddresses are also exempt.
        const bool limited =
            options.maxConnectionsPerAddress > 0 && !(options.exemptLoopback && isLoopback(peer)) &&
            std::find(options.exemptAddresses.begin(), options.exemptAddresses.end(), peer) ==
                options.exemptAddresses.end();
        // The total limit applies to every peer, including exempt ones.
        if (total >= options.maxConnections) return refuse(std::move(socket), 503, "Too many connections");
        if (limited && perAddress[peer] >= options.maxConnectionsPerAddress) {
            if (perAddress[peer] == 0) perAddress.erase(peer);
            return refuse(std::move(socket), 503, "Too many connections from this address");
        }
        ++total;
        ++perAddress[peer];
    }
    // The peer string passed here is the key the destructor later releases through released.
    std::make_shared<Connection>(*this, std::move(socket), peer)->start();
}

// The refused socket is never counted, so released is not called for it. The socket sits in a
// shared_ptr so it stays open until the write completes, and Retry-After asks the client to wait 5
// seconds.
void HttpServer::Impl::refuse(tcp::socket socket, int status, const std::string& message) {
    const HttpResponse response = errorReply(status, message);
    auto head =
        std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) +
                                      " Service Unavailable\r\nContent-Type: " + response.contentType +
                                      "\r\nContent-Length: " + std::to_string(response.body.size()) +
                                      "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + response.body);
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*shared, asio::buffer(*head), [shared, head](beast::error_code, std::size_t) {
        beast::error_code ignored;
        shared->shutdown(tcp::socket::shutdown_both, ignored);
        shared->close(ignored);
    });
}

// Called exactly once per Connection, matching the increments in admit, and removes entries that
// drop to zero.
void HttpServer::Impl::released(const std::string& address) {
    std::lock_guard lock(countMutex);
    --total;
    const auto found = perAddress.find(address);
    if (found != perAddress.end() && --found->second == 0) perAddress.erase(found);
}

void HttpServer::Impl::startTickers() {
    // Creates one timer per ticker at the same index, which schedule relies on.
    for (std::size_t i = 0; i < tickers.size(); ++i)
        timers.push_back(std::make_unique<asio::steady_timer>(*ioc));
    for (std::size_t i = 0; i < tickers.size(); ++i)
        schedule(i);
}

// Each tick re-arms the timer whether or not the task ran. A tick that finds the previous run
// still busy is skipped. With a period of 1s and a task that takes 2.5s, the task runs at 1s, is
// skipped at 2s and 3s, and runs again at 4s.
void HttpServer::Impl::schedule(std::size_t index) {
    auto& timer = *timers[index];
    timer.expires_after(tickers[index].period);
    timer.async_wait([this, index](beast::error_code ec) {
        if (ec) return;
        const auto& ticker = tickers[index];
        if (!ticker.busy->exchange(true))
            asio::post(*workers, [task = ticker.task, busy = ticker.busy] {
                // Exceptions are swallowed so that busy is always reset and later ticks keep
                // running.
                try {
                    task();
                } catch (const std::exception&) {
                }
                *busy = false;
            });
        schedule(index);
    });
}

HttpServer::HttpServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// Makes run return. Impl's destructor then joins the workers.
HttpServer::~HttpServer() { stop(); }

// A route with the same method and path replaces the earlier one. largestBody only ever grows.
void HttpServer::route(const std::string& method, const std::string& path, HttpRoute route) {
    impl_->largestBody = std::max(impl_->largestBody, route.maxBodyBytes);
    impl_->routes[{method, path}] = std::move(route);
}

// The period is clamped to at least 1ms, so a zero period cannot spin the loop. Tickers start only
// when run calls startTickers.
void HttpServer::every(std::chrono::milliseconds period, std::function<void()> task) {
    impl_->tickers.push_back({std::max(period, std::chrono::milliseconds(1)), std::move(task)});
}

// host must be a literal IP address because no name resolution is done. Port 0 lets the system
// choose a port, and the actual port is returned. On failure the acceptor is closed so bind can be
// called again.
Result<int> HttpServer::bind(const std::string& host, int port) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    const std::string where = host + ":" + std::to_string(port);
    if (ec) return Error("cannot listen on " + where + ": not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto& acceptor = *impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // reuse_address allows a quick restart on a port whose old connections linger in TIME_WAIT.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    // Phones reconnect in bursts (a cell handover, the server's restart): the system's largest
    // backlog keeps those connections waiting instead of refused.
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return Error("cannot listen on " + where + ": " + ec.message());
    }
    return static_cast<int>(acceptor.local_endpoint().port());
}

// Blocks the calling thread, which becomes the loop thread. SIGINT or SIGTERM call stop when
// stopOnSignals is set.
void HttpServer::run(bool stopOnSignals) {
    auto& impl = *impl_;
    if (stopOnSignals) {
        impl.signals = std::make_unique<asio::signal_set>(*impl.ioc, SIGINT, SIGTERM);
        impl.signals->async_wait([this](beast::error_code ec, int) {
            if (!ec) stop();
        });
    }
    impl.accept();
    impl.startTickers();
    // Keeps run from returning while no operation is pending.
    auto guard = asio::make_work_guard(*impl.ioc);
    impl.ioc->run();
}

void HttpServer::stop() {
    // io_context::stop may be called from any thread. Pending operations are not cancelled here;
    // they are destroyed together with Impl.
    if (impl_ && impl_->ioc) impl_->ioc->stop();
}

// Counts connections admitted whose Connection objects have not yet been destroyed.
std::size_t HttpServer::openConnections() const {
    std::lock_guard lock(impl_->countMutex);
    return impl_->total;
}

} // namespace velmora::server
