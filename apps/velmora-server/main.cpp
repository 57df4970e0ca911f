// velmora-server: the self-hosted account server (accounts, friends, live positions, shared
// tracks). This file only reads the command line; the server lives in src/VelmoraServer.
#include "Platform/Log.hpp"
#include "VelmoraServer/AccountServer.hpp"
#include "VelmoraServer/Schema.hpp"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// "ADDR:PORT" or "[v6addr]:PORT".
bool splitListen(const std::string& text, std::string& host, int& port) {
    // Splits at the last colon, so colons inside an IPv6 address stay in the host: "[::1]:8080"
    // gives colon 5 and host "[::1]", which becomes "::1", with port 8080.
    const auto colon = text.rfind(':');
    // Text with no colon, or with nothing before it such as ":8080", is refused.
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    // Brackets are stripped only when both are present around at least one character. A bare
    // "::1:80" still splits at its last colon, into "::1" and 80.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    try {
        std::size_t used = 0;
        // `used` counts the characters stoi consumed, so requiring it to reach the end rejects
        // trailing text such as "80x". The range check rejects negative ports and ports above
        // 65535, while port 0 passes.
        port = std::stoi(text.substr(colon + 1), &used);
        return used == text.size() - colon - 1 && port >= 0 && port <= 65535;
    } catch (const std::exception&) {
        // stoi throws on an empty or non-numeric port, such as "host:" or "host:http", and that
        // becomes a plain refusal.
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    CLI::App app{"Velmora account server: accounts, friends, live positions and shared tracks"};
    // Exactly one of serve, users and migrate must be given.
    app.require_subcommand(1);
    server::ServerConfig config;
    std::string dataFolder;
    // This option is required at the top level, so every subcommand needs --data, users and
    // migrate included.
    app.add_option("--data", dataFolder, "Data folder (SQLite database, mail outbox)")->required();
    app.add_option("--database", config.databaseUrl, "postgresql://... to use PostgreSQL instead of SQLite");

    auto* serve = app.add_subcommand("serve", "Answer requests until interrupted");
    std::string listen = "127.0.0.1:8080";
    serve->add_option("--listen", listen, "ADDR:PORT to listen on (loopback unless told otherwise)");
    serve->add_option("--smtp", config.smtpUrl, "smtp://host:port relay for mail (default: DATA/outbox)");
    serve->add_option("--public-url", config.publicUrl,
                      "Address the proxy in front publishes, for mail links");
    serve->add_option("--mail-from", config.mailFrom, "Sender address of the server's mail");
    serve->add_option("--track-limit", config.trackLimit, "Published tracks per user");
    serve->add_flag("--allow-signup", config.allowSignup, "Let anyone create an account");
    serve->add_flag("--behind-proxy", config.behindProxy,
                    "Rate-limit by X-Forwarded-For of requests from a proxy on this host");
    serve
        ->add_option("--trusted-proxy", config.trustedProxies,
                     "With --behind-proxy: IP address of a proxy on another host (repeatable)")
        ->transform(CLI::Validator(
            [](std::string& address) -> std::string {
                // As the server writes its peers' addresses: the shortest form.
                unsigned char binary[sizeof(in6_addr)];
                char text[INET6_ADDRSTRLEN];
                const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
                if (inet_pton(family, address.c_str(), binary) != 1 ||
                    !inet_ntop(family, binary, text, sizeof text))
                    return "not an IP address: " + address;
                // Parsing and then printing rewrites the option in place to its canonical text,
                // e.g. "::0001" becomes "::1". Returning an empty string tells CLI11 the value is
                // accepted; any other text is the error it shows.
                address = text;
                return {};
            },
            "IP", "IP address"));
    bool init = false;
    serve->add_flag("--init", init, "Create the database when the data folder holds none");
    bool verbose = false;
    serve->add_flag("--verbose", verbose, "Log every request (method, path, status)");

    auto* users = app.add_subcommand("users", "Administer accounts");
    users->require_subcommand(1);
    auto* list = users->add_subcommand("list", "List accounts (e-mail, state)");
    auto* disable = users->add_subcommand("disable", "Disable an account and end its sessions");
    std::string email;
    disable->add_option("EMAIL", email)->required();
    auto* enable = users->add_subcommand("enable", "Let a disabled account sign in again");
    enable->add_option("EMAIL", email)->required();
    auto* migrate = app.add_subcommand("migrate", "Bring the database schema up to date");

    CLI11_PARSE(app, argc, argv);
    config.dataFolder = dataFolder;
    if (verbose) Log::setThreshold(LogLevel::Debug);
    // Whatever the server writes (database, journals, mail) is for its own user only.
    umask(077);
    std::string host;
    int port = 0;
    // Only serve reads --listen. For the other subcommands host stays empty and port stays 0, and
    // they return before bind is reached.
    if (*serve && !splitListen(listen, host, port)) {
        std::cerr << "velmora-server: --listen takes ADDR:PORT, not " << listen << "\n";
        return 2;
    }
    if (*serve) {
        std::string warning;
        // A failed check stops the server with exit 1. A warning alone is printed and serving goes
        // on.
        const Status checked = server::AccountServer::checkDataFolder(config.dataFolder, warning);
        if (!checked) {
            std::cerr << "velmora-server: " << checked.error().describe() << "\n";
            return 1;
        }
        if (!warning.empty()) std::cerr << "velmora-server: warning: " << warning << "\n";
        // A mistyped --data must not start an empty server beside the real one.
        if (config.databaseUrl.empty() && !init &&
            !std::filesystem::exists(config.dataFolder / "velmora-server.sqlite")) {
            std::cerr << "velmora-server: " << config.dataFolder.string()
                      << " holds no database: give --init (or run migrate) to create one\n";
            return 1;
        }
    }

    // Every subcommand opens the server. After a successful open, migrate only reports the latest
    // schema version.
    auto opened = server::AccountServer::open(config);
    if (!opened) {
        std::cerr << "velmora-server: " << opened.error().describe() << "\n";
        return 1;
    }
    auto& accountServer = *opened.value();

    if (*migrate) {
        std::cout << "schema version " << server::Schema::latestVersion() << "\n";
        return 0;
    }
    if (*list) {
        const auto all = accountServer.service().listUsers();
        if (!all) {
            std::cerr << "velmora-server: " << all.error().describe() << "\n";
            return 1;
        }
        for (const auto& [address, disabled] : *all)
            std::cout << address << (disabled ? " disabled" : "") << "\n";
        return 0;
    }
    if (*enable || *disable) {
        bool found = false;
        auto& service = accountServer.service();
        // `found` separates an unknown address, which exits 1 with its own message, from a storage
        // error, which arrives as a failed Status.
        const Status status = *enable ? service.enableUser(email, found) : service.disableUser(email, found);
        if (!status) {
            std::cerr << "velmora-server: " << status.error().describe() << "\n";
            return 1;
        }
        if (!found) {
            std::cerr << "velmora-server: no account with e-mail " << email << "\n";
            return 1;
        }
        std::cout << (*enable ? "enabled " : "disabled ") << email << "\n";
        return 0;
    }
    // Only serve gets here, because each other subcommand has returned above. The port printed is
    // the one bind returns, not the one requested.
    const auto bound = accountServer.bind(host, port);
    if (!bound) {
        std::cerr << "velmora-server: " << bound.error().describe() << "\n";
        return 1;
    }
    std::cerr << "velmora-server: listening on " << host << ":" << *bound << "\n";
    if (host != "127.0.0.1" && host != "::1" && host.rfind("127.", 0) != 0)
        std::cerr
            << "velmora-server: warning: " << host
            << " is reachable from other machines and this server speaks plain HTTP: passwords and tokens "
               "cross the network readable; put it behind a proxy that terminates TLS and listen on "
               "loopback\n";
    // Every kept-alive device is a descriptor: take all the system allows this process.
    rlimit files{};
    // The soft limit is raised to the hard limit. If getrlimit or setrlimit fails, the limit stays
    // as it was and the server starts anyway.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    accountServer.run(true);
    return 0;
}
