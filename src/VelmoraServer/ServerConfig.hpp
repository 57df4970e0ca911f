#pragma once

#include "Platform/Clock.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::server {

struct ServerConfig {
    // Holds the SQLite database (unless databaseUrl names PostgreSQL) and the mail outbox.
    std::filesystem::path dataFolder;
    // Empty: "<dataFolder>/velmora-server.sqlite". Otherwise as Database::open takes it.
    std::string databaseUrl;
    // Empty: mail goes to "<dataFolder>/outbox".
    std::string smtpUrl;
    std::string mailFrom = "velmora-server@localhost";
    // Base of the verification link in mail, as the proxy in front publishes the server.
    std::string publicUrl = "http://127.0.0.1:8080";
    bool allowSignup = false;
    // A reverse proxy on this host forwards the requests: the client's address for the rate
    // limits is the last X-Forwarded-For entry of a request that comes from loopback.
    bool behindProxy = false;
    // With behindProxy, proxies on other hosts (a load balancer in front of several instances),
    // by address as the server sees them: believed and exempt as one on this host is.
    std::vector<std::string> trustedProxies;

    int trackLimit = 100;                           // published tracks per user
    double tokenLifetimeSeconds = 30 * 86400.0;     // bearer tokens
    double resetCodeLifetimeSeconds = 3600.0;       // password reset codes
    double verifyCodeLifetimeSeconds = 7 * 86400.0; // verification links
    Secrets::PasswordCost passwordCost;

    // Sign-in and sign-up attempts (and mail-sending requests) per address and per account.
    int attemptsPerAddress = 20;
    int attemptsPerAccount = 10;
    double attemptWindowSeconds = 900.0;

    // A client address from which an account signed in lately is not held back by the account's
    // limit (failures from elsewhere), only by its own address's.
    double knownAddressSeconds = 30 * 86400.0;

    // Bodies of signed-in requests (tracks with their points are the largest); requests without a
    // token (sign-in, sign-up, mail requests) take far less.
    std::size_t maxBodyBytes = std::size_t{16} * 1024 * 1024;
    std::size_t maxPublicBodyBytes = std::size_t{64} * 1024;
    std::size_t maxPositionsPerUpload = 10000;
    std::size_t positionsPageSize = 500;
    // Streams hold no thread: these bound memory and descriptors.
    std::size_t maxEventStreams = 10000;
    std::size_t maxEventStreamsPerUser = 4;
    // Threads that run requests; connections, idle or streaming, hold none.
    std::size_t workerThreads = 16;
    std::size_t maxConnections = 20000;
    // Per client address (0: none). Not applied to loopback peers when behind a proxy.
    std::size_t maxConnectionsPerAddress = 256;
    std::chrono::milliseconds headTimeout{10000}, bodyTimeout{30000}, idleTimeout{120000};
    std::chrono::milliseconds eventKeepAlive{15000};
    // An event stream checks that its session is still valid this often (server clock), so a
    // stream ends when the session ends by any path, another process's included.
    double sessionCheckSeconds = 3.0;

    // The cloud record store of each user. Bytes count the records' fields and the assets.
    std::size_t cloudQuotaBytes = 1024u * 1024u * 1024u;
    std::size_t cloudMaxAssetBytes = 16u * 1024u * 1024u;
    // Bodies of record requests (a batch of 100 records with their fields).
    std::size_t cloudMaxBodyBytes = 16u * 1024u * 1024u;
    // An uploaded asset that no record refers to is kept this long, for the save that follows it.
    double cloudAssetGraceSeconds = 86400.0;
    // A deleted record is told to devices that pull within this time; one that pulls later has
    // a token that expired, and fetches its zone anew.
    double cloudTombstoneSeconds = 90 * 86400.0;
    // Requests of one user to the cloud store per window; beyond: 429 with the wait.
    int cloudRequestsPerUser = 1200;
    double cloudRequestWindowSeconds = 60.0;
    // What a client is told to wait when the storage fails (503).
    int cloudRetryAfterSeconds = 10;

    std::shared_ptr<Clock> clock = Clock::shared();
};

} // namespace velmora::server
