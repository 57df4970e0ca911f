/*
 * Serves the viewer's built pages and its JSON API over cpp-httplib, with ViewerGuard checking
 * every request in a pre-routing hook before any route runs. Requests arrive on the server's
 * thread pool. Handlers that touch the store hand their work to the main run loop through onMain
 * and block on a future, while grid answers, and tiles once their map exists, are computed on the
 * server thread itself. bind must come first: it picks the port, builds the guard and registers
 * the routes, and only then does run start listening and drive the loop until stop ends the
 * server. Every reply goes out through send, which adds a no-store cache policy unless the reply
 * names its own.
 */
#include "Velmora/viewer/ViewerServer.hpp"

#include "Platform/Log.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/viewer/ViewerApi.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace velmora {

namespace {

// Every answer: nothing of it may be framed, sniffed into another type, or load from elsewhere.
const httplib::Headers kSecurityHeaders = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
     "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
};

// The extension is matched case-sensitively, so "app.JS" or a name without an extension is sent as
// application/octet-stream.
std::string contentTypeFor(const std::filesystem::path& file) {
    const auto ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".json") return "application/json";
    if (ext == ".ico") return "image/x-icon";
    return "application/octet-stream";
}

// Binary mode passes the bytes on unchanged; the result is absent only when the file cannot be
// opened, so an empty file yields an empty string.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The reply's own headers are copied before the default Cache-Control, so a reply that names its
// own policy (the assets' immutable one) keeps it.
void send(httplib::Response& res, const ViewerReply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name, value);
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
    // A 204 keeps its headers but gets no content or type at all.
    if (reply.status == 204) return;
    // The provider lambda holds its own shared_ptr to the body, so the string stays alive while
    // httplib streams it after this function returns. Each call writes from offset, clamped to
    // what remains: for a 10-byte body asked at offset 8 for 4 bytes, min(4, 2) writes 2.
    if (reply.sharedBody) {
        auto body = reply.sharedBody;
        res.set_content_provider(body->size(), reply.contentType,
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body->data() + offset,
                                                       std::min(length, body->size() - offset));
                                 });
        return;
    }
    res.set_content(reply.body, reply.contentType);
}

// A file name the page sent: its last path component, printable, not hidden, and short.
std::optional<std::string> uploadName(const std::string& given) {
    std::string name = given;
    // Keeps what follows the last slash or backslash: "C:\trips\ride.gpx" and "trips/ride.gpx"
    // both become "ride.gpx", while "trips/" becomes empty and is refused below.
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    // The leading-dot test also refuses "." and ".."; the 200 limit counts bytes, not characters.
    if (name.empty() || name.size() > 200 || name.front() == '.') return std::nullopt;
    // Refuses control bytes below 0x20 and DEL; bytes of 0x80 and above pass, so non-ASCII names
    // are kept.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return name;
}

