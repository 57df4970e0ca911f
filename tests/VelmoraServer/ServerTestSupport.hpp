#pragma once

#include "support/TestSupport.hpp"

#include "VelmoraServer/AccountServer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::server::testing {

// A PostgreSQL server of the tests' own: initdb and pg_ctl into a temporary folder, reached
// through a Unix socket in that folder (no port, nothing outside). Started once per test program.
class PostgresCluster {
  public:
    // The cluster, or null with `why` when PostgreSQL cannot run here.
    static PostgresCluster* shared(std::string& why);
    ~PostgresCluster();
    const std::string& url() const { return url_; }
    // Drops every table, so each test starts from an empty database.
    void reset();
    // Stops the server and starts it again (every connection to it breaks); false if it did not.
    bool restart();

  private:
    std::string folder_, url_;
    bool asPostgresUser_ = false;
};

struct HttpReply {
    int status = 0;
    nlohmann::json body;
    std::string retryAfter, location;
};

struct TestUser {
    std::string email, id, token, friendCode;
};

// An account server on 127.0.0.1 (a free port), on a manual clock, over the engine named by the
// test parameter ("sqlite" or "postgresql"), with cheap password hashes.
class TestServer {
  public:
    TestServer(const std::string& engine, const std::function<void(ServerConfig&)>& configure = {});
    // Another instance of `first`'s server on its database and its clock, with a data folder of
    // its own, as a second machine behind the same proxy would run it.
    TestServer(TestServer& first, const std::function<void(ServerConfig&)>& configure);
    // The data folder the server was given.
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& databaseUrl() const { return databaseUrl_; }
    ~TestServer();

    HttpReply call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                   const std::string& token = {}, const httplib::Headers& extraHeaders = {});
    // Signs up and returns the user with token, id and friend code.
    TestUser signUp(const std::string& email, const std::string& name = "User");
    // Makes two users friends (request by code, then acceptance).
    void befriend(const TestUser& a, const TestUser& b);
    // The mail files of the outbox, oldest first.
    std::vector<std::string> outbox() const;

    ManualClock& clock() { return *clock_; }
    AccountServer& server() { return *server_; }
    int port() const { return port_; }
    bool skipped() const { return !server_; }
    const std::string& skipReason() const { return skipReason_; }

  private:
    void open(ServerConfig config);

    std::filesystem::path root_, folder_;
    std::string databaseUrl_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<AccountServer> server_;
    int port_ = 0;
    std::string skipReason_;
};

// Reads one user's event stream on a thread of its own.
class EventReader {
  public:
    EventReader(int port, const std::string& token);
    ~EventReader();
    // Waits until an event of this type has arrived (at most a few seconds, then fails);
    // returns its PushMessage JSON.
    nlohmann::json waitFor(const std::string& message);
    // Event types received so far, in order.
    std::vector<std::string> received();
    // The events (PushMessage JSON) once `count` have arrived, or after a few seconds those that did.
    std::vector<nlohmann::json> waitForCount(std::size_t count);
    int status() const { return status_; }
    // Lets go of the stream at its next bytes, without waiting for them (the destructor waits).
    void letGo();
    // Whether the server ended the stream within `wait`.
    bool endsWithin(std::chrono::milliseconds wait);

  private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string buffer_;
    std::vector<nlohmann::json> events_;
    bool stop_ = false, connected_ = false, opened_ = false, ended_ = false;
    int status_ = 0;
};

// The engines every server test runs on.
class EngineTest : public ::testing::TestWithParam<std::string> {};

// A server test without its PostgreSQL is skipped, and fails under CI=true.
#define VELMORA_SERVER_OR_SKIP(server) VELMORA_REQUIRE_TOOL(!(server).skipped(), (server).skipReason())

} // namespace velmora::server::testing
