#include "VelmoraServer/AccountServer.hpp"

#include "Platform/Log.hpp"
#include "VelmoraServer/Schema.hpp"

#include <httplib.h>

namespace velmora::server {
namespace {

using Handler = std::function<Reply(const Caller*, const data::RequestParameters&, const httplib::Request&)>;

enum class Access { Public, Token, OptionalToken };

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    if (reply.retryAfterSeconds > 0) res.set_header("Retry-After", std::to_string(reply.retryAfterSeconds));
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply.body.dump(), "application/json");
}

std::string bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    static const std::string kPrefix = "Bearer ";
    if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) return {};
    return header.substr(kPrefix.size());
}

// The address rate limits count: the peer, or behind a local proxy the client it forwards for.
std::string clientAddress(const httplib::Request& req, bool behindProxy) {
    const bool fromLoopback = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1";
    if (!behindProxy || !fromLoopback || !req.has_header("X-Forwarded-For")) return req.remote_addr;
    std::string forwarded = req.get_header_value("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    if (comma != std::string::npos) forwarded = forwarded.substr(comma + 1);
    const auto first = forwarded.find_first_not_of(' ');
    const auto last = forwarded.find_last_not_of(' ');
    return first == std::string::npos ? req.remote_addr : forwarded.substr(first, last - first + 1);
}

} // namespace

Result<std::unique_ptr<AccountServer>> AccountServer::open(ServerConfig config) {
    if (!Secrets::initialise()) return Error("libsodium cannot start");
    std::unique_ptr<AccountServer> server(new AccountServer(std::move(config)));
    auto& c = server->config_;
    std::error_code ec;
    std::filesystem::create_directories(c.dataFolder, ec);
    if (ec) return Error("cannot create the data folder: " + ec.message(), c.dataFolder.string());
    const std::string url =
        c.databaseUrl.empty() ? (c.dataFolder / "velmora-server.sqlite").string() : c.databaseUrl;
    auto database = Database::open(url);
    if (!database) return database.error();
    server->database_ = std::move(database.value());
    const auto migrated = Schema::migrate(*server->database_);
    if (!migrated) return migrated.error();
    server->mailer_ = Mailer::make(c.smtpUrl, c.mailFrom, c.dataFolder / "outbox");
    server->service_ =
        std::make_unique<AccountService>(*server->database_, c, server->events_, *server->mailer_);
    server->perAddress_ =
        std::make_unique<RateLimiter>(c.clock, c.attemptsPerAddress, c.attemptWindowSeconds);
    server->perAccount_ =
        std::make_unique<RateLimiter>(c.clock, c.attemptsPerAccount, c.attemptWindowSeconds);
    server->http_ = std::make_unique<httplib::Server>();
    server->installRoutes();
    return server;
}

AccountServer::AccountServer(ServerConfig config) : config_(std::move(config)) {}

AccountServer::~AccountServer() { stop(); }

Result<int> AccountServer::bind(const std::string& host, int port) {
    const int bound =
        port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
    if (bound < 0) return Error("cannot listen on " + host + ":" + std::to_string(port));
    return bound;
}

void AccountServer::run() { http_->listen_after_bind(); }

void AccountServer::start() {
    // Connections made before the loop runs wait in the listen backlog: the port is bound already.
    thread_ = std::thread([this] { run(); });
}

void AccountServer::stop() {
    events_.closeAll();
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
}