// Absent when the parameter is missing, so callers either refuse (from and to, lat and lon) or
// fall back with value_or (offset 0, limit 1000).
std::optional<double> numberParameter(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string text = req.get_param_value(name);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must parse: "12" gives 12, while "12km" fails the end-pointer test, "" is
    // refused outright, and "nan" or "inf" fail isfinite.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

// The state of one server, which lives from construction to destruction; its guard and routes are
// set up only by bind.
struct ViewerServer::Impl {
    // options is declared before api, so it is already filled when api's initializer reads
    // options.offline; declaring api first would have it read an uninitialized member. The secret
    // is made once per server.
    Impl(std::shared_ptr<CoreDataManager> store, Home home, Options options_)
        : options(std::move(options_)), api(std::move(store), std::move(home), options.offline),
          secret(ViewerGuard::makeSecret()) {}

    Options options;
    ViewerApi api;
    std::string secret;
    // Null until bind; the pre-routing hook dereferences it, which is why bind creates it before
    // calling routes.
    std::unique_ptr<ViewerGuard> guard;
    httplib::Server server;
    // The port actually bound, which differs from options.port when that is 0.
    int port = 0;
    // serving is true only while run is inside its loop; stopping, once set by stop, makes onMain
    // refuse at once with 503.
    std::atomic<bool> serving{false};
    std::atomic<bool> stopping{false};

    // Runs `work` on the main run loop and waits for its answer.
    ViewerReply onMain(std::function<ViewerReply()> work) {
        // Checked before posting, so a request that arrives after stop is answered at once instead
        // of being queued on a loop that is ending.
        if (stopping) return ViewerReply::error(503, "the viewer is stopping");
        // The promise is shared with the posted task, so the task can fill it after this frame is
        // waiting; a std::exception thrown by work is logged and turned into a 500, so the waiting
        // request still gets an answer.
        auto promise = std::make_shared<std::promise<ViewerReply>>();
        auto future = promise->get_future();
        RunLoop::main()->post([promise, work = std::move(work)] {
            try {
                promise->set_value(work());
            } catch (const std::exception& e) {
                Log::error("viewer: {}", e.what());
                promise->set_value(ViewerReply::error(500, "the request failed"));
            }
        });
        // Blocks this server thread until the main loop has run the task, so store work runs on
        // the loop's thread and never on a server thread.
        return future.get();
    }

    ViewerReply indexPage(const httplib::Request& req, httplib::Response& res) {
        // The page is read from disk on every request, so a rebuilt web/ is served without a
        // restart.
        auto page = readWhole(options.webRoot / "index.html");
        if (!page)
            return ViewerReply{500,
                               "text/plain; charset=utf-8",
                               "The viewer's pages are not built (web/ is built by ./run and ./test).",
                               {}};
        // Only the first occurrence of the placeholder is replaced with the per-start secret,
        // which the page sends back in the secret header on changing requests.
        constexpr std::string_view placeholder = "__VELMORA_SECRET__";
        if (auto at = page->find(placeholder); at != std::string::npos)
            page->replace(at, placeholder.size(), secret);
        // The token of the address the user opened becomes a cookie, so that the page's own
        // requests (tiles, pictures) carry it without putting it in every address.
        if (!options.token.empty() && req.has_param("token"))
            res.set_header("Set-Cookie",
                           fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", ViewerGuard::kTokenCookie,
                                       req.get_param_value("token")));
        // The token cookie above is set only when a token is configured and the address carried
        // one, which the pre-routing guard has already accepted; HttpOnly keeps it from scripts
        // and SameSite=Strict keeps it off other sites' requests.
        return ViewerReply{200, "text/html; charset=utf-8", std::move(*page), {}};
    }

    // The route's pattern already excludes "/", but a backslash or a leading dot could still
    // arrive here, so both are refused to keep the name a single component inside assets/.
    ViewerReply asset(const std::string& name) {
        // Only plain names of the build's assets folder: nothing of the request becomes a path
        // beyond one checked component.
        if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos)
            return ViewerReply::error(404, "not found");
        auto body = readWhole(options.webRoot / "assets" / name);
        if (!body) return ViewerReply::error(404, "not found");
        // The type follows the requested name, so a name ending in ".js" is served as
        // text/javascript.
        ViewerReply reply{200, contentTypeFor(name), std::move(*body), {}};
        // The build names each asset after its content.
        reply.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
        return reply;
    }

    // Stores the body in a fresh private folder, has the main loop start the import, and waits for
    // the import's own completion callback rather than for onMain's immediate empty answer.
    ViewerReply importUpload(const httplib::Request& req) {
        const auto name = uploadName(req.get_param_value("name"));
        if (!name) return ViewerReply::error(400, "a file name is needed (name=...)");
        // A folder of its own, private to the user, named as the user's file so that the
        // import files its tracks under that name; removed once the import has ended.
        auto base = api.home().caches() / "viewer-import";
        std::error_code ec;
        // The error is ignored here: if the folder could not be made, mkdtemp fails next and the
        // request gets a 500.
        std::filesystem::create_directories(base, ec);
        std::string pattern = (base / "upload.XXXXXX").string();
        // mkdtemp replaces the six X's in place in pattern's buffer and creates the folder with
        // owner-only permissions, so pattern then names the new folder.
        if (!mkdtemp(pattern.data())) return ViewerReply::error(500, "no room for the upload");
        const std::filesystem::path folder = pattern;
        const auto file = folder / *name;
        {
            // The umask is narrowed only around the file's creation and restored right away, so
            // the stored upload is readable by its owner alone.
            const auto previous = umask(077);
            std::ofstream out(file, std::ios::binary);
            umask(previous);
            out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
            // Checked after the write, so a failure either to open or to write removes the folder
            // and answers 500.
            if (!out) {
                std::filesystem::remove_all(folder, ec);
                return ViewerReply::error(500, "the upload could not be stored");
            }
        }
        auto promise = std::make_shared<std::promise<ViewerReply>>();
        auto future = promise->get_future();
        // onMain returns as soon as importFile has been started; the import's result arrives later
        // through this promise, whenever its callback runs.
        onMain([this, file, promise] {
            api.importFile(file, [promise](ViewerReply reply) { promise->set_value(std::move(reply)); });
            return ViewerReply{};
        });
        // A reader that never ends must not hold the request forever; the upload folder then
        // stays in the caches folder, which the system may empty.
        if (future.wait_for(std::chrono::minutes(30)) != std::future_status::ready)
            return ViewerReply::error(504, "the import did not end");
        // Reached only when the import called back within the wait; the folder is removed only
        // after that, since the import was handed the file's path.
        ViewerReply reply = future.get();
        std::filesystem::remove_all(folder, ec);
        return reply;
    }

    // Called once, by bind, after the guard exists; every route registered here runs only after
    // the pre-routing hook has accepted the request.
    void routes() {
        auto& s = server;
        s.set_default_headers(kSecurityHeaders);
        // httplib refuses bodies larger than maxImportBytes before any handler runs, which bounds
        // what importUpload holds in memory.
        s.set_payload_max_length(options.maxImportBytes);
        s.set_read_timeout(std::chrono::seconds(30));
        s.set_write_timeout(std::chrono::seconds(60));
        s.set_keep_alive_timeout(30);
        const std::size_t threads = options.threads;
        // httplib builds its worker pool from this factory, so up to options.threads requests are
        // handled at once, and each of them may block in onMain.
        s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // Runs before route matching for every request, the page and unknown paths included;
        // Handled sends the refusal and skips routing, Unhandled lets routing go on.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            ViewerGuard::Request view{req.method,
                                      req.path,
                                      req.get_header_value("Host"),
                                      req.get_header_value("Origin"),
                                      req.get_header_value(ViewerGuard::kSecretHeader),
                                      req.get_header_value("Authorization"),
                                      req.get_header_value("Cookie"),
                                      req.get_param_value("token"),
                                      req.get_header_value("Sec-Fetch-Site")};
            if (auto refusal = guard->check(view)) {
                send(res, ViewerReply::error(refusal->status, refusal->message));
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // An exception thrown by a handler becomes a generic 500 whose body does not carry the
        // exception's text.
        s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            send(res, ViewerReply::error(500, "the request failed"));
        });

        auto page = [this](const httplib::Request& req, httplib::Response& res) {
            send(res, indexPage(req, res));
        };
        s.Get("/", page);
        s.Get("/index.html", page);
        // [^/]+ keeps the capture to one path segment; asset still refuses backslashes and leading
        // dots.
        s.Get(R"(/assets/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            send(res, asset(req.matches[1]));
        });
        s.Get("/favicon.svg", [this](const httplib::Request&, httplib::Response& res) {
            auto body = readWhole(options.webRoot / "favicon.svg");
            send(res,
                 body ? ViewerReply{200, "image/svg+xml", *body, {}} : ViewerReply::error(404, "not found"));
        });

        s.Get("/api/settings", [this](const httplib::Request&, httplib::Response& res) {
            send(res, onMain([this] { return api.settings(); }));
        });
        s.Get("/api/tracks", [this](const httplib::Request&, httplib::Response& res) {
            send(res, onMain([this] { return api.tracks(); }));
        });
        // Track ids are limited to 1 to 64 hex digits and dashes, so no other characters of the
        // path reach the store.
        s.Get(R"(/api/tracks/([0-9A-Fa-f-]{1,64}))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  send(res, onMain([this, id] { return api.track(id); }));
              });
        s.Get(R"(/api/tracks/([0-9A-Fa-f-]{1,64})/series)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  send(res, onMain([this, id] { return api.series(id); }));
              });
        // At most 12 digits keeps std::stoll far from overflow: 999999999999 fits easily in a
        // 64-bit value.
        s.Get(R"(/api/tracks/([0-9A-Fa-f-]{1,64})/sample/(\d{1,12}))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  const auto index = std::stoll(req.matches[2]);
                  send(res, onMain([this, id, index] { return api.sample(id, index); }));
              });
        s.Get(R"(/api/tracks/([0-9A-Fa-f-]{1,64})/xlabels)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  const auto from = numberParameter(req, "from"), to = numberParameter(req, "to");
                  if (!from || !to) return send(res, ViewerReply::error(400, "from and to"));
                  send(res, onMain([this, id, from, to] { return api.xLabels(id, *from, *to); }));
              });
        s.Get(R"(/api/tracks/([0-9A-Fa-f-]{1,64})/points)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  // A missing or malformed offset or limit falls back to 0 or 1000; the casts
                  // below truncate toward zero, so "2.9" becomes 2.
                  const auto offset = numberParameter(req, "offset").value_or(0);
                  const auto limit = numberParameter(req, "limit").value_or(1000);
                  send(res, onMain([this, id, offset, limit] {
                           return api.points(id, static_cast<std::int64_t>(offset),
                                             static_cast<std::int64_t>(limit));
                       }));
              });
        s.Get(R"(/api/tracks/([0-9A-Fa-f-]{1,64})/export)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  const std::string format = req.get_param_value("format");
                  send(res, onMain([this, id, format] { return api.exportTrack(id, format); }));
              });
        s.Get("/api/waypoints", [this](const httplib::Request&, httplib::Response& res) {
            send(res, onMain([this] { return api.waypoints(); }));
        });
        s.Get(R"(/api/overlays/([0-9A-Fa-f-]{1,64})/image)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string id = req.matches[1];
                  send(res, onMain([this, id] { return api.overlayImage(id); }));
              });
        s.Get("/api/overlays", [this](const httplib::Request&, httplib::Response& res) {
            send(res, onMain([this] { return api.overlays(); }));
        });
        s.Get("/api/areas", [this](const httplib::Request&, httplib::Response& res) {
            send(res, onMain([this] { return api.areas(); }));
        });
        s.Get("/api/coordinates", [this](const httplib::Request& req, httplib::Response& res) {
            const auto lat = numberParameter(req, "lat"), lon = numberParameter(req, "lon");
            if (!lat || !lon) return send(res, ViewerReply::error(400, "lat and lon in degrees"));
            send(res, onMain([this, lat, lon] { return api.coordinates(*lat, *lon); }));
        });
        s.Get("/api/grid", [this](const httplib::Request& req, httplib::Response& res) {
            const auto south = numberParameter(req, "south"), west = numberParameter(req, "west"),
                       north = numberParameter(req, "north"), east = numberParameter(req, "east"),
                       span = numberParameter(req, "span");
            if (!south || !west || !north || !east || !span)
                return send(res, ViewerReply::error(400, "south, west, north, east and span"));
            // Answered on this server thread without onMain.
            send(res, api.grid(*south, *west, *north, *east, *span));
        });
        // Zoom takes at most 2 digits and x and y at most 9, so the three stoll calls below cannot
        // overflow.
        s.Get(R"(/api/tiles/(\d{1,2})/(\d{1,9})/(\d{1,9})\.png)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string map = req.get_param_value("map");
                  if (map.empty() || map.size() > 200) return send(res, ViewerReply::error(400, "map=TITLE"));
                  // hasTileMap is tried first on this thread; only when it is false does
                  // prepareTileMap run on the main loop, where the default ViewerReply's status of
                  // 200 stands for success and 404 for no such map.
                  const bool prepared =
                      api.hasTileMap(map) ||
                      onMain([this, map] {
                          return api.prepareTileMap(map) ? ViewerReply{} : ViewerReply::error(404, "no map");
                      }).status == 200;
                  if (!prepared)
                      return send(res, ViewerReply::error(404, "no map type named \"" + map + "\""));
                  // The tile is read on this server thread, so tile traffic does not wait behind
                  // store work on the main loop.
                  send(res, api.tile(map, std::stoll(req.matches[1]), std::stoll(req.matches[2]),
                                     std::stoll(req.matches[3])));
              });
        s.Post("/api/import",
               [this](const httplib::Request& req, httplib::Response& res) { send(res, importUpload(req)); });
    }
};

