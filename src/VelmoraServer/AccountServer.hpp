#pragma once

#include "VelmoraServer/AccountService.hpp"
#include "VelmoraServer/Database.hpp"
#include "VelmoraServer/EventHub.hpp"
#include "VelmoraServer/Mailer.hpp"
#include "VelmoraServer/RateLimiter.hpp"
#include "VelmoraServer/ServerConfig.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace velmora::server {

// The account server: the HTTP/JSON endpoints over AccountService, with the token check, the
// rate limits, the body limit and the event streams. Bind it, then run it on its own thread.
class AccountServer {
  public:
    // Opens (and migrates) the database the configuration names.
    static Result<std::unique_ptr<AccountServer>> open(ServerConfig config);
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    // Binds the address; port 0 picks a free port. Returns the port bound.
    Result<int> bind(const std::string& host, int port);
    // Serves until stop(), on the calling thread.
    void run();
    // Serves on a thread of its own until stop() or destruction.
    void start();
    void stop();

    AccountService& service() { return *service_; }
    Database& database() { return *database_; }
    const ServerConfig& config() const { return config_; }

  private:
    explicit AccountServer(ServerConfig config);
    void installRoutes();

    ServerConfig config_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<Mailer> mailer_;
    EventHub events_;
    std::unique_ptr<AccountService> service_;
    std::unique_ptr<RateLimiter> perAddress_, perAccount_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    std::atomic<std::size_t> openStreams_{0};
};

} // namespace velmora::server
