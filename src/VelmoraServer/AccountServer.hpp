#pragma once

#include "VelmoraServer/AccountService.hpp"
#include "VelmoraServer/CloudStore.hpp"
#include "VelmoraServer/Database.hpp"
#include "VelmoraServer/EventHub.hpp"
#include "VelmoraServer/HttpServer.hpp"
#include "VelmoraServer/Mailer.hpp"
#include "VelmoraServer/PostgresEventRelay.hpp"
#include "VelmoraServer/RateLimiter.hpp"
#include "VelmoraServer/ServerConfig.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmora::server {

// The account server: the HTTP/JSON endpoints over AccountService, with the token check, the
// rate limits, the body limits and the event streams. Bind it, then run it on its own thread.
class AccountServer {
  public:
    // Opens (and migrates) the database the configuration names. A data folder it creates is
    // private to the server's user.
    static Result<std::unique_ptr<AccountServer>> open(ServerConfig config);
    // Refuses a data folder other users can write (they could replace the database); `warning`
    // tells when they can read it.
    static Status checkDataFolder(const std::filesystem::path& folder, std::string& warning);
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    // Binds the address; port 0 picks a free port. Returns the port bound. On PostgreSQL it
    // first listens for the events the other instances publish, so none is missed once it serves.
    Result<int> bind(const std::string& host, int port);
    // Serves until stop(), on the calling thread; `stopOnSignals`: also until SIGINT or SIGTERM.
    void run(bool stopOnSignals = false);
    // Serves on a thread of its own until stop() or destruction.
    void start();
    void stop();

    AccountService& service() { return *service_; }
    CloudStore& cloud() { return *cloud_; }
    Database& database() { return *database_; }
    const ServerConfig& config() const { return config_; }
    std::size_t openConnections() const;
    std::size_t openEventStreams() const { return events_.size(); }
    // On PostgreSQL, the relay of events between instances (null on SQLite).
    const PostgresEventRelay* relay() const { return relay_.get(); }
    // Ends the event streams whose session ended since their last check (sign-out, new password,
    // a disabled or deleted account, from this process or another); runs every second or so.
    void checkSessions();

  private:
    enum class Access { Public, Token, OptionalToken };
    enum class Limit { None, Attempts, SignIn };
    using Handler = std::function<Reply(const Caller*, const data::RequestParameters&, const HttpRequest&)>;
    // The cloud store's requests: a JSON object (empty without a body) or the raw bytes of an asset.
    enum class CloudBody { Json, Raw };
    using CloudHandler =
        std::function<HttpResponse(const Caller&, const nlohmann::json&, const HttpRequest&)>;

    explicit AccountServer(ServerConfig config);
    void installRoutes();
    void installCloudRoutes();
    void cloudEndpoint(const std::string& method, const std::string& path, CloudBody kind,
                       std::size_t maxBodyBytes, CloudHandler handler);
    void endpoint(const std::string& method, const std::string& path, Access access, Limit limit,
                  Handler handler);
    std::optional<Reply> admit(Access access, Limit limit, HttpRequest& request);
    Reply handle(Access access, Limit limit, const Handler& handler, HttpRequest& request);
    std::string clientAddress(const HttpRequest& request) const;

    ServerConfig config_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<Mailer> mailer_;
    EventHub events_;
    // PostgreSQL: events go through the database to every instance sharing it.
    std::unique_ptr<PostgresEventRelay> relay_;
    std::unique_ptr<AccountService> service_;
    std::unique_ptr<AttemptLimiter> perAddress_, perAccount_;
    std::unique_ptr<KnownKeys> knownAddresses_;
    std::unique_ptr<CloudStore> cloud_;
    std::unique_ptr<AttemptLimiter> perCloudUser_;
    // Last: its workers stop before what they use goes.
    std::unique_ptr<HttpServer> http_;
    std::thread thread_;
};

} // namespace velmora::server
