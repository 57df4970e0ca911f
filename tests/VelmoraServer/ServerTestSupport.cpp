/*
 * Provides the fixtures for the server tests. PostgresCluster builds one throwaway PostgreSQL
 * cluster per process and hands it out. TestServer runs an AccountServer in its own temporary
 * folder with a ManualClock, and for "postgresql" it resets the shared cluster's schema before
 * opening. Tests drive TestServer over HTTP on loopback and read its outbox files. EventReader
 * streams /api/events on a background thread, and tests wait for its events through a condition
 * variable.
 */
#include "ServerTestSupport.hpp"

#include "VelmoraServer/Database.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace velmora::server::testing {
namespace {

std::filesystem::path freshFolder(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, which needs the writable buffer that
    // std::string::data() gives. A failure throws instead of returning an empty path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

PostgresCluster* PostgresCluster::shared(std::string& why) {
    static std::string reason;
    // A function-local static runs this lambda once, and every later call returns the same cluster
    // or the same null. reason keeps the first failure, so each caller gets it through why.
    static std::unique_ptr<PostgresCluster> cluster = []() -> std::unique_ptr<PostgresCluster> {
        const std::string bin = velmora::testing::postgresBinFolder().string();
        if (bin.empty()) {
            reason =
                "PostgreSQL is not installed (no initdb in `pg_config --bindir` nor /usr/lib/postgresql)";
            return nullptr;
        }
        auto c = std::make_unique<PostgresCluster>();
        c->folder_ = freshFolder("velmora-pg-").string();
        // initdb refuses to run as root: then the cluster belongs to the postgres account.
        std::string prefix;
        if (geteuid() == 0) {
            if (!getpwnam("postgres")) {
                reason = "running as root and there is no postgres account to own the test cluster";
                return nullptr;
            }
            c->asPostgresUser_ = true;
            // As root, every pg_ctl and initdb command gets this prefix, and the folder is handed
            // to postgres so initdb can write to it.
            prefix = "runuser -u postgres -- ";
            std::system(("chown postgres " + c->folder_).c_str());
        }
        const std::string data = c->folder_ + "/data";
        const std::string init = prefix + bin + "/initdb -D " + data +
                                 " -U velmora -A trust --no-sync -E UTF8 > " + c->folder_ +
                                 "/initdb.log 2>&1";
        if (std::system(init.c_str()) != 0) {
            reason = "initdb failed (see " + c->folder_ + "/initdb.log)";
            return nullptr;
        }
        // listen_addresses='' turns TCP off. -k puts the Unix socket in the cluster folder, which
        // is why url_ names that folder as host.
        const std::string start = prefix + bin + "/pg_ctl -D " + data + " -l " + c->folder_ +
                                  "/server.log -w -o \"-c listen_addresses='' -k " + c->folder_ +
                                  " -c fsync=off -c max_connections=200\" start > /dev/null 2>&1";
        if (std::system(start.c_str()) != 0) {
            reason = "the PostgreSQL test server did not start (see " + c->folder_ + "/server.log)";
            return nullptr;
        }
        c->url_ = "postgresql://velmora@/postgres?host=" + c->folder_;
        return c;
    }();
    why = reason;
    return cluster.get();
}

PostgresCluster::~PostgresCluster() {
    // Uses the same prefix as creation, because the server may belong to the postgres account.
    const std::string prefix = asPostgresUser_ ? "runuser -u postgres -- " : "";
    const std::string bin = velmora::testing::postgresBinFolder().string();
    std::system(
        (prefix + bin + "/pg_ctl -D " + folder_ + "/data -m immediate -w stop > /dev/null 2>&1").c_str());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

bool PostgresCluster::restart() {
    const std::string prefix = asPostgresUser_ ? "runuser -u postgres -- " : "";
    const std::string bin = velmora::testing::postgresBinFolder().string();
    // "fast": every session is told to end, as when an operator restarts the database.
    const std::string command = prefix + bin + "/pg_ctl -D " + folder_ + "/data -m fast -w restart -l " +
                                folder_ + "/server.log -o \"-c listen_addresses='' -k " + folder_ +
                                " -c fsync=off -c max_connections=200\" > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void PostgresCluster::reset() {
    auto database = Database::open(url_);
    if (!database) throw std::runtime_error(database.error().describe());
    // Dropping and recreating public in one transaction gives each test an empty schema. Any
    // failure throws instead of going on with old tables.
    const Status status = (*database)->transaction([](DatabaseSession& s) {
        s.exec("DROP SCHEMA public CASCADE");
        s.exec("CREATE SCHEMA public");
    });
    if (!status) throw std::runtime_error(status.error().describe());
}

TestServer::TestServer(const std::string& engine, const std::function<void(ServerConfig&)>& configure)
    : root_(freshFolder("velmora-server-test-")), folder_(root_),
      clock_(std::make_shared<ManualClock>(Date::fromTimeIntervalSince1970(1714557600.0))) {
    ServerConfig config;
    config.dataFolder = folder_;
    config.clock = clock_;
    config.allowSignup = true;
    config.passwordCost = {1, 8192}; // libsodium's minimum: tests sign up dozens of users
    config.eventKeepAlive = std::chrono::milliseconds(20);
    config.workerThreads = 16;
    if (engine == "postgresql") {
        auto* cluster = PostgresCluster::shared(skipReason_);
        // Without a cluster the server is never opened: server_ stays empty, skipReason_ holds the
        // cause and callers must check skipped().
        if (!cluster) return;
        cluster->reset();
        config.databaseUrl = cluster->url();
    }
    if (configure) configure(config);
    open(std::move(config));
}

TestServer::TestServer(TestServer& first, const std::function<void(ServerConfig&)>& configure)
    : root_(freshFolder("velmora-server-test-")), folder_(root_), clock_(first.clock_) {
    if (first.skipped()) {
        skipReason_ = first.skipReason_;
        return;
    }
    ServerConfig config = first.server().config();
    config.dataFolder = folder_;
    if (configure) configure(config);
    open(std::move(config));
}

void TestServer::open(ServerConfig config) {
    // Takes folder_ from the config, because configure may have changed dataFolder.
    folder_ = config.dataFolder;
    databaseUrl_ = config.databaseUrl;
    auto opened = AccountServer::open(config);
    if (!opened) throw std::runtime_error(opened.error().describe());
    server_ = std::move(opened.value());
    // Binding port 0 lets the kernel choose, and port_ keeps the result for call() and
    // EventReader. start comes after bind.
    port_ = server_->bind("127.0.0.1", 0).value();
    server_->start();
}

TestServer::~TestServer() {
    // The server is destroyed before its folder is removed.
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

HttpReply TestServer::call(const std::string& method, const std::string& path, const nlohmann::json& body,
                           const std::string& token, const httplib::Headers& extraHeaders) {
    httplib::Client client("127.0.0.1", port_);
    httplib::Headers headers{{"Accept", "application/json"}};
    // Headers is a multimap, so extra headers are added alongside Accept rather than replacing it.
    headers.insert(extraHeaders.begin(), extraHeaders.end());
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result result{nullptr, httplib::Error::Unknown};
    // Any other method leaves result as an error, which ends up in ADD_FAILURE below.
    if (method == "GET")
        result = client.Get(path.c_str(), headers);
    else if (method == "POST")
        result = client.Post(path.c_str(), headers, text, "application/json");
    else if (method == "PUT")
        result = client.Put(path.c_str(), headers, text, "application/json");
    else if (method == "DELETE")
        result = client.Delete(path.c_str(), headers, text, "application/json");
    HttpReply reply;
    if (!result) {
        ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.retryAfter = result->get_header_value("Retry-After");
    reply.location = result->get_header_value("Location");
    if (!result->body.empty()) {
        // Parsing without exceptions marks bad JSON as discarded, so the failure shows the raw
        // body instead of throwing.
        reply.body = nlohmann::json::parse(result->body, nullptr, false);
        EXPECT_FALSE(reply.body.is_discarded()) << "reply is not JSON: " << result->body;
    }
    return reply;
}

TestUser TestServer::signUp(const std::string& email, const std::string& name) {
    const auto reply =
        call("POST", "/api/users", {{"email", email}, {"userName", name}, {"password", "correct horse"}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    TestUser user{email, reply.body.value("userId", ""), reply.body.value("token", ""), ""};
    // The friend code is inside a JSON document carried as a string in the "json" field, so it is
    // parsed a second time.
    const auto inner = nlohmann::json::parse(reply.body.value("json", "{}"));
    user.friendCode = inner.value("friendRequestCode", "");
    return user;
}

void TestServer::befriend(const TestUser& a, const TestUser& b) {
    // a sends a request with b's code, then b accepts it by naming a's id. An ASSERT failure
    // returns from befriend early.
    ASSERT_EQ(
        call("POST", "/api/users/friends/requests", {{"friendRequestCode", b.friendCode}}, a.token).status,
        200);
    ASSERT_EQ(call("POST", "/api/users/friends", {{"email", b.email}, {"friendID", a.id}}, b.token).status,
              200);
}

std::vector<std::string> TestServer::outbox() const {
    std::vector<std::pair<int, std::string>> mails;
    const auto folder = folder_ / "outbox";
    if (!std::filesystem::exists(folder)) return {};
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".eml") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // File stems are numbers. Sorting the pairs by the int puts 10.eml after 9.eml, where name
        // order would not. A non-numeric stem makes stoi throw.
        mails.emplace_back(std::stoi(entry.path().stem().string()), text.str());
    }
    std::sort(mails.begin(), mails.end());
    std::vector<std::string> texts;
    for (auto& [n, text] : mails)
        texts.push_back(std::move(text));
    return texts;
}

EventReader::EventReader(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(10, 0);
    thread_ = std::thread([this, token] {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        // The response handler records the status and wakes waiters. Returning false for anything
        // but 200 stops the download.
        auto result = client_.Get(
            "/api/events", headers,
            [this](const httplib::Response& response) {
                std::lock_guard lock(mutex_);
                status_ = response.status;
                connected_ = true;
                arrived_.notify_all();
                return response.status == 200;
            },
            [this](const char* data, std::size_t length) {
                std::lock_guard lock(mutex_);
                opened_ = true;
                buffer_.append(data, length);
                // Events end at a blank line, and only blocks starting with "data: " are parsed. A
                // partial block stays in buffer_ until its end arrives.
                for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
                    const std::string event = buffer_.substr(0, end);
                    buffer_.erase(0, end + 2);
                    if (event.rfind("data: ", 0) == 0)
                        events_.push_back(nlohmann::json::parse(event.substr(6)));
                }
                arrived_.notify_all();
                // stop_ is only seen when a chunk arrives, so letGo and the destructor end the
                // stream at the next chunk or at the 10-second read timeout.
                return !stop_;
            });
        std::lock_guard lock(mutex_);
        connected_ = true;
        ended_ = true;
        // Keeps the status from the response handler if it ran, otherwise takes it from the
        // finished result.
        if (status_ == 0 && result) status_ = result->status;
        arrived_.notify_all();
    });
    // The stream is registered with the hub before its first bytes arrive.
    std::unique_lock lock(mutex_);
    // Waits at most 5 seconds for the first bytes or for a status other than 200.
    arrived_.wait_for(lock, std::chrono::seconds(5),
                      [this] { return opened_ || (connected_ && status_ != 200); });
}

EventReader::~EventReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // join can block until the next chunk or the read timeout, because the thread checks stop_
    // only between chunks.
    thread_.join();
}

nlohmann::json EventReader::waitFor(const std::string& message) {
    std::unique_lock lock(mutex_);
    nlohmann::json found;
    // Rescans every event on each wake and keeps the first match. After 5 seconds with no match it
    // records a failure and returns null JSON.
    const bool arrived = arrived_.wait_for(lock, std::chrono::seconds(5), [&] {
        for (const auto& e : events_)
            if (e.value("message", "") == message) {
                found = e;
                return true;
            }
        return false;
    });
    EXPECT_TRUE(arrived) << "no " << message << " event";
    return found;
}

void EventReader::letGo() {
    std::lock_guard lock(mutex_);
    stop_ = true;
}

bool EventReader::endsWithin(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, wait, [this] { return ended_; });
}

std::vector<nlohmann::json> EventReader::waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Also returns early once the stream has ended, so the result may hold fewer than count
    // events.
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= count || ended_; });
    return events_;
}

std::vector<std::string> EventReader::received() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& e : events_)
        types.push_back(e.value("message", ""));
    return types;
}

} // namespace velmora::server::testing
