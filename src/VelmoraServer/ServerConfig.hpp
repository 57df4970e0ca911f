#pragma once

#include "Platform/Clock.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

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

    int trackLimit = 100;                           // published tracks per user
    double tokenLifetimeSeconds = 30 * 86400.0;     // bearer tokens
    double resetCodeLifetimeSeconds = 3600.0;       // password reset codes
    double verifyCodeLifetimeSeconds = 7 * 86400.0; // verification links
    Secrets::PasswordCost passwordCost;

    // Sign-in and sign-up attempts (and mail-sending requests) per address and per account.
    int attemptsPerAddress = 20;
    int attemptsPerAccount = 10;
    double attemptWindowSeconds = 900.0;

    std::size_t maxBodyBytes = 16u * 1024u * 1024u; // tracks with their points are the largest bodies
    std::size_t maxPositionsPerUpload = 10000;
    std::size_t positionsPageSize = 500;
    std::size_t maxEventStreams = 64;
    std::size_t maxEventStreamsPerUser = 4;
    std::size_t workerThreads = 96;
    std::chrono::milliseconds eventKeepAlive{15000};

    std::shared_ptr<Clock> clock = Clock::shared();
};

} // namespace velmora::server
