// velmora live on|off|watch: sharing one's own position with friends, and following friends'
// positions as they record, through the account server.
#include "Commands.hpp"
#include "ServerCalls.hpp"

#include "Platform/DateFormat.hpp"
#include "Platform/RunLoop.hpp"
#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/live/FriendTrackerManager.hpp"
#include "VelmoraKit/model/Friend.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/server/ServerEventStream.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <iostream>

namespace velmora::cli {

namespace {

using nlohmann::json;

// Set from the signal handler and polled by the run-loop predicates and the timer in watch; a
// volatile std::sig_atomic_t is the type a handler may safely write.
volatile std::sig_atomic_t gStop = 0;
// The handler only stores the flag. Everything else happens in ordinary code once the run loop
// sees gStop.
extern "C" void onStopSignal(int) { gStop = 1; }

// SIGINT and SIGTERM end the watch cleanly instead of killing the program.
class StopSignals {
  public:
    // Clears a stop left over from an earlier watch, so that one does not end this watch at once.
    // It then installs the handler for both signals and keeps the previous actions so they can be
    // put back.
    StopSignals() {
        gStop = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    // Restores the saved actions whenever watch leaves, by return or by a thrown CommandFailure,
    // because the object lives on watch's stack.
    ~StopSignals() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    // Copying is forbidden: each copy would restore the saved actions on destruction.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct sigaction previousInt_ {
    }, previousTerm_{};
};

// A single instance is bound to the options of on, off and watch. Only one subcommand runs, so the
// shared fields never conflict.
struct LiveOptions {
    std::string server;
    std::optional<std::string> mode;
    bool json = false;
};

// Maps --mode to the sharing type sent to the server: "recording" gives 0, "always" gives 1, and
// no --mode gives nullopt. Any other text, such as "hourly", is a usage error.
std::optional<int> modeOf(const std::optional<std::string>& mode) {
    if (!mode) return std::nullopt;
    if (*mode == "recording") return 0;
    if (*mode == "always") return 1;
    throw CommandFailure{kExitUsage, "--mode is recording or always, not \"" + *mode + "\""};
}

// Validates the mode and the sign-in before any request, then blocks until the server's reply
// arrives.
void setSharing(const LiveOptions& options, bool on) {
    // Parsed first, so a bad --mode fails before the server is contacted.
    const auto type = modeOf(options.mode);
    auto& manager = serverAt(options.server);
    if (!manager.tokenValid()) throw CommandFailure{kExitFailure, "not signed in (velmora account login)"};
    // FriendTrackerManager::setSharing reports through the done callback. awaitReply hands back
    // the JsonResponse passed to it.
    const auto reply = awaitReply<data::JsonResponse>(
        [&](auto done) { FriendTrackerManager::setSharing(manager, on, type, done); });
    // A refusal without a message from the server still gets a readable reason.
    if (reply.status != data::ResponseStatus::kSuccess)
        throw CommandFailure{kExitFailure, reply.message.value_or("the server refused the request")};
    // The confirmation follows the stored sharingLocationType setting (1 meaning always), not
    // --mode, which may have been left out.
    const bool always = UserDefaults::checkIntDefaults(SettingsKey::sharingLocationType) == 1;
    if (on)
        std::cout << "Sharing your position with friends " << (always ? "all the time" : "while recording")
                  << "\n";
    else
        std::cout << "Not sharing your position\n";
}

// The watch's output: one line per event, JSON with --json.
class WatchPrinter final : public FriendTrackerManagerDelegate {
  public:
    explicit WatchPrinter(bool asJson) : json_(asJson) {}

    // Runs for each new position of a followed friend. A missing date becomes an empty string, and
    // altitude is added to the JSON only when known.
    void friendTrackerManagerDelegateDidAddPosition(const Friend& person, const Track& track,
                                                    const CoursePointValues& v) override {
        const std::string date = v.date ? DateFormat::iso8601(*v.date) : std::string();
        if (json_) {
            json line{{"friend", person.name().value_or("")},
                      {"friendID", person.userUUID().value_or("")},
                      {"track", track.uniqueID().value_or("")},
                      {"latitude", *v.latitude},
                      {"longitude", *v.longitude},
                      {"date", date}};
            if (v.altitude) line["altitude"] = *v.altitude;
            print(line);
        } else {
            // Six decimals of a degree are kept in the text form.
            print(fmt::format("{}  {:.6f} {:.6f}  {}", person.name().value_or(""), *v.latitude, *v.longitude,
                              date));
        }
    }
    // Reports a friend's finished track that was kept, with its name and point count.
    void friendTrackerManagerDelegateSaveTrack(const std::shared_ptr<Track>& track,
                                               const std::shared_ptr<Friend>& person) override {
        if (json_)
            print(json{{"kept", track->uniqueID().value_or("")},
                       {"friend", person->name().value_or("")},
                       {"name", track->name().value_or("")},
                       {"points", track->coursePointsCount()}});
        else
            print(fmt::format("{} stopped: track \"{}\" kept ({} points)", person->name().value_or(""),
                              track->name().value_or(""), track->coursePointsCount()));
    }
    // Reports a friend's track removed by its id.
    void friendTrackerManagerDelegateDidDeleteTrack(const std::string& id,
                                                    const std::shared_ptr<Friend>& person) override {
        if (json_)
            print(json{{"deleted", id}, {"friend", person->name().value_or("")}});
        else
            print(fmt::format("{} stopped: their track was deleted", person->name().value_or("")));
    }
    // A text line reads "name: message". The JSON form also carries the friend's id.
    void friendTrackerManagerDelegateDidReceiveMessage(const std::string& message,
                                                       const std::shared_ptr<Friend>& person) override {
        if (json_)
            print(json{{"message", message},
                       {"friend", person->name().value_or("")},
                       {"friendID", person->userUUID().value_or("")}});
        else
            print(fmt::format("{}: {}", person->name().value_or(""), message));
    }
    // std::endl flushes every event, so a program reading a pipe receives each line as it happens.
    void print(const json& line) { std::cout << line.dump() << std::endl; }
    void print(const std::string& line) { std::cout << line << std::endl; }

