// Velmora Live under load: `devices` simulated phones in this process, each the real
// FriendTrackerManager with a ServerManager of its own (one HTTP client shared by all, as one
// process has), recording and sharing a position a second for `seconds` seconds against a
// velmora-server started elsewhere (bench/run_live_load.sh starts it on PostgreSQL). The server
// must run with --allow-signup --behind-proxy: every device signs up from an address of its own.
//
// Prints positions taken, sent and lost (taken but never acknowledged by the end), upload
// latency (p50, p99, max), and, given the server's process id, the server's CPU seconds per
// 1,000 positions over the sharing phase. Bounded: the run ends after `seconds` plus at most 60 s
// for the last uploads.
//
//   live_devices --server http://127.0.0.1:PORT/ [--server-pid PID] [--devices 1000] [--seconds 60]
#include "Platform/Clock.hpp"
#include "Platform/HttpClient.hpp"
#include "Platform/RunLoop.hpp"
#include "VelmoraKit/live/FriendTrackerManager.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

// utime + stime of a process, in seconds.
double cpuSeconds(long pid) {
    // The command name in /proc/PID/stat may hold spaces or parentheses, so parsing starts after
    // the last ')'. The first field after ") " is field 3. Fields 14 and 15 are utime and stime in
    // clock ticks, divided by the tick rate. An unreadable file yields 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One simulated phone. The timer is held here so that it stays alive, `recording` is the phone's
// track id, and `taken` counts the positions it has built.
struct Device {
    std::unique_ptr<ServerManager> server;
    std::unique_ptr<FriendTrackerManager> tracker;
    std::shared_ptr<Timer> timer;
    std::string recording = makeUniqueID();
    long taken = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::string base;
    long serverPid = 0;
    int devices = 1000;
    double seconds = 60;
    // Arguments are read in key/value pairs. Unknown keys are skipped, and a final key with no
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--server")
            base = argv[i + 1];
        else if (key == "--server-pid")
            serverPid = std::atol(argv[i + 1]);
        else if (key == "--devices")
            devices = std::atoi(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atof(argv[i + 1]);
    }
    // Out-of-range values end the run with status 2 before any account is created.
    if (base.empty() || devices < 1 || devices > 5000 || seconds <= 0 || seconds > 600) {
        std::fprintf(stderr, "live_devices: --server URL, 1..5000 devices, up to 600 seconds\n");
        return 2;
    }
    rlimit files{};
    // The soft limit on open files is raised to the hard limit.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const auto count = static_cast<std::size_t>(devices);

    // Accounts: each from an address of its own, as phones are.
    std::vector<std::string> tokens(count), ids(count);
    {
        std::vector<std::thread> threads;
        // Eight threads split the accounts: thread t takes i = t, t + 8, t + 16 and so on. The
        // vectors are sized beforehand and each index is written by exactly one thread, so no
        // thread resizes or shares a slot.
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // The client gets the base URL without its last character, the trailing slash in
                // the usage line.
                httplib::Client client(base.substr(0, base.size() - 1));
                client.set_keep_alive(true);
                // Signing up hashes a password: slow by design, and eight at once.
                client.set_read_timeout(120, 0);
                for (std::size_t i = t; i < count; i += 8) {
                    const std::string email = "live" + std::to_string(i) + "@load.test";
                    const std::string address =
                        "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                    auto result = client.Post("/api/users", {{"X-Forwarded-For", address}},
                                              nlohmann::json{{"email", email},
                                                             {"userName", email},
                                                             {"password", "load test password"}}
                                                  .dump(),
                                              "application/json");
                    // One failed sign-up ends the whole process with status 1.
                    if (!result || result->status != 200) {
                        std::fprintf(stderr, "live_devices: sign-up %zu failed (%d)\n", i,
                                     result ? result->status : 0);
                        std::exit(1);
                    }
                    const auto reply = nlohmann::json::parse(result->body);
                    tokens[i] = reply["token"];
                    ids[i] = reply["userId"];
                }
            });
        for (auto& thread : threads)
            thread.join();
    }

    char folderTemplate[] = "/tmp/velmora-live-load-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    // Settings live in memory only, with location sharing on and sharing type 0 for every phone.
    UserDefaults::install(SettingsStores::inMemory());
    UserDefaults::setBool(true, SettingsKey::sharingLocation);
    UserDefaults::setInt(0, SettingsKey::sharingLocationType);
    CoreDataManager::Dependencies storeDeps;
    storeDeps.home = Home(folder);
    auto store = std::make_shared<CoreDataManager>(std::move(storeDeps));
    // The store is shared by all phones. If setting it up reports an error, the run exits at once.
    store->setupCoreDataWithCompletion([](const StoreDescription&, const std::optional<Error>& error) {
        if (error) {
            std::fprintf(stderr, "live_devices: %s\n", error->describe().c_str());
            std::exit(1);
        }
    });

    auto clock = std::make_shared<SystemClock>();
    auto loop = std::make_shared<RunLoop>(clock);
    auto http = std::make_shared<HttpClient>();
    std::vector<double> latencies;
    long failedUploads = 0;
    // The vector is sized once and never grows afterwards. The timers capture `&phone` into its
    // elements, and that reference would dangle if the vector reallocated.
    std::vector<Device> phones(count);
    for (std::size_t i = 0; i < count; ++i) {
        ServerManager::Dependencies d;
        auto secrets = std::make_shared<SecureStore>();
        d.http = http;
        d.secureStore = secrets;
        d.preferences = std::make_shared<KeyValueStore>();
        d.notifications = NotificationCenter::create();
        d.queueMode = SerialQueue::Mode::Inline;
        phones[i].server = std::make_unique<ServerManager>(std::move(d));
        if (!phones[i].server->overrideBaseUrlString(base)) {
            std::fprintf(stderr, "live_devices: cannot use %s\n", base.c_str());
            return 2;
        }
        // Signed in as the server answered: token and identity in the phone's secure store.
        (void)secrets->update({{ServerKey::velmoraLiveToken, tokens[i]},
                               {ServerKey::velmoraLiveUserId, ids[i]},
                               {ServerKey::velmoraLiveUserEmail, "live" + std::to_string(i) + "@load.test"},
                               {ServerKey::velmoraLiveServerUrl, phones[i].server->baseUrl()}});
        FriendTrackerManager::Dependencies t;
        t.server = phones[i].server.get();
        t.store = store;
        t.loop = loop;
        // One observer per phone, all writing to the same `latencies` and `failedUploads`. Upload
        // time is converted from seconds to milliseconds.
        t.uploadObserver = [&](std::size_t, double took, bool ok) {
            latencies.push_back(took * 1000.0);
            failedUploads += ok ? 0 : 1;
        };
        phones[i].tracker = std::make_unique<FriendTrackerManager>(std::move(t));
    }
    const double cpuBefore = serverPid ? cpuSeconds(serverPid) : 0;
    const Date start = clock->now();
    for (std::size_t i = 0; i < count; ++i) {
        auto& phone = phones[i];
        phone.tracker->startRecordingTrack();
        // Device i starts i / count seconds late, which spreads the first ticks across one second.
        // With 1,000 devices that is 1 ms apart.
        const double offset = static_cast<double>(i) / static_cast<double>(count);
        loop->postAfter(offset, [&phone, &loop, &clock, start, seconds] {
            phone.timer = loop->scheduleTimer(1.0, true, [&phone, &clock, start, seconds](Timer& timer) {
                // Each timer invalidates itself on its first tick at or after `seconds` from the
                // shared start.
                if (clock->now().timeIntervalSinceDate(start) >= seconds) {
                    timer.invalidate();
                    return;
                }
                CoursePointValues v;
                v.date = clock->now();
                // Latitude moves 1e-5 degrees per fix, so consecutive positions always differ.
                v.latitude = 47.0 + 1e-5 * static_cast<double>(phone.taken);
                v.longitude = 8.0;
                v.altitude = 400.0;
                v.speed = 1.4;
                v.horizontalAccuracy = 5.0;
                ++phone.taken;
                phone.tracker->addCoursePoint(v, phone.recording);
            });
        });
    }
    // The loop runs one second past the sharing phase, so the last ticks due before `seconds`
    // still fire.
    loop->runUntil([&] { return clock->now().timeIntervalSinceDate(start) >= seconds + 1.0; });
    for (auto& phone : phones)
        phone.tracker->stopRecordingTrack();
    // All phones share one 60-second deadline. Each finishSending gets only the time that remains,
    // so later phones may get none.
    const Date deadline = clock->now().dateByAddingTimeInterval(60.0);
    for (auto& phone : phones) {
        const double left = deadline.timeIntervalSinceDate(clock->now());
        if (left > 0) phone.tracker->finishSending(left);
    }
    const double elapsed = clock->now().timeIntervalSinceDate(start);
    const double cpuAfter = serverPid ? cpuSeconds(serverPid) : 0;

    long taken = 0, sent = 0, dropped = 0;
    for (const auto& phone : phones) {
        taken += phone.taken;
        sent += static_cast<long>(phone.tracker->sentPositions());
        dropped += static_cast<long>(phone.tracker->droppedPositions());
    }
    std::sort(latencies.begin(), latencies.end());
    // The index is floor(p · n), clamped to n − 1. For example, with 1,000 uploads p99 reads
    // element 990 and p50 reads element 500.
    auto pct = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
    };
    std::printf("%d devices sharing a position a second for %.0f s (%.0f s with the last uploads)\n", devices,
                seconds, elapsed);
    // Lost positions are those taken but not acknowledged by the end.
    std::printf("positions taken %ld, acknowledged %ld, lost %ld (dropped from full buffers %ld)\n", taken,
                sent, taken - sent, dropped);
    std::printf("uploads %zu (failed %ld): p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", latencies.size(),
                failedUploads, pct(0.5), pct(0.99), latencies.empty() ? 0.0 : latencies.back());
    // For example, 12 CPU seconds over 60,000 acknowledged positions prints 0.200 s per 1,000.
    if (serverPid && sent > 0)
        std::printf("server CPU %.2f s, %.3f s per 1,000 positions\n", cpuAfter - cpuBefore,
                    (cpuAfter - cpuBefore) / (static_cast<double>(sent) / 1000.0));
    // The trackers are destroyed before their store's folder is removed.
    phones.clear();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