// Only builds Impl and its secret; nothing listens until bind.
ViewerServer::ViewerServer(std::shared_ptr<CoreDataManager> store, Home home, Options options)
    : impl_(std::make_unique<Impl>(std::move(store), std::move(home), std::move(options))) {}

// Calls stop so that a server still listening is told to end before Impl is destroyed.
ViewerServer::~ViewerServer() { stop(); }

Result<int> ViewerServer::bind() {
    auto& o = impl_->options;
    // Refused before anything is bound, so a non-loopback host without a token never opens a
    // socket.
    if (!ViewerGuard::isLoopback(o.host) && o.token.empty())
        return Error("listening on " + o.host + " needs --token: every request must then carry it");
    const std::string bindHost = o.host == "localhost" ? "127.0.0.1" : o.host;
    int port = o.port;
    if (port == 0) {
        // Port 0 lets the system choose; bind_to_any_port answers the chosen port, and a value of
        // 0 or below means failure.
        port = impl_->server.bind_to_any_port(bindHost);
        if (port <= 0) return Error("cannot listen on " + o.host);
    } else if (!impl_->server.bind_to_port(bindHost, port)) {
        return Error(fmt::format("cannot listen on {}:{}", o.host, port));
    }
    impl_->port = port;
    // The guard gets the port actually bound rather than options.port, which is 0 when the system
    // chose it.
    impl_->guard = std::make_unique<ViewerGuard>(ViewerGuard::Config{o.host, port, o.token, impl_->secret});
    // Routes come after the guard because the pre-routing hook uses it.
    impl_->routes();
    return port;
}

