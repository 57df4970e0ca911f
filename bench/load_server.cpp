// Load on the account server, on loopback only: `devices` simulated phones upload one position a
// second while as many friends poll their positions every 10 seconds, for `seconds` seconds.
// Prints sustained requests per second, p50/p99 latency and errors. The server runs in this
// process on 127.0.0.1 with the engine named by --database (SQLite in a temporary folder when
// absent). Bounded: the run ends after the given duration whatever happens.
//
//   load_server [--devices 200] [--seconds 60] [--database postgresql://...]
#include "Platform/Clock.hpp"
#include "VelmoraServer/AccountServer.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using Steady = std::chrono::steady_clock;

namespace {

struct Job {
    Steady::time_point due;
    int kind; // 0 upload, 1 poll
    int who;
    bool operator>(const Job& other) const { return due > other.due; }
};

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
    int workers = 48;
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
    char folderTemplate[] = "/tmp/velmora-load-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    server::ServerConfig config;
    config.dataFolder = folder;
    config.databaseUrl = database;
    config.allowSignup = true;
    // Setting up 400 accounts is not what is measured: the cheapest hash keeps it short.
    config.passwordCost = {1, 8192};
    config.attemptsPerAddress = 100000;
    config.workerThreads = static_cast<std::size_t>(workers) + 16;
    auto opened = server::AccountServer::open(config);
    if (!opened) {
        std::fprintf(stderr, "load_server: %s\n", opened.error().describe().c_str());
        return 1;
    }
    auto& accountServer = *opened.value();
    const int port = accountServer.bind("127.0.0.1", 0).value();
    accountServer.start();

    // Accounts: device i and its friend i.
    httplib::Client setup("127.0.0.1", port);
    std::vector<std::string> deviceTokens, deviceIds, friendTokens;
    auto signUp = [&](const std::string& email) {
        const nlohmann::json body{{"email", email}, {"userName", email}, {"password", "load test password"}};
        auto result = setup.Post("/api/users", body.dump(), "application/json");
        if (!result || result->status != 200) {
            std::fprintf(stderr, "load_server: sign-up failed\n");
            std::exit(1);
        }
        return nlohmann::json::parse(result->body);
    };
    for (int i = 0; i < devices; ++i) {
        const auto device = signUp("device" + std::to_string(i) + "@load.test");
        const auto buddy = signUp("friend" + std::to_string(i) + "@load.test");
        deviceTokens.push_back(device["token"]);
        deviceIds.push_back(device["userId"]);
        friendTokens.push_back(buddy["token"]);
        const std::string code =
            nlohmann::json::parse(device["json"].get<std::string>())["friendRequestCode"];
        setup.Post("/api/users/friends/requests", {{"Authorization", "Bearer " + friendTokens.back()}},
                   nlohmann::json{{"friendRequestCode", code}}.dump(), "application/json");
        setup.Post("/api/users/friends", {{"Authorization", "Bearer " + deviceTokens.back()}},
                   nlohmann::json{{"friendID", buddy["userId"]}}.dump(), "application/json");
    }

    // The timetable: uploads spread evenly over each second, polls over each 10 seconds.
    std::priority_queue<Job, std::vector<Job>, std::greater<>> jobs;
    const auto start = Steady::now() + std::chrono::milliseconds(200);
    auto at = [&](double s) { return start + std::chrono::microseconds(static_cast<long long>(s * 1e6)); };
    for (int i = 0; i < devices; ++i) {
        for (double t = static_cast<double>(i) / devices; t < seconds; t += 1.0)
            jobs.push({at(t), 0, i});
        for (double t = 10.0 * i / devices; t < seconds; t += 10.0)
            jobs.push({at(t), 1, i});
    }
    const std::size_t total = jobs.size();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sample> samples;
    samples.reserve(total);
    std::vector<std::string> markers(static_cast<std::size_t>(devices));
    std::atomic<long> late{0};

    auto worker = [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(10, 0);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                if (jobs.empty()) return;
                job = jobs.top();
                jobs.pop();
            }
            std::this_thread::sleep_until(job.due);
            if (Steady::now() - job.due > std::chrono::milliseconds(50)) ++late;
            const auto sent = Steady::now();
            bool ok = false;
            const auto who = static_cast<std::size_t>(job.who);
            if (job.kind == 0) {
                const nlohmann::json position{{"latitude", 47.0 + 0.0001 * job.who},
                                              {"longitude", 8.0},
                                              {"speed", 1.4},
                                              {"date", "2024-05-01T10:00:00+0000"}};
                const nlohmann::json document{{"locations", {position}}, {"currentTrackId", "LOAD"}};
                auto result =
                    client.Put("/api/locations", {{"Authorization", "Bearer " + deviceTokens[who]}},
                               nlohmann::json{{"jsonLocations", document.dump()}}.dump(), "application/json");
                ok = result && result->status == 200;
            } else {
                std::string marker;
                {
                    std::lock_guard lock(mutex);
                    marker = markers[who];
                }
                auto result =
                    client.Post("/api/locations", {{"Authorization", "Bearer " + friendTokens[who]}},
                                nlohmann::json{{"friendID", deviceIds[who]}, {"syncMarker", marker}}.dump(),
                                "application/json");
                ok = result && result->status == 200;
                if (ok) {
                    const auto body = nlohmann::json::parse(result->body);
                    std::lock_guard lock(mutex);
                    markers[who] = body.value("syncMarker", marker);
                }
            }
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - sent).count();
            std::lock_guard lock(mutex);
            samples.push_back({ms, job.kind, ok});
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back(worker);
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
        std::printf("%-8s requests %6zu  %7.1f req/s  p50 %6.2f ms  p99 %7.2f ms  max %7.2f ms  errors %ld\n",
                    name, ms.size(), static_cast<double>(ms.size()) / elapsed, pct(0.50), pct(0.99),
                    ms.empty() ? 0 : ms.back(), errors);
    };
    std::printf(
        "engine %s, %d devices uploading at 1 Hz, %d friends polling every 10 s, %.0f s (%zu requests "
        "scheduled, %ld sent over 50 ms late)\n",
        database.empty() ? "sqlite" : "postgresql", devices, devices, seconds, total, late.load());
    report("uploads", 0);
    report("polls", 1);
    report("all", -1);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
