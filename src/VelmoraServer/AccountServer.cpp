/*
 * Builds and runs the account and cloud HTTP server. open checks the setup, opens and migrates the
 * database, and creates the services, rate limiters and HTTP server; installRoutes then registers
 * the endpoints. Each account route passes admit before its body is read (address limit, bearer
 * token). It then passes handle (UTF-8 and JSON checks, the body's e-mail against the token's, the
 * per-account limit) before the service runs. With PostgreSQL the limiters, known addresses and
 * events go through the shared database; otherwise they live in this process's memory. Cloud
 * routes have their own admission, parsing and error format.
 */
#include "VelmoraServer/AccountServer.hpp"

#include "Platform/Log.hpp"
#include "VelmoraServer/DatabaseRateLimiter.hpp"
#include "VelmoraServer/Schema.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <sys/stat.h>

namespace velmora::server {
namespace {

// Every reply carries Cache-Control: no-store. An HTML body takes precedence over the JSON body.
HttpResponse toHttp(const Reply& reply) {
    HttpResponse response;
    response.status = reply.status;
    if (reply.retryAfterSeconds > 0)
        response.headers.emplace_back("Retry-After", std::to_string(reply.retryAfterSeconds));
    if (!reply.location.empty()) response.headers.emplace_back("Location", reply.location);
    response.headers.emplace_back("Cache-Control", "no-store");
    if (!reply.html.empty()) {
        response.contentType = "text/html; charset=utf-8";
        response.body = reply.html;
        return response;
    }
    // Texts from a request never make a reply fail: bytes that are not UTF-8 become U+FFFD.
    response.body = reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

std::string bearerToken(const HttpRequest& req) {
    const std::string header = req.header("Authorization");
    static const std::string kPrefix = "Bearer ";
    // The header must begin with exactly "Bearer " and carry something after it. Anything else
    // yields the empty string, which callers read as no token.
    if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) return {};
    return header.substr(kPrefix.size());
}

Reply tooManyAttempts(int wait) {
    Reply reply = Reply::error(429, "Too many attempts");
    reply.retryAfterSeconds = wait;
    return reply;
}

Reply verificationPage(const Reply& outcome) {
    // A 302 from confirmVerification means success. The page answers 200 in its place and links to
    // the redirect's location, while any other status is kept so a failure page still carries its
    // code.
    const bool verified = outcome.status == 302;
    Reply page;
    page.status = verified ? 200 : outcome.status;
    const std::string title = verified ? "E-mail address verified" : "Verification failed";
    const std::string text = verified ? "Your e-mail address is verified. You can now use Velmora Live."
                                      : "This verification link is invalid, used already or expired. "
                                        "Ask the app for a new one.";
    page.html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                title + "</title></head>\n<body><h1>" + title + "</h1><p>" + text + "</p>" +
                (verified ? "<p><a href=\"" + outcome.location + "\">Open the app</a></p>" : std::string()) +
                "</body></html>\n";
    return page;
}

// Checks each multi-byte sequence in turn. The lead byte gives the length and the first bits, and
// every continuation byte must be 10xxxxxx and adds six bits. For example, C3 A9 has length 2 and
// code (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and so accepted.
bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is invalid.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0, below the two-byte minimum 0x80, so it is an overlong
        // form and refused.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Nesting beyond this is refused while parsing, before it takes memory: no request of the server
// nests deeper than a few levels.
constexpr int kMaxJsonDepth = 32;

struct TooDeep {};

std::optional<nlohmann::json> parseBounded(const std::string& text) {
    try {
        // The callback sees the depth at every parse event and throws once it passes 32. Parsing
        // therefore stops on entering the 33rd level.
        return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaxJsonDepth) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        // Too-deep input and malformed input both yield nullopt, so the caller cannot tell them
        // apart.
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace

Status AccountServer::checkDataFolder(const std::filesystem::path& folder, std::string& warning) {
    struct stat info {};
    // Any failing stat passes here, not only a missing folder.
    if (::stat(folder.c_str(), &info) != 0) return Status::success(); // created private on open
    if (!S_ISDIR(info.st_mode)) return Error("the data folder is not a folder", folder.string());
    // Write access for group or others is an error, while read or search access only sets the
    // warning. Mode 0755 gives the warning; 0775 gives the error.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error("other users can write to the data folder (chmod 700 it)", folder.string());
    if ((info.st_mode & (S_IRGRP | S_IROTH | S_IXGRP | S_IXOTH)) != 0)
        warning = "other users can read the data folder " + folder.string() + " (chmod 700 it)";
    return Status::success();
}

Result<std::unique_ptr<AccountServer>> AccountServer::open(ServerConfig config) {
    // The secrets library must start before anything else is built.
    if (!Secrets::initialise()) return Error("libsodium cannot start");
    std::unique_ptr<AccountServer> server(new AccountServer(std::move(config)));
    auto& c = server->config_;
    std::error_code ec;
    // Owner-only permissions are set only when this call creates the folder. An existing folder
    // keeps its mode, and checkDataFolder is what inspects it.
    if (!std::filesystem::exists(c.dataFolder, ec)) {
        std::filesystem::create_directories(c.dataFolder, ec);
        if (ec) return Error("cannot create the data folder: " + ec.message(), c.dataFolder.string());
        // The database and the outbox (reset links) are for the server's eyes only.
        std::filesystem::permissions(c.dataFolder, std::filesystem::perms::owner_all, ec);
    }
    // Without a database URL, the database is a file inside the data folder.
    const std::string url =
        c.databaseUrl.empty() ? (c.dataFolder / "velmora-server.sqlite").string() : c.databaseUrl;
    auto database = Database::open(url);
    if (!database) return database.error();
    server->database_ = std::move(database.value());
    // The schema is migrated before any service is built on the database.
    const auto migrated = Schema::migrate(*server->database_);
    if (!migrated) return migrated.error();
    server->mailer_ = Mailer::make(c.smtpUrl, c.mailFrom, c.dataFolder / "outbox");
    auto& db = *server->database_;
    // The account service and cloud store are given the server's own database, configuration and
    // event hub.
    server->service_ = std::make_unique<AccountService>(db, c, server->events_, *server->mailer_);
    server->cloud_ = std::make_unique<CloudStore>(db, c, server->events_);
    if (db.engine() == Database::Engine::PostgreSQL) {
        // Several instances may share this database: events, attempts and known addresses go
        // through it. (Sessions live in it already.)
        server->relay_ = std::make_unique<PostgresEventRelay>(db, server->events_);
        server->perAddress_ = std::make_unique<DatabaseRateLimiter>(
            db, c.clock, "address", c.attemptsPerAddress, c.attemptWindowSeconds);
        server->perAccount_ = std::make_unique<DatabaseRateLimiter>(
            db, c.clock, "account", c.attemptsPerAccount, c.attemptWindowSeconds);
        server->knownAddresses_ = std::make_unique<DatabaseRecentKeys>(db, c.clock, c.knownAddressSeconds);
        server->perCloudUser_ = std::make_unique<DatabaseRateLimiter>(
            db, c.clock, "cloud", c.cloudRequestsPerUser, c.cloudRequestWindowSeconds);
    } else {
        server->perAddress_ =
            std::make_unique<RateLimiter>(c.clock, c.attemptsPerAddress, c.attemptWindowSeconds);
        server->perAccount_ =
            std::make_unique<RateLimiter>(c.clock, c.attemptsPerAccount, c.attemptWindowSeconds);
        server->knownAddresses_ = std::make_unique<RecentKeys>(c.clock, c.knownAddressSeconds);
        server->perCloudUser_ =
            std::make_unique<RateLimiter>(c.clock, c.cloudRequestsPerUser, c.cloudRequestWindowSeconds);
    }
    HttpServer::Options options;
    options.workerThreads = c.workerThreads;
    options.maxConnections = c.maxConnections;
    options.maxConnectionsPerAddress = c.maxConnectionsPerAddress;
    options.exemptLoopback = c.behindProxy;
    // Behind a proxy, loopback and the trusted proxies are exempt from the connection limits,
    // since every client arrives through them.
    if (c.behindProxy) options.exemptAddresses = c.trustedProxies;
    options.headTimeout = c.headTimeout;
    options.bodyTimeout = c.bodyTimeout;
    options.idleTimeout = c.idleTimeout;
    // Errors the HTTP layer produces on its own take the same JSON error shape as handler replies.
    options.errorReply = [](int status, const std::string& message) {
        return toHttp(Reply::error(status, message));
    };
    options.onHandlerFailure = [](const HttpRequest& req) {
        // Only method and path are logged, as for every request.
        Log::error("request failed: {} {}", req.method, req.path);
    };
    server->http_ = std::make_unique<HttpServer>(std::move(options));
    server->installRoutes();
    return server;
}

AccountServer::AccountServer(ServerConfig config) : config_(std::move(config)) {}

AccountServer::~AccountServer() {
    // stop closes the event streams and joins the loop thread before any member is destroyed.
    stop();
    // Workers and connections end before the service they use, and the listener before the hub.
    http_.reset();
    relay_.reset();
}

Result<int> AccountServer::bind(const std::string& host, int port) {
    // Only with PostgreSQL is there a relay. It starts listening on the database before the port
    // is bound, and its failure is returned instead of binding.
    if (relay_)
        if (const Status listening = relay_->listen(config_.databaseUrl); !listening)
            return listening.error();
    return http_->bind(host, port);
}

void AccountServer::run(bool stopOnSignals) { http_->run(stopOnSignals); }

// start runs the loop on thread_, which stop joins. run() may instead be called on the caller's
// own thread.
void AccountServer::start() {
    // Connections made before the loop runs wait in the listen backlog: the port is bound already.
    thread_ = std::thread([this] { run(); });
}

void AccountServer::stop() {
    events_.closeAll();
    // http_ is null when open gave up before creating it, and the destructor still calls stop.
    // thread_ is joinable only after start.
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
}

std::size_t AccountServer::openConnections() const { return http_->openConnections(); }

void AccountServer::checkSessions() {
    const Date now = config_.clock->now();
    // Sessions last checked more than sessionCheckSeconds ago are checked again. With 60 s and now
    // at 1000 s, those checked before 940 s are selected. This runs every 500 ms from
    // installRoutes.
    const Date before =
        Date::fromTimeIntervalSince1970(now.timeIntervalSince1970() - config_.sessionCheckSeconds);
    for (const auto& [id, tokenHash] : events_.sessionsCheckedBefore(before)) {
        // A stream whose token no longer has an active session is closed. A live one gets its
        // check time moved to now.
        if (service_->sessionActive(tokenHash))
            events_.markChecked(id, now);
        else
            events_.close(id);
    }
}

// The address rate limits count: the peer, or behind a local or trusted proxy the client it
// forwards for.
std::string AccountServer::clientAddress(const HttpRequest& req) const {
    // Loopback addresses count as a proxy alongside the configured list. Addresses are compared as
    // exact strings.
    const bool fromProxy = req.remoteAddress == "127.0.0.1" || req.remoteAddress == "::1" ||
                           std::find(config_.trustedProxies.begin(), config_.trustedProxies.end(),
                                     req.remoteAddress) != config_.trustedProxies.end();
    if (!config_.behindProxy || !fromProxy || !req.hasHeader("X-Forwarded-For")) return req.remoteAddress;
    std::string forwarded = req.header("X-Forwarded-For");
    // The last X-Forwarded-For entry is the one the nearest proxy appended. Earlier entries come
    // from the client.
    const auto comma = forwarded.rfind(',');
    if (comma != std::string::npos) forwarded = forwarded.substr(comma + 1);
    const auto first = forwarded.find_first_not_of(' ');
    const auto last = forwarded.find_last_not_of(' ');
    if (first == std::string::npos || last - first + 1 > 64) return req.remoteAddress;
    return forwarded.substr(first, last - first + 1);
}

// Before the body: the address's attempts and the token.
std::optional<Reply> AccountServer::admit(Access access, Limit limit, HttpRequest& req) {
    // The address limit counts every request to a limited route, before the token is looked at and
    // whatever the outcome.
    if (limit != Limit::None)
        if (const auto wait = perAddress_->attempt("ip:" + clientAddress(req))) return tooManyAttempts(*wait);
    if (access == Access::Public) return std::nullopt;
    const std::string token = bearerToken(req);
    std::optional<Caller> caller;
    if (!token.empty()) caller = service_->authenticate(token);
    // Token routes need a valid token. OptionalToken routes accept no token, but refuse a token
    // that fails rather than ignoring it.
    if (!caller && (access == Access::Token || !token.empty()))
        return Reply::error(401, "Invalid or missing token");
    // The caller kept in req.state is what handle, the stream and the cloud handlers any_cast
    // back.
    if (caller) req.state = *caller;
    return std::nullopt;
}

Reply AccountServer::handle(Access access, Limit limit, const Handler& handler, HttpRequest& req) {
    data::RequestParameters parameters;
    if (!req.body.empty()) {
        if (!validUtf8(req.body)) return Reply::error(400, "The request body is not valid UTF-8");
        try {
            // parse_error gives a 400 with the parser's message. Any other json exception, such as
            // a field of the wrong type during get, gives the generic invalid reply.
            parameters = nlohmann::json::parse(req.body).get<data::RequestParameters>();
        } catch (const nlohmann::json::parse_error& e) {
            return Reply::error(400, std::string("Malformed JSON: ") + e.what());
        } catch (const nlohmann::json::exception&) {
            return Reply::invalid();
        }
        if (!parametersWithinBounds(parameters))
            return Reply::error(400, "A field of the request is too long");
    }
    // Null on public routes, and on OptionalToken requests sent without a token.
    const Caller* caller = std::any_cast<Caller>(&req.state);
    // The acting user is the token's: a body naming someone else is refused.
    if (access != Access::Public && caller && parameters.email &&
        normaliseEmail(*parameters.email) != caller->email)
        return Reply::error(403, "The e-mail address is not the signed-in user's");
    std::string seenKey;
    if (limit != Limit::None && parameters.email) {
        const std::string account = "account:" + normaliseEmail(*parameters.email);
        seenKey = account + " from " + clientAddress(req);
        // Failures from elsewhere do not lock the owner out of an address they signed in from.
        const bool known = limit == Limit::SignIn && knownAddresses_->contains(seenKey);
        // Only sign-in consults known addresses. Other limited routes always count against the
        // account.
        if (!known)
            if (const auto wait = perAccount_->attempt(account)) return tooManyAttempts(*wait);
    }
    Reply reply = handler(caller, parameters, req);
    // Only a sign-in answered with 200 remembers the pair, for knownAddressSeconds.
    if (limit == Limit::SignIn && reply.status == 200 && !seenKey.empty()) knownAddresses_->remember(seenKey);
    return reply;
}

void AccountServer::endpoint(const std::string& method, const std::string& path, Access access, Limit limit,
                             Handler handler) {
    HttpRoute route;
    // Only Token routes get maxBodyBytes. Public and OptionalToken routes, reachable without an
    // account, get maxPublicBodyBytes.
    route.maxBodyBytes = access == Access::Token ? config_.maxBodyBytes : config_.maxPublicBodyBytes;
    route.admit = [this, access, limit](HttpRequest& req) -> std::optional<HttpResponse> {
        if (auto refusal = admit(access, limit, req)) {
            // Refusals are logged like replies: method, path and status only.
            Log::debug("{} {} {}", req.method, req.path, refusal->status);
            return toHttp(*refusal);
        }
        return std::nullopt;
    };
    // The route captures `this`. The destructor resets http_ before the other members go, so no
    // route outlives the server.
    route.handle = [this, access, limit, handler = std::move(handler)](HttpRequest& req) {
        const Reply reply = handle(access, limit, handler, req);
        // Method, path and status only: bodies, headers and query strings may hold passwords,
        // tokens and reset codes.
        Log::debug("{} {} {}", req.method, req.path, reply.status);
        return toHttp(reply);
    };
    http_->route(method, path, std::move(route));
}

void AccountServer::installRoutes() {
    // Handlers hold the service by reference. It stays valid because http_ is reset first in the
    // destructor.
    auto& s = *service_;
    const auto Public = Access::Public, Token = Access::Token, OptionalToken = Access::OptionalToken;
    const auto Attempts = Limit::Attempts, None = Limit::None;

    endpoint("POST", "/api/users", Public, Attempts, [&s](auto, auto& p, auto&) { return s.signUp(p); });
    endpoint("POST", "/api/users/login", Public, Limit::SignIn,
             [&s](auto, auto& p, auto&) { return s.signIn(p); });
    // admit refuses Token routes without a valid caller, so *c always points to a Caller here.
    endpoint("DELETE", "/api/users/login", Token, None, [&s](const Caller* c, auto&, const HttpRequest& req) {
        return s.signOut(*c, bearerToken(req));
    });
    endpoint("GET", "/api/users", Token, None, [&s](const Caller* c, auto&, auto&) { return s.getUser(*c); });
    endpoint("PUT", "/api/users", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.updateUser(*c, p); });
    endpoint("DELETE", "/api/users", Token, None,
             [&s](const Caller* c, auto&, auto&) { return s.deleteUser(*c); });
    endpoint("POST", "/api/users/data", Token, None,
             [&s](const Caller* c, auto&, auto&) { return s.dataRequest(*c); });
    // With a token present, handle also requires the body's e-mail to be the token's user's, or it
    // answers 403.
    endpoint("POST", "/api/users/verify", OptionalToken, Attempts,
             [&s](auto, auto& p, auto&) { return s.requestVerification(p); });
    endpoint("GET", "/api/users/verify", Public, Attempts, [&s](auto, auto&, const HttpRequest& req) {
        Reply reply = s.confirmVerification(req.parameter("code"));
        // The link is opened from mail, often in a desktop browser where the app's address leads
        // nowhere: a browser gets a page that says what happened.
        if (req.header("Accept").find("text/html") != std::string::npos) reply = verificationPage(reply);
        return reply;
    });
    endpoint("PUT", "/api/users/account", OptionalToken, Attempts,
             [&s](auto, auto& p, auto&) { return s.requestPasswordReset(p); });
    endpoint("POST", "/api/users/account", OptionalToken, Attempts,
             [&s](auto, auto& p, auto&) { return s.resetPassword(p); });

    endpoint("PUT", "/api/users/friends", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.friendList(*c, p); });
    endpoint("POST", "/api/users/friends", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.acceptFriend(*c, p); });
    endpoint("DELETE", "/api/users/friends", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.removeFriend(*c, p); });
    endpoint("GET", "/api/users/friends/requests", Token, None,
             [&s](const Caller* c, auto&, auto&) { return s.friendRequests(*c); });
    endpoint("POST", "/api/users/friends/requests", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.sendRequest(*c, p); });
    endpoint("DELETE", "/api/users/friends/requests", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.declineRequest(*c, p); });
    endpoint("POST", "/api/users/friends/block", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.blockUser(*c, p); });
    endpoint("DELETE", "/api/users/friends/block", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.unblockUser(*c, p); });

    endpoint("PUT", "/api/locations/status", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.locationStatus(*c, p); });
    endpoint("PUT", "/api/locations", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.uploadLocations(*c, p); });
    endpoint("POST", "/api/locations", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.friendLocations(*c, p); });

    endpoint("PUT", "/api/tracks", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.uploadTracks(*c, p, false); });
    endpoint("PUT", "/api/tracks/update", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.uploadTracks(*c, p, true); });
    endpoint("POST", "/api/tracks/user", Token, None,
             [&s](const Caller* c, auto&, auto&) { return s.userTracks(*c); });
    endpoint("POST", "/api/tracks/shared", Token, None,
             [&s](const Caller* c, auto&, auto&) { return s.sharedTracks(*c); });
    endpoint("POST", "/api/tracks", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.track(*c, p); });
    endpoint("DELETE", "/api/tracks", Token, None,
             [&s](const Caller* c, auto& p, auto&) { return s.deleteTracks(*c, p); });
    endpoint("POST", "/api/users/tracks", Token, None,
             [&s](const Caller* c, auto&, auto&) { return s.trackStatus(*c); });

    // Server-sent events: one "data:" line of a PushMessage per event, comments as keep-alives.
    // A stream holds no thread; it belongs to its session and ends with it.
    HttpRoute events;
    // The event stream accepts no body.
    events.maxBodyBytes = 0;
    events.admit = [this](HttpRequest& req) -> std::optional<HttpResponse> {
        if (auto refusal = admit(Access::Token, Limit::None, req)) return toHttp(*refusal);
        return std::nullopt;
    };
    events.stream = [this](HttpRequest& req,
                           const std::shared_ptr<EventSink>& sink) -> std::optional<HttpResponse> {
        // admit ran with Access::Token, so req.state always holds a Caller here.
        const Caller& caller = std::any_cast<const Caller&>(req.state);
        // The stream keeps the token's hash, which checkSessions later passes to sessionActive.
        // The callbacks hold the sink's shared_ptr, which keeps it alive as long as the stream.
        EventHub::Stream stream{caller.userId, Secrets::hashToken(bearerToken(req)),
                                [sink](const std::string& text) { sink->send(text); },
                                [sink] { sink->close(); }, config_.clock->now()};
        const auto id =
            events_.subscribe(std::move(stream), config_.maxEventStreamsPerUser, config_.maxEventStreams);
        // An id of 0 means the per-user or the total limit on event streams was reached.
        if (id == 0) return toHttp(Reply::error(503, "Too many event streams"));
        // The connection's end removes the stream from the hub.
        sink->onEnd([this, id] { events_.unsubscribe(id); });
        // Tells the client the stream is open before the first event.
        sink->send(": connected\n\n");
        return std::nullopt;
    };
    http_->route("GET", "/api/events", std::move(events));
    installCloudRoutes();
    // Keep-alive comments go to every stream at the eventKeepAlive interval, and sessions are
    // checked every 500 ms.
    http_->every(config_.eventKeepAlive, [this] { events_.writeAll(": keep-alive\n\n"); });
    http_->every(std::chrono::milliseconds(500), [this] { checkSessions(); });
}