// Blocks the caller: the http thread accepts requests while this thread runs the main loop for
// their store work, until stop ends listening.
void ViewerServer::run() {
    auto loop = RunLoop::main();
    std::atomic<bool> done{false};
    impl_->serving = true;
    // done lives on this frame and the thread is joined before run returns, so the captured
    // reference never outlives it.
    std::thread http([this, &done, loop] {
        impl_->server.listen_after_bind();
        done = true;
        // Wakes the loop so that it sees the server has ended.
        loop->post([] {});
    });
    // The loop keeps running until the server has ended, so that requests still in flight get
    // their answers from the store.
    loop->runUntil([&done] { return done.load(); });
    // Joined only after the loop has ended, which happens once listen_after_bind has returned and
    // set done.
    http.join();
    impl_->serving = false;
}

void ViewerServer::stop() {
    if (!impl_) return;
    // stopping is set before the server stops, so handlers still running refuse new store work
    // with 503 instead of waiting on a loop that is about to end.
    impl_->stopping = true;
    // Makes listen_after_bind return in run's thread, which then lets run's loop finish.
    impl_->server.stop();
}

std::string ViewerServer::address() const {
    const auto& o = impl_->options;
    const bool ipv6 = o.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + o.host + "]" : o.host;
    if (ViewerGuard::isWildcard(o.host)) host = "127.0.0.1";
    std::string out = fmt::format("http://{}:{}/", host, impl_->port);
    // Opening this address makes the first page load set the token cookie.
    if (!o.token.empty()) out += "?token=" + o.token;
    return out;
}

const std::string& ViewerServer::secret() const { return impl_->secret; }

} // namespace velmora