void AccountServer::installRoutes() {
    auto& http = *http_;
    const std::size_t workers = config_.workerThreads;
    http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    http.set_payload_max_length(config_.maxBodyBytes);
    http.set_keep_alive_max_count(1000);
    // Replies are small and written in two pieces (headers, body): without this, Nagle's algorithm
    // meets the client's delayed ACK and every reply on a kept-alive connection waits 40 ms.
    http.set_tcp_nodelay(true);
    http.set_read_timeout(30, 0);
    // Method, path and status only: bodies, headers and query strings may hold passwords,
    // tokens and reset codes.
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        Log::debug("{} {} {}", req.method, req.path, res.status);
    });
    http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        Log::error("request failed: {} {}", req.method, req.path);
        send(res, Reply::error(500, "Server error"));
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413) return send(res, Reply::error(413, "Request body too large"));
        if (res.status == 404) return send(res, Reply::error(404, "No such endpoint"));
    });

    // One wrapper for every endpoint: body size and JSON checks, the token, the e-mail check.
    auto wrap = [this](Access access, Handler handler) {
        return [this, access, handler](const httplib::Request& req, httplib::Response& res) {
            data::RequestParameters parameters;
            if (!req.body.empty()) {
                nlohmann::json json;
                try {
                    json = nlohmann::json::parse(req.body);
                    parameters = json.get<data::RequestParameters>();
                } catch (const nlohmann::json::parse_error& e) {
                    return send(res, Reply::error(400, std::string("Malformed JSON: ") + e.what()));
                } catch (const nlohmann::json::exception&) {
                    return send(res, Reply::invalid());
                }
            }
            std::optional<Caller> caller;
            if (access != Access::Public) {
                const std::string token = bearerToken(req);
                if (!token.empty()) caller = service_->authenticate(token);
                if (!caller && (access == Access::Token || !token.empty()))
                    return send(res, Reply::error(401, "Invalid or missing token"));
                // The acting user is the token's: a body naming someone else is refused.
                if (caller && parameters.email && normaliseEmail(*parameters.email) != caller->email)
                    return send(res, Reply::error(403, "The e-mail address is not the signed-in user's"));
            }
            send(res, handler(caller ? &*caller : nullptr, parameters, req));
        };
    };
    // Sign-in, sign-up and the mail-sending requests: limited per address and per account.
    auto limited = [this](Handler handler) {
        return [this, handler](const Caller* caller, const data::RequestParameters& p,
                               const httplib::Request& req) -> Reply {
            if (const auto wait = perAddress_->attempt("ip:" + clientAddress(req, config_.behindProxy))) {
                Reply reply = Reply::error(429, "Too many attempts");
                reply.retryAfterSeconds = *wait;
                return reply;
            }
            if (p.email)
                if (const auto wait = perAccount_->attempt("account:" + normaliseEmail(*p.email))) {
                    Reply reply = Reply::error(429, "Too many attempts");
                    reply.retryAfterSeconds = *wait;
                    return reply;
                }
            return handler(caller, p, req);
        };
    };
    auto& s = *service_;

    http.Post("/api/users",
              wrap(Access::Public, limited([&s](auto, auto& p, auto&) { return s.signUp(p); })));
    http.Post("/api/users/login",
              wrap(Access::Public, limited([&s](auto, auto& p, auto&) { return s.signIn(p); })));
    http.Delete("/api/users/login",
                wrap(Access::Token, [&s](const Caller* c, auto&, const httplib::Request& req) {
                    return s.signOut(*c, bearerToken(req));
                }));
    http.Get("/api/users",
             wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.getUser(*c); }));
    http.Put("/api/users",
             wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.updateUser(*c, p); }));
    http.Delete("/api/users",
                wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.deleteUser(*c); }));
    http.Post("/api/users/data",
              wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.dataRequest(*c); }));
    http.Post("/api/users/verify", wrap(Access::OptionalToken, limited([&s](auto, auto& p, auto&) {
                                            return s.requestVerification(p);
                                        })));
    http.Get("/api/users/verify", [this](const httplib::Request& req, httplib::Response& res) {
        if (const auto wait = perAddress_->attempt("ip:" + clientAddress(req, config_.behindProxy))) {
            Reply reply = Reply::error(429, "Too many attempts");
            reply.retryAfterSeconds = *wait;
            return send(res, reply);
        }
        send(res, service_->confirmVerification(req.get_param_value("code")));
    });
    http.Put("/api/users/account", wrap(Access::OptionalToken, limited([&s](auto, auto& p, auto&) {
                                            return s.requestPasswordReset(p);
                                        })));
    http.Post("/api/users/account", wrap(Access::OptionalToken,
                                         limited([&s](auto, auto& p, auto&) { return s.resetPassword(p); })));

    http.Put("/api/users/friends",
             wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.friendList(*c, p); }));
    http.Post("/api/users/friends",
              wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.acceptFriend(*c, p); }));
    http.Delete("/api/users/friends",
                wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.removeFriend(*c, p); }));
    http.Get("/api/users/friends/requests",
             wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.friendRequests(*c); }));
    http.Post("/api/users/friends/requests",
              wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.sendRequest(*c, p); }));
    http.Delete("/api/users/friends/requests", wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) {
                    return s.declineRequest(*c, p);
                }));
    http.Post("/api/users/friends/block",
              wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.blockUser(*c, p); }));
    http.Delete("/api/users/friends/block",
                wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.unblockUser(*c, p); }));

    http.Put("/api/locations/status",
             wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.locationStatus(*c, p); }));
    http.Put("/api/locations",
             wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.uploadLocations(*c, p); }));
    http.Post("/api/locations", wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) {
                  return s.friendLocations(*c, p);
              }));

    http.Put("/api/tracks", wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) {
                 return s.uploadTracks(*c, p, false);
             }));
    http.Put("/api/tracks/update", wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) {
                 return s.uploadTracks(*c, p, true);
             }));
    http.Post("/api/tracks/user",
              wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.userTracks(*c); }));
    http.Post("/api/tracks/shared",
              wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.sharedTracks(*c); }));
    http.Post("/api/tracks",
              wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.track(*c, p); }));
    http.Delete("/api/tracks",
                wrap(Access::Token, [&s](const Caller* c, auto& p, auto&) { return s.deleteTracks(*c, p); }));
    http.Post("/api/users/tracks",
              wrap(Access::Token, [&s](const Caller* c, auto&, auto&) { return s.trackStatus(*c); }));

    // Server-sent events: one "data:" line of a PushMessage per event, comments as keep-alives.
    http.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string token = bearerToken(req);
        const auto caller = token.empty() ? std::nullopt : service_->authenticate(token);
        if (!caller) return send(res, Reply::error(401, "Invalid or missing token"));
        if (openStreams_.load() >= config_.maxEventStreams ||
            events_.subscriberCount(caller->userId) >= config_.maxEventStreamsPerUser)
            return send(res, Reply::error(503, "Too many event streams"));
        ++openStreams_;
        const std::string userId = caller->userId;
        auto subscription = events_.subscribe(userId);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, subscription, first = true](std::size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    // Tells the client the stream is open before the first event.
                    first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                if (subscription->closed()) {
                    sink.done();
                    return true;
                }
                const auto message = subscription->next(config_.eventKeepAlive);
                const std::string text = message ? "data: " + data::encodeJson(*message) + "\n\n"
                                                 : std::string(": keep-alive\n\n");
                return sink.write(text.data(), text.size());
            },
            [this, subscription, userId](bool) {
                events_.unsubscribe(userId, subscription);
                --openStreams_;
            });
    });
}

} // namespace velmora::server