void AccountServer::cloudEndpoint(const std::string& method, const std::string& path, CloudBody kind,
                                  std::size_t maxBodyBytes, CloudHandler handler) {
    HttpRoute route;
    route.maxBodyBytes = maxBodyBytes;
    // The token and the user's request rate are checked before a byte of the body is read.
    route.admit = [this](HttpRequest& req) -> std::optional<HttpResponse> {
        // An account-style refusal is rewritten in the cloud error format, keeping its status and
        // the message from its body.
        if (auto refusal = admit(Access::Token, Limit::None, req))
            return toHttp(CloudStore::failure(refusal->status, CloudError::kNotAuthenticated,
                                              refusal->body.value("message", "Invalid or missing token")));
        const Caller& caller = std::any_cast<const Caller&>(req.state);
        // Cloud requests are limited per authenticated user, not per address.
        if (const auto wait = perCloudUser_->attempt("cloud:" + caller.userId))
            return toHttp(
                CloudStore::failure(429, CloudError::kRequestRateLimited, "Too many requests", *wait));
        return std::nullopt;
    };
    // The handler captures only kind and the handler, not `this`.
    route.handle = [kind, handler = std::move(handler)](HttpRequest& req) {
        const Caller& caller = std::any_cast<const Caller&>(req.state);
        nlohmann::json body = nlohmann::json::object();
        if (kind == CloudBody::Json && !req.body.empty()) {
            std::optional<nlohmann::json> parsed;
            // Invalid UTF-8, nesting over 32 levels, malformed JSON or a non-object all give the
            // same 400. An empty body stays an empty object, and Raw bodies are left as req.body.
            if (validUtf8(req.body)) parsed = parseBounded(req.body);
            if (!parsed || !parsed->is_object())
                return toHttp(CloudStore::failure(400, CloudError::kInvalidArguments,
                                                  "The body is not a JSON object in UTF-8"));
            body = std::move(*parsed);
        }
        HttpResponse response = handler(caller, body, req);
        Log::debug("{} {} {}", req.method, req.path, response.status);
        return response;
    };
    http_->route(method, path, std::move(route));
}