  private:
    bool json_;
};

// The run loop is made the main one before the tracker and the stream are built on it. The friend
// list must load before anyone is followed. Teardown stops the timer, the stream and the tracker's
// polling in that order.
void watch(AppContext& context, const LiveOptions& options) {
    auto& manager = serverAt(options.server);
    if (!manager.tokenValid()) throw CommandFailure{kExitFailure, "not signed in (velmora account login)"};
    auto loop = std::make_shared<RunLoop>(std::make_shared<SystemClock>());
    RunLoop::setMain(loop);
    // Opens the store before context.storeManager is copied into the dependencies.
    context.store();
    // The printer is declared before the tracker, so the tracker is destroyed first and never
    // calls a destroyed delegate.
    WatchPrinter printer(options.json);
    FriendTrackerManager::Dependencies deps;
    deps.server = &manager;
    deps.store = context.storeManager;
    deps.loop = loop;
    deps.notifications = NotificationCenter::shared();
    FriendTrackerManager tracker(std::move(deps));
    tracker.delegate = &printer;

    // Installed before the load starts, so Ctrl-C also ends the wait for the friend list.
    StopSignals signals;
    std::optional<bool> loaded;
    // loaded stays empty if a stop signal arrives first. value_or(false) then turns that into the
    // load failure below.
    tracker.setupData([&](bool ok) { loaded = ok; });
    loop->runUntil([&] { return loaded.has_value() || gStop != 0; });
    if (!loaded.value_or(false)) throw CommandFailure{kExitFailure, "the friend list could not be loaded"};
    // Every friend is followed: one who starts recording later is polled from then on.
    for (const auto& person : tracker.friends())
        tracker.setFriendOnMap(person, true);
    // The JSON form lists each followed friend with whether they are recording now.
    if (options.json) {
        json friends = json::array();
        for (const auto& person : tracker.friends())
            friends.push_back({{"name", person->name().value_or("")},
                               {"friendID", person->userUUID().value_or("")},
                               {"tracking", person->isTracking().value_or(false)}});
        printer.print(json{{"watching", friends}});
    } else {
        printer.print(fmt::format("Watching {} friend(s); Ctrl-C ends", tracker.friends().size()));
    }
    // Friends tracking already are fetched at once, not 10 s later.
    tracker.pollFriends();

    ServerEventStream stream(manager, loop);
    stream.start();
    bool listening = false;
    // Repeats every 0.1 s. It stops the loop once gStop is set and announces "listening" only on
    // the first tick after the stream reports Open.
    auto check = loop->scheduleTimer(0.1, true, [&](Timer&) {
        if (gStop) loop->stop();
        // Said once the stream is open, so that a caller knows no message can be missed.
        if (!listening && stream.state() == ServerEventStream::State::Open) {
            listening = true;
            if (options.json)
                printer.print(json{{"listening", true}});
            else
                printer.print(std::string("Listening for friends' messages"));
        }
    });
    // Runs until a stop signal. The teardown below then runs in order, before StopSignals restores
    // the old handlers.
    loop->runUntil([] { return gStop != 0; });
    check->invalidate();
    stream.stop();
    tracker.stopTimer();
    if (options.json)
        printer.print(json{{"stopped", true}});
    else
        printer.print(std::string("Stopped"));
}

// Gives each subcommand its own --server option, bound to the single options.server field.
CLI::App* leaf(CLI::App* group, const char* name, const char* help, LiveOptions& options) {
    auto* command = group->add_subcommand(name, help);
    command->add_option(
        "--server", options.server,
        "Account server address (default: the one signed in to, else http://127.0.0.1:8080/)");
    return command;
}

} // namespace

// The LiveOptions lives in a shared_ptr captured by every callback, so it outlives this function.
// require_subcommand(1) demands exactly one of on, off or watch.
void addLiveCommands(CLI::App& app, AppContext& context) {
    auto options = std::make_shared<LiveOptions>();
    auto& o = *options;
    auto* live = app.add_subcommand("live", "Velmora Live: share your position, follow your friends")
                     ->require_subcommand(1);
    auto* on = leaf(live, "on", "Share your position with friends", o);
    on->add_option("--mode", o.mode, "recording (while a track is recorded) or always");
    on->callback([options] { setSharing(*options, true); });
    auto* off = leaf(live, "off", "Stop sharing your position", o);
    off->callback([options] { setSharing(*options, false); });
    auto* watchCommand =
        leaf(live, "watch", "Follow friends' positions and record their tracks until Ctrl-C", o);
    watchCommand->add_flag("--json", o.json, "One JSON object per line");
    // context is captured by reference and must outlive command parsing.
    watchCommand->callback([options, &context] { watch(context, *options); });
}

} // namespace velmora::cli
