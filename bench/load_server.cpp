// Load on the account server, on loopback only, as phones make it: every device keeps one
// connection open, uploads a position over it once a second and asks for a friend's positions
// every 10 seconds (the devices form a ring of friends), for `seconds` seconds. Prints sustained
// requests per second, p50/p99 latency and errors. The server runs in this process on 127.0.0.1
// with the engine named by --database (SQLite in a temporary folder when absent). Bounded: the
// run ends after the given duration whatever happens.
//
//   load_server [--devices 200] [--seconds 60] [--database postgresql://...] [--workers 16]
#include "Platform/Clock.hpp"
#include "VelmoraServer/AccountServer.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace velmora;
using Steady = std::chrono::steady_clock;

namespace {

struct Sample {
    double milliseconds;
    int kind;
    bool ok;
};

} // namespace

int main(int argc, char** argv) {
    int devices = 200;
    double seconds = 60;
    std::string database;
    int workers = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--devices")
            devices = std::atoi(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (key == "--database")
            database = argv[i + 1];
        else if (key == "--workers")
            workers = std::atoi(argv[i + 1]);
    }
    if (devices < 2 || devices > 20000 || seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "load_server: 2..20000 devices, up to 3600 seconds\n");
        return 2;
    }
    // Two descriptors per device (both ends of its connection live in this process).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    char folderTemplate[] = "/tmp/velmora-load-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    server::ServerConfig config;
    config.dataFolder = folder;
    config.databaseUrl = database;
    config.allowSignup = true;
    // Setting up the accounts is not what is measured: the cheapest hash keeps it short.
    config.passwordCost = {1, 8192};
    config.attemptsPerAddress = 1000000;
    config.maxConnectionsPerAddress = 0; // every device comes from loopback here
    config.workerThreads = static_cast<std::size_t>(workers);
    auto opened = server::AccountServer::open(config);
    if (!opened) {
        std::fprintf(stderr, "load_server: %s\n", opened.error().describe().c_str());
        return 1;
    }
    auto& accountServer = *opened.value();
    const int port = accountServer.bind("127.0.0.1", 0).value();
    accountServer.start();

    // Accounts, then the ring: device i asks device i+1 to be friends, which accepts.
    const auto count = static_cast<std::size_t>(devices);
    std::vector<std::string> tokens(count), ids(count), codes(count);
    auto post = [&](httplib::Client& client, const char* path, const nlohmann::json& body,
                    const std::string& token) {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        auto result = client.Post(path, headers, body.dump(), "application/json");
        if (!result || result->status != 200) {
            std::fprintf(stderr, "load_server: setting up failed at %s\n", path);
            std::exit(1);
        }
        return nlohmann::json::parse(result->body);
    };
    auto inParallel = [&](const std::function<void(httplib::Client&, std::size_t)>& step) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                for (std::size_t i = t; i < count; i += 8)
                    step(client, i);
            });
        for (auto& thread : threads)
            thread.join();
    };
    inParallel([&](httplib::Client& client, std::size_t i) {
        const std::string email = "device" + std::to_string(i) + "@load.test";
        const auto device =
            post(client, "/api/users",
                 {{"email", email}, {"userName", email}, {"password", "load test password"}}, "");
        tokens[i] = device["token"];
        ids[i] = device["userId"];
        codes[i] = nlohmann::json::parse(device["json"].get<std::string>())["friendRequestCode"];
    });
    inParallel([&](httplib::Client& client, std::size_t i) {
        post(client, "/api/users/friends/requests", {{"friendRequestCode", codes[(i + 1) % count]}},
             tokens[i]);
    });
    inParallel([&](httplib::Client& client, std::size_t i) {
        post(client, "/api/users/friends", {{"friendID", ids[(i + count - 1) % count]}}, tokens[i]);
    });

    // Each device on a thread of its own with its own kept-alive connection: uploads spread
    // evenly over each second, polls over each 10 seconds.
    const auto start = Steady::now() + std::chrono::milliseconds(500);
    auto at = [&](double s) { return start + std::chrono::microseconds(static_cast<long long>(s * 1e6)); };
    std::mutex mutex;
    std::vector<Sample> samples;
    std::atomic<long> late{0}, connections{0};
    auto device = [&](std::size_t i) {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        std::vector<Sample> mine;
        std::string marker;
        const httplib::Headers auth{{"Authorization", "Bearer " + tokens[i]}};
        const double offset = static_cast<double>(i) / static_cast<double>(count);
        double nextUpload = offset, nextPoll = 10.0 * offset;
        while (std::min(nextUpload, nextPoll) < seconds) {
            const bool upload = nextUpload <= nextPoll;
            const auto due = at(upload ? nextUpload : nextPoll);
            std::this_thread::sleep_until(due);
            if (Steady::now() - due > std::chrono::milliseconds(50)) ++late;
            const auto sent = Steady::now();
            bool ok = false;
            if (upload) {
                nextUpload += 1.0;
                const nlohmann::json position{{"latitude", 47.0 + 0.0001 * static_cast<double>(i)},
                                              {"longitude", 8.0},
                                              {"speed", 1.4},
                                              {"date", "2024-05-01T10:00:00+0000"}};
                const nlohmann::json document{{"locations", {position}}, {"currentTrackId", "LOAD"}};
                auto result =
                    client.Put("/api/locations", auth,
                               nlohmann::json{{"jsonLocations", document.dump()}}.dump(), "application/json");
                ok = result && result->status == 200;
            } else {
                nextPoll += 10.0;
                auto result = client.Post(
                    "/api/locations", auth,
                    nlohmann::json{{"friendID", ids[(i + 1) % count]}, {"syncMarker", marker}}.dump(),
                    "application/json");
                ok = result && result->status == 200;
                if (ok) marker = nlohmann::json::parse(result->body).value("syncMarker", marker);
            }
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - sent).count();
            mine.push_back({ms, upload ? 0 : 1, ok});
        }
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), mine.begin(), mine.end());
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back(device, i);
    // Sampled in the middle of the run: every device holds its connection.
    std::this_thread::sleep_until(at(seconds / 2));
    connections = static_cast<long>(accountServer.openConnections());
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    accountServer.stop();

    auto report = [&](const char* name, int kind) {
        std::vector<double> ms;
        long errors = 0;
        for (const auto& s : samples)
            if (kind < 0 || s.kind == kind) {
                ms.push_back(s.milliseconds);
                errors += s.ok ? 0 : 1;
            }
        std::sort(ms.begin(), ms.end());
        auto pct = [&](double p) {
            return ms.empty() ? 0.0
                              : ms[std::min(ms.size() - 1,
                                            static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
        };
        std::printf("%-8s requests %7zu  %7.1f req/s  p50 %6.2f ms  p99 %7.2f ms  max %8.2f ms  errors %ld\n",
                    name, ms.size(), static_cast<double>(ms.size()) / elapsed, pct(0.50), pct(0.99),
                    ms.empty() ? 0 : ms.back(), errors);
    };
    std::printf("engine %s, %d devices on a kept-alive connection each (%ld open mid-run), uploading at 1 Hz "
                "and polling a friend every 10 s, %.0f s, %d workers (%ld requests sent over 50 ms late)\n",
                database.empty() ? "sqlite" : "postgresql", devices, connections.load(), seconds, workers,
                late.load());
    report("uploads", 0);
    report("polls", 1);
    report("all", -1);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