void AccountServer::installCloudRoutes() {
    auto& c = *cloud_;
    const auto Json = CloudBody::Json;
    // Most JSON cloud bodies are held to the public limit, record changes to cloudMaxBodyBytes,
    // and GET routes accept no body.
    const std::size_t small = config_.maxPublicBodyBytes, large = config_.cloudMaxBodyBytes;
    const auto reply = [](Reply r) { return toHttp(r); };
    cloudEndpoint("GET", "/api/cloud/zones", Json, 0,
                  [&c, reply](auto& who, auto&, auto&) { return reply(c.zones(who)); });
    cloudEndpoint("POST", "/api/cloud/zones", Json, small,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.saveZone(who, body)); });
    cloudEndpoint("DELETE", "/api/cloud/zones", Json, small,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.deleteZone(who, body)); });
    cloudEndpoint("POST", "/api/cloud/changes/database", Json, small,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.databaseChanges(who, body)); });
    cloudEndpoint("POST", "/api/cloud/changes/zone", Json, small,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.zoneChanges(who, body)); });
    cloudEndpoint("POST", "/api/cloud/records/lookup", Json, small,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.lookupRecords(who, body)); });
    cloudEndpoint("POST", "/api/cloud/records/modify", Json, large,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.modifyRecords(who, body)); });
    cloudEndpoint("PUT", "/api/cloud/assets", CloudBody::Raw, config_.cloudMaxAssetBytes,
                  [&c, reply](auto& who, auto&, const HttpRequest& req) {
                      return reply(c.uploadAsset(who, req.body));
                  });
    cloudEndpoint("GET", "/api/cloud/assets", Json, 0, [&c](auto& who, auto&, const HttpRequest& req) {
        // downloadAsset gives either a refusal Reply or the asset's bytes.
        auto found = c.downloadAsset(who, req.parameter("checksum"));
        if (auto* refusal = std::get_if<Reply>(&found)) return toHttp(*refusal);
        HttpResponse response;
        response.contentType = "application/octet-stream";
        // Named by its content, so never changed; one user's, so never kept by a shared cache.
        response.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
        response.body = std::move(std::get<std::string>(found));
        return response;
    });
    cloudEndpoint("GET", "/api/cloud/subscriptions", Json, 0,
                  [&c, reply](auto& who, auto&, auto&) { return reply(c.subscriptions(who)); });
    cloudEndpoint("POST", "/api/cloud/subscriptions", Json, small,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.saveSubscription(who, body)); });
    cloudEndpoint(
        "DELETE", "/api/cloud/subscriptions", Json, small,
        [&c, reply](auto& who, auto& body, auto&) { return reply(c.deleteSubscription(who, body)); });
    cloudEndpoint("GET", "/api/cloud/values", Json, 0, [&c, reply](auto& who, auto&, const HttpRequest& req) {
        return reply(c.values(who, req.parameter("changeToken")));
    });
    // Saved values accept bodies up to twice kMaxCloudValuesBytes.
    cloudEndpoint("PUT", "/api/cloud/values", Json, 2 * kMaxCloudValuesBytes,
                  [&c, reply](auto& who, auto& body, auto&) { return reply(c.saveValues(who, body)); });
}

} // namespace velmora::server
