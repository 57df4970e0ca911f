// record, waypoint, guide: a recording through the location intake and the recording
// controller, waypoints on the map, and the track guide's directions.
#include "Commands.hpp"
#include "ServerCalls.hpp"
#include "SourceOption.hpp"

#include "Platform/DateFormat.hpp"
#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/MapViewController.hpp"
#include "Velmora/recording/ScriptedLocationManager.hpp"
#include "Velmora/recording/TrackGuide.hpp"
#include "VelmoraKit/live/FriendTrackerManager.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/CurrentTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackFolder.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <unistd.h>

namespace velmora::cli {

namespace {

using nlohmann::json;

// How long a recording that shared its positions waits at the end for the server to take the rest.
constexpr double kLiveSendSeconds = 30.0;

// Written by the signal handler and read by the run loops' stop predicates; volatile sig_atomic_t
// is the type a handler may write to.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onInterrupt(int) { gInterrupted = 1; }

// Ctrl-C stops the recording (the start/stop button) instead of ending the program.
class InterruptHandler {
  public:
    // Clears any earlier interrupt, installs the handler with an empty mask and no flags, and
    // keeps the previous action in previous_.
    InterruptHandler() {
        gInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    // Puts the earlier SIGINT action back when the command's scope ends, so Ctrl-C outside a
    // recording acts as before.
    ~InterruptHandler() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;
    // Reads and clears the flag, so one Ctrl-C is reported once, however many times the loop asks.
    static bool take() {
        if (!gInterrupted) return false;
        gInterrupted = 0;
        return true;
    }

  private:
    struct sigaction previous_ {};
};

// One answer typed by the user: the line read, or none at the end of the input.
std::optional<std::string> readAnswer() {
    std::string line;
    // The end of input or a read error both give nullopt.
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

// The recording's screens on a terminal: alerts and menus are printed and answered from the
// input; the dashboard is one line, rewritten in place on a terminal; with --json every course
// point is one JSON line.
class TerminalUI final : public RecordingUI {
  public:
    // Whether stdout is a terminal is checked once, here, and decides whether the dashboard is
    // drawn at all.
    TerminalUI(bool asJson, bool quiet)
        : json_(asJson), quiet_(quiet), terminal_(::isatty(STDOUT_FILENO) == 1) {}

    // The open dashboard line is ended first, so the alert does not get appended to the line that
    // \r keeps rewriting. An alert with zero or one button is answered with index 0 without
    // reading any input.
    void showAlert(const RecordingAlert& alert, std::function<void(std::size_t)> answer) override {
        endDashboardLine();
        std::cerr << alert.title << "\n";
        if (!alert.message.empty()) std::cerr << alert.message << "\n";
        if (alert.buttons.size() <= 1) {
            answer(0);
            return;
        }
        for (std::size_t i = 0; i < alert.buttons.size(); ++i)
            std::cerr << "  " << i + 1 << ") " << alert.buttons[i] << "\n";
        std::cerr << "> " << std::flush;
        // Without an answer the first button: "Yes" keeps a recovered track, never deletes it.
        const auto line = readAnswer();
        std::size_t chosen = 0;
        if (line) {
            // atoi gives 0 for text that is not a number, so that text, like any number out of
            // range, keeps the first button. For example, with three buttons "2" picks index 1,
            // and both "7" and "x" pick index 0.
            const auto number = std::atoi(line->c_str());
            if (number >= 1 && static_cast<std::size_t>(number) <= alert.buttons.size())
                chosen = static_cast<std::size_t>(number - 1);
        } else {
            // Echoes the button taken, so a piped run shows what was chosen.
            std::cerr << alert.buttons[0] << "\n";
        }
        answer(chosen);
    }
    // Only records the mode and title. finishMenu in runRecord prints the menu and acts on it
    // later, then clears menu.
    void showSaveMenu(SaveMenuMode mode, const std::string& title) override {
        menu = mode;
        menuTitle = title;
    }
    void setButtonTitle(const std::string& title) override { button = title; }
    // Keeps the latest text for each key, replacing the one before.
    void setDashboardValue(const std::string& key, const std::string&, const std::string& text) override {
        dashboard_[key] = text;
    }
    void postLocalNotification(const std::string& title, const std::string& body, const std::string&,
                               double) override {
        endDashboardLine();
        std::cerr << title << " " << body << "\n";
    }
    // Counts every course point, with or without --json, so the JSON "point" numbers start at 1.
    void didAddCoursePoint(const LocationFix& fix, double distance) override {
        ++points;
        if (json_) {
            std::cout << json{{"point", points},
                              {"time", DateFormat::iso8601(fix.timestamp, true)},
                              {"latitude", fix.coordinate.latitude},
                              {"longitude", fix.coordinate.longitude},
                              {"distance", distance}}
                             .dump()
                      << std::endl;
        }
    }

    // The dashboard line: distance, time, speed, pace, ascent and the state.
    void showDashboard(MapViewController& controller, LocationController& location) {
        // Drawn only on a terminal without --json or quiet, because the \r rewriting would garble
        // piped output and mix with the JSON lines.
        if (json_ || quiet_ || !terminal_) return;
        const auto& velocity = location.velocityManager();
        // The track time is updated before time() is read, so the line shows the current value.
        controller.trackTime().update();
        // The checks run in order, so recording wins over auto-pause, auto-pause over paused, and
        // paused over waiting for a fix.
        const char* state = controller.isTrackingUser()         ? "recording"
                            : controller.autoPauseTrigger()     ? "auto-paused"
                            : controller.isPaused()             ? "paused"
                            : controller.startTrackingTrigger() ? "waiting for a fix"
                                                                : "idle";
        // "\r\x1b[2K" returns to the start of the line and clears it, so each second's line
        // replaces the last one.
        std::cout << "\r\x1b[2K"
                  << fmt::format(
                         "{}  {}  {}  {}  ascent {}  {}",
                         ConvertTimeDistance::convertMetersToDistance(controller.distanceTraveled(), 0.25, 2)
                             .value_or(""),
                         controller.trackTime().time(),
                         ConvertSpeed::convertMetersPerSecondToSpeed(controller.avgSpeed()).value_or(""),
                         ConvertSpeed::convertMetersPerSecondToPace(controller.avgSpeed()).value_or(""),
                         ConvertTimeDistance::convertAltitude(velocity.altitudeAscent()), state)
                  << std::flush;
        lineOpen_ = true;
    }
    // Prints a newline only while a dashboard line is open, so later output starts on a fresh
    // line; calling it again prints nothing.
    void endDashboardLine() {
        if (lineOpen_) std::cout << "\n";
        lineOpen_ = false;
    }

    // Set by showSaveMenu, and read and reset by finishMenu.
    std::optional<SaveMenuMode> menu;
    std::string menuTitle;
    std::string button;
    long long points = 0;

  private:
    bool json_, quiet_, terminal_;
    bool lineOpen_ = false;
    std::map<std::string, std::string> dashboard_;
};

// Reuses the folder with this name, or inserts one with a new unique ID and a date from the shared
// clock. In runRecord that is the recording's clock, for example the replayed log's time.
std::shared_ptr<TrackFolder> folderNamed(ManagedObjectContext& context, const std::string& name) {
    if (auto folder = context.objectWithName<TrackFolder>(name)) return folder;
    auto folder = context.insertNewObject<TrackFolder>();
    folder->setUniqueID(makeUniqueID());
    folder->setName(name);
    folder->setDate(Clock::shared()->now());
    return folder;
}

// Filled in by CLI11 while parsing. addRecord holds it in a shared_ptr so the callback sees the
// parsed values.
struct RecordOptions {
    std::optional<std::string> source;
    std::optional<std::string> speed;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> folder;
    bool autoPause = false;
    bool saveOnEnd = false;
    bool discardOnEnd = false;
    bool recover = false;
    bool json = false;
    bool shareLive = false;
    std::string server;
};

// Missing optional fields become "" or 0, so the JSON always has all six keys.
json trackSummary(const std::shared_ptr<Track>& track) {
    return json{{"uniqueID", track->uniqueID().value_or("")}, {"name", track->name().value_or("")},
                {"type", track->type().value_or("")},         {"points", track->coursePointsCount()},
                {"distance", track->distance().value_or(0)},  {"time", track->time().value_or(0)}};
}

void runRecord(AppContext& context, const RecordOptions& o) {
    // The options are checked before anything is opened or changed in the store or settings.
    if (o.saveOnEnd && o.discardOnEnd)
        throw CommandFailure{kExitUsage, "--save-on-end and --discard-on-end exclude each other"};
    if (!o.source && !o.recover) throw CommandFailure{kExitUsage, "--source is required (or --recover)"};
    if (o.type) {
        // The type must equal one of the controller's track types exactly, since std::find
        // compares whole strings.
        const auto& types = MapViewController::trackTypes();
        if (std::find(types.begin(), types.end(), *o.type) == types.end())
            throw CommandFailure{kExitUsage, fmt::format("--type: \"{}\" is not a track type", *o.type)};
    }
    const auto speed = SourceOption::parseSpeed(o.speed);
    // The source may be left out only when recovering; then the recording runs on the system
    // clock.
    const std::optional<LocationSourceAddress> sourceOption =
        o.source ? std::optional<LocationSourceAddress>(SourceOption::parse(*o.source)) : std::nullopt;

    // A recovery goes on after the last fix the store kept.
    std::optional<Date> resumeAfter;
    // Finds the latest date among the course points of the newest CurrentTrack (sorted by date,
    // descending, so front() is the newest). The callback returns true to keep iterating over
    // every point.
    if (o.recover) {
        auto main = context.mainContext();
        auto tracks = main->fetch<CurrentTrack>({}, {SortDescriptor{"date", false}});
        if (!tracks.empty()) {
            (void)main->forEachCoursePoint(*tracks.front(), [&](const CoursePointValues& point) {
                if (point.date && (!resumeAfter || *point.date > *resumeAfter)) resumeAfter = point.date;
                return true;
            });
        }
        // The store is opened again below on the recording's clock.
        context.storeManager.reset();
        // The context's manager and the shared one are both cleared, so context.store() below
        // builds a new one after Clock::setShared.
        CoreDataManager::setShared(nullptr);
    }

    std::unique_ptr<LocationSource> driver;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RunLoop> loop;
    if (sourceOption) {
        // Fixes at or before the last stored point are dropped. For example, with a last stored
        // point at t = 120 s, a fix at 120 s is skipped and one at 121 s goes through. The lambda
        // holds resumeAfter by reference, and that local outlives the driver.
        driver = SourceOption::open(*sourceOption, speed, [&](const LocationFix& fix) {
            return !resumeAfter || fix.timestamp > *resumeAfter;
        });
        // A replay brings its own clock and loop, so the recording's timing follows the log's time
        // and not the wall clock.
        clock = driver->clock();
        loop = driver->loop();
    } else {
        clock = std::make_shared<SystemClock>();
        loop = std::make_shared<RunLoop>(clock);
    }
    // Set before context.store() and before the controller is built, so the store and everything
    // that asks Clock::shared or RunLoop::main use this clock and loop.
    Clock::setShared(clock);
    RunLoop::setMain(loop);
    auto& store = context.store();
    if (!o.recover) {
        // A second recording would land on the points of the one a killed run left behind.
        auto main = store.managedObjectContext();
        // Only a left-over CurrentTrack with course points blocks the run; empty ones are ignored.
        for (const auto& left : main->fetch<CurrentTrack>()) {
            if (left->coursePointsCount() > 0)
                throw CommandFailure{kExitFailure, "a recording is already in the store: continue it with "
                                                   "velmora record --recover"};
        }
    }

    // Velmora Live: the recording's positions go to friends through the live tracker.
    std::unique_ptr<FriendTrackerManager> liveTracker;
    // A server without a valid token fails before any setting is changed.
    if (o.shareLive) {
        auto& server = serverAt(o.server);
        if (!server.tokenValid())
            throw CommandFailure{kExitFailure, "--share-live: not signed in (velmora account login)"};
        // The sharingLocation setting is turned on and stays on after the run.
        UserDefaults::setBool(true, SettingsKey::sharingLocation);
        FriendTrackerManager::Dependencies live;
        live.server = &server;
        live.store = context.storeManager;
        live.loop = loop;
        live.notifications = NotificationCenter::shared();
        // The tracker is owned here and the controller gets only a raw pointer. Since it is
        // declared before the controller, it is destroyed after it.
        liveTracker = std::make_unique<FriendTrackerManager>(std::move(live));
    }

    // Without a driver, a ScriptedLocationManager on the same loop is used, so the controller can
    // still be built for a recovery alone.
    auto location = std::make_shared<LocationController>(
        driver ? driver->manager() : std::make_shared<ScriptedLocationManager>(loop), loop);
    auto ui = std::make_shared<TerminalUI>(o.json, false);
    MapViewController::Dependencies deps;
    deps.loop = loop;
    deps.clock = clock;
    deps.store = &store;
    deps.location = location;
    deps.ui = ui;
    deps.liveTracker = liveTracker.get();
    auto controller = MapViewController::create(deps);
    // Foreground only when stdout is a terminal.
    controller->isForeground = ::isatty(STDOUT_FILENO) == 1;

    // The flag turns the setting on, but leaving it out does not turn it off.
    if (o.autoPause) UserDefaults::setBool(true, SettingsKey::autoPause);
    if (o.name) controller->setTrackName(o.name);
    // The type reaches the recording through the lastUserActivity setting, which is kept after the
    // run.
    if (o.type) UserDefaults::setString(*o.type, SettingsKey::lastUserActivity);
    if (o.folder) controller->setTrackFolder(folderNamed(*store.managedObjectContext(), *o.folder));
    location->beginUpdatingLocationWithRequest(true);

    InterruptHandler interrupts;
    // Shared by the Ctrl-C path, with atEnd false, and the end of a replayed log, with atEnd true.
    // Only at the end do --save-on-end and --discard-on-end answer without asking.
    auto finishMenu = [&](bool atEnd) -> bool {
        // Answers the save menu; true when the recording ended (saved or discarded).
        ui->endDashboardLine();
        // Read before menu is reset, because it decides whether choice 1 resumes or pauses.
        const bool paused = ui->menu == SaveMenuMode::paused;
        ui->menu.reset();
        std::optional<std::string> line;
        if (atEnd && o.saveOnEnd) {
            line = "2";
        } else if (atEnd && o.discardOnEnd) {
            line = "3";
        } else {
            std::cerr << ui->menuTitle << "\n  1) " << (paused ? "Resume Tracking" : "Pause")
                      << "\n  2) Stop and Save\n  3) Stop and Discard\n  (anything else: Cancel)\n> "
                      << std::flush;
            line = readAnswer();
        }
        // End of input becomes "", which falls through to Cancel and returns false.
        const std::string choice = line.value_or("");
        if (choice == "2") {
            // Without --name, the controller's current track name is used.
            auto track = controller->saveMenuStopAndSave(o.name ? o.name : controller->trackName(), o.type,
                                                         nullptr, true);
            if (!track) throw CommandFailure{kExitFailure, "the track could not be saved"};
            if (o.json) {
                std::cout << json{{"saved", trackSummary(track)}}.dump() << std::endl;
            } else {
                std::cout << fmt::format(
                    "saved track \"{}\" ({}): {} points, {}, {}\n", track->name().value_or(""),
                    track->uniqueID().value_or(""), track->coursePointsCount(),
                    ConvertTimeDistance::convertMetersToDistance(track->distance().value_or(0), 0.25, 2)
                        .value_or(""),
                    ConvertTimeDistance::convertSecondsToTime(track->time().value_or(0)));
            }
            return true;
        }
        if (choice == "3") {
            controller->saveMenuStopAndDiscard();
            std::cout << (o.json ? json{{"discarded", true}}.dump() : std::string("track discarded"))
                      << std::endl;
            return true;
        }
        // Choice 1 toggles: a paused menu resumes and any other menu pauses. Both keep the
        // recording going, so false is returned.
        if (choice == "1") {
            if (paused) {
                controller->saveMenuResume();
            } else {
                controller->saveMenuPause();
            }
        }
        return false;
    };

    // A recovery restores the stored track through setupCurrentTrack with autoRestoreMapData
    // turned off. A new recording starts through the start button instead.
    if (o.recover) {
        UserDefaults::setBool(false, SettingsKey::autoRestoreMapData);
        controller->setupCurrentTrack();
    } else {
        controller->startTrackingWithUserInteraction(false, 0);
    }
    if (!driver) {
        // Recovery alone: the question comes after half a second.
        loop->runUntil([&] { return true; });
        // The empty 0.1 s timer gives the loop something to wake for, so the clock moves and the
        // predicate is checked again. The 1.5 s leave room for the recovery's question at 0.5 s.
        auto end = clock->now().dateByAddingTimeInterval(1.5);
        auto tick = loop->scheduleTimer(0.1, true, [](Timer&) {});
        loop->runUntil([&] { return clock->now() >= end; });
        tick->invalidate();
        // The restored state is reported from the controller; the method then returns without the
        // recording loop below.
        json state = {{"recording", controller->isTrackingUser()},
                      {"paused", controller->isPaused()},
                      {"points", controller->coursePointCount()},
                      {"distance", controller->distanceTraveled()},
                      {"time", controller->trackTime().totalTime}};
        if (o.json) {
            std::cout << json{{"recovered", state}}.dump() << std::endl;
        } else {
            std::cout << fmt::format(
                "recovered: {} points, {}, {}, {}\n", controller->coursePointCount(),
                ConvertTimeDistance::convertMetersToDistance(controller->distanceTraveled(), 0.25, 2)
                    .value_or(""),
                controller->trackTime().time(), controller->isPaused() ? "paused" : "idle");
        }
        return;
    }

    // Redrawn every second of the loop's clock. The timer captures ui, controller and location by
    // reference, so it is invalidated before they go.
    auto dashboard =
        loop->scheduleTimer(1.0, true, [&](Timer&) { ui->showDashboard(*controller, *location); });
    bool ended = false;
    while (!ended) {
        // Runs until the source ends or a Ctrl-C sets the flag, and reports whether the source
        // ended.
        const bool sourceEnded = driver->run([] { return gInterrupted != 0; });
        if (InterruptHandler::take()) {
            // Ctrl-C acts as the start/stop button, which may open the save menu; that menu is
            // then answered at once.
            controller->startTracking();
            if (ui->menu) ended = finishMenu(false);
            // With stdin not a terminal and the recording no longer running, no further answer can
            // be typed, so the loop stops. For example, piped input at its end gives Cancel, and
            // the run ends here.
            if (!ended && !controller->isTrackingUser() && ::isatty(STDIN_FILENO) != 1) break;
            continue;
        }
        if (sourceEnded) {
            // The last fix has been handled; let the clock reach it before closing.
            driver->settle(0.0);
            // A log with no fix after the recovered ones ends before the recovery has asked its
            // question (0.5 s) and restored the track: let that happen, so the recovered
            // recording can be saved or discarded without new fixes.
            if (o.recover && !controller->isTrackingUser() && !controller->isPaused()) driver->settle(1.5);
            // A recovery that restored points counts as something to save even when it is neither
            // running nor paused.
            const bool recovered = o.recover && controller->coursePointCount() > 0;
            if (controller->isTrackingUser() || controller->isPaused() || recovered) {
                // A recording still running gets the start button pressed once more before the
                // menu is answered; with no menu shown yet, the paused menu is assumed.
                if (controller->isTrackingUser()) controller->startTrackingWithUserInteraction(true, 0);
                if (!ui->menu) ui->menu = SaveMenuMode::paused;
                // false means Cancel, Resume or the end of input: the track stays in the store for
                // a later --recover.
                if (!finishMenu(true)) {
                    ui->endDashboardLine();
                    std::cerr
                        << "the recording is paused in the store; go on with velmora record --recover\n";
                }
            } else if (o.json) {
                std::cout << json{{"recorded", false}}.dump() << std::endl;
            } else {
                std::cout << "no fix started a recording\n";
            }
            ended = true;
        }
    }
    // Stopped before the line is ended, so no new dashboard line opens afterwards.
    dashboard->invalidate();
    ui->endDashboardLine();
    // What the last seconds recorded, before the program ends.
    store.saveContext();
    if (liveTracker) {
        // Friends get the last positions and hear that the track ended before the program goes.
        const bool sent = liveTracker->finishSending(kLiveSendSeconds);
        const json live{{"sent", liveTracker->sentPositions()},
                        {"unsent", liveTracker->bufferedCount()},
                        {"dropped", liveTracker->droppedPositions()}};
        if (o.json)
            std::cout << json{{"live", live}}.dump() << std::endl;
        else
            std::cout << fmt::format("shared {} positions live\n", liveTracker->sentPositions());
        if (!sent)
            std::cerr << fmt::format("{} live positions could not be sent to the account server at {}\n",
                                     liveTracker->bufferedCount(), ServerManager::shared().baseUrl());
    }
}

// Options live in a shared_ptr captured by the callback, which runs after parsing. context is
// captured by reference and must outlive the app.
void addRecord(CLI::App& app, AppContext& context) {
    auto o = std::make_shared<RecordOptions>();
    auto* record = app.add_subcommand("record", "Record a track from a location source");
    record->add_option("--source", o->source, "gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE");
    record->add_option("--speed", o->speed, "Log replays: N times real time, or max (default)");
    record->add_option("--name", o->name, "Name of the track");
    record->add_option("--type", o->type, "Track type (Running, Walking, Cycling, Hiking, ...)");
    record->add_option("--folder", o->folder, "Track folder to save into (made when missing)");
    record->add_flag("--auto-pause", o->autoPause, "Pause while standing still (turns the setting on)");
    record->add_flag("--save-on-end", o->saveOnEnd, "Save the track when a replayed log ends");
    record->add_flag("--discard-on-end", o->discardOnEnd, "Discard the track when a replayed log ends");
    record->add_flag("--recover", o->recover,
                     "Restore the recording a killed run left in the store, and go on with --source");
    record->add_flag("--json", o->json, "One JSON object per course point and a summary");
    record->add_flag("--share-live", o->shareLive,
                     "Share the positions live with friends (turns \"sharingLocation\" on; velmora live)");
    record->add_option("--server", o->server,
                       "With --share-live: the account server (default: the signed-in one)");
    // The callback runs only when "record" was given.
    record->callback([o, &context] { runRecord(context, *o); });
}

// ---------------------------------------------------------------------------------------------

void addWaypoint(CLI::App& app, AppContext& context) {
    // Filled in by CLI11, then read once by the "add" callback.
    struct Options {
        std::vector<double> position;
        bool here = false;
        std::string source = "gpsd";
        std::optional<std::string> name;
        std::optional<std::string> group;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* waypoints = app.add_subcommand("waypoint", "Waypoints on the map");
    waypoints->require_subcommand(1);
    auto* add = waypoints->add_subcommand("add", "Add a waypoint to the map, at a position or where you are");
    // expected(2) makes CLI11 take exactly two numbers, latitude then longitude.
    add->add_option("position", o->position, "LAT LON in decimal degrees")->expected(2);
    add->add_flag("--here", o->here, "At the first fix of --source");
    add->add_option("--source", o->source, "For --here: gpsd[:HOST[:PORT]] (default), nmea:FILE or gpx:FILE");
    add->add_option("--name", o->name, "Name (default: Waypoint N)");
    add->add_option("--group", o->group, "Waypoint folder (made when missing)");
    add->add_flag("--json", o->json, "The waypoint as JSON");
    add->callback([o, &context] {
        // Exactly one of --here or LAT LON: both or neither is a usage error.
        if (o->here == !o->position.empty())
            throw CommandFailure{kExitUsage, "give either --here or LAT LON"};
        LocationFix fix;
        std::unique_ptr<LocationSource> driver;
        std::shared_ptr<LocationController> location;
        if (o->here) {
            // No speed is given, so a log source uses the default.
            driver = SourceOption::open(SourceOption::parse(o->source), std::nullopt);
            location = std::make_shared<LocationController>(driver->manager(), driver->loop());
            location->beginUpdatingLocationWithRequest(true);
            // Runs until the current location has a positive horizontal accuracy, which is the
            // test for a usable fix. If the source ends first, the check below fails.
            driver->run([&] { return location->currentLocation().horizontalAccuracy > 0; });
            fix = location->currentLocation();
            if (fix.horizontalAccuracy <= 0)
                throw CommandFailure{kExitFailure, "the source gave no usable fix"};
        } else {
            const double lat = o->position[0], lon = o->position[1];
            // The tests are negated so that NaN, which fails every comparison, is rejected too.
            // For example, LAT 91 or LON nan both give the usage error.
            if (!(lat >= -90 && lat <= 90) || !(lon >= -180 && lon <= 180))
                throw CommandFailure{kExitUsage, "LAT must lie within -90..90 and LON within -180..180"};
            fix.coordinate = {lat, lon};
            // A typed position carries accuracy -1, a value that the --here path would have
            // rejected as no fix.
            fix.horizontalAccuracy = -1;
        }
        auto& store = context.store();
        auto main = store.managedObjectContext();
        // The shared clock and loop are taken as they stand; this command sets neither.
        auto clock = Clock::shared();
        auto loop = RunLoop::main();
        // The controller needs a location controller. With --here the one that read the fix is
        // used, otherwise this one.
        auto standIn =
            std::make_shared<LocationController>(std::make_shared<ScriptedLocationManager>(loop), loop);
        MapViewController::Dependencies deps;
        deps.loop = loop;
        deps.store = &store;
        deps.location = location ? location : standIn;
        auto controller = MapViewController::create(deps);
        std::shared_ptr<WaypointGroup> group;
        // The group is looked up by name and inserted with a new unique ID when missing, in the
        // same way as folderNamed does for track folders.
        if (o->group) {
            group = main->objectWithName<WaypointGroup>(*o->group);
            if (!group) {
                group = main->insertNewObject<WaypointGroup>();
                group->setUniqueID(makeUniqueID());
                group->setName(*o->group);
                group->setDate(clock->now());
            }
        }
        auto waypoint = controller->addWaypointAtLocation(fix, o->name, std::nullopt, group);
        // A null waypoint from the controller becomes a failure exit.
        if (!waypoint) throw CommandFailure{kExitFailure, "the waypoint could not be added"};
        if (o->json) {
            // "group" echoes the option as given, or "" without --group.
            std::cout << json{{"uniqueID", waypoint->uniqueID().value_or("")},
                              {"name", waypoint->name().value_or("")},
                              {"latitude", waypoint->latitude().value_or(0)},
                              {"longitude", waypoint->longitude().value_or(0)},
                              {"group", o->group.value_or("")}}
                             .dump()
                      << "\n";
        } else {
            std::cout << fmt::format("added waypoint \"{}\" at {:.6f} {:.6f}\n",
                                     waypoint->name().value_or(""), waypoint->latitude().value_or(0),
                                     waypoint->longitude().value_or(0));
        }
    });
}

// ---------------------------------------------------------------------------------------------

class GuidePrinter final : public TrackGuideDelegate {
  public:
    explicit GuidePrinter(bool asJson) : json_(asJson) {}
    void trackGuideDelegateDidUpdateTrackCourse(GeoCoordinate marker, double, const std::string& next,
                                                const std::string& angle,
                                                const std::string& verbose) override {
        // Prints only when the direction text changes, so a run of fixes with the same direction
        // gives one line.
        if (verbose == last_) return;
        last_ = verbose;
        if (json_) {
            // "next" is the next text and the angle text joined with no separator.
            std::cout << json{{"marker", {marker.latitude, marker.longitude}},
                              {"next", next + angle},
                              {"text", verbose}}
                             .dump()
                      << "\n";
        } else {
            std::cout << verbose << "\n";
        }
    }
    // Sets ended, which the guide's run predicate checks to stop the source.
    void trackGuideDelegateDidEndTrack() override {
        ended = true;
        std::cout << (json_ ? json{{"ended", true}}.dump() : std::string("End of track reached")) << "\n";
    }
    bool ended = false;

  private:
    bool json_;
    std::string last_;
};

class GuideFeeder final : public LocationControllerObserver {
  public:
    GuideFeeder(TrackGuide& guide, LocationController& location) : guide_(guide), location_(location) {}
    // Only fixes with a positive accuracy reach the guide, together with the current heading.
    void locationControllerDidUpdateToLocation(const LocationFix& fix, const LocationFix&) override {
        if (fix.horizontalAccuracy > 0)
            guide_.updateDirectionsWithUserLocation(fix, location_.currentHeading());
    }

  private:
    TrackGuide& guide_;
    LocationController& location_;
};

void addGuide(CLI::App& app, AppContext& context) {
    struct Options {
        std::string track;
        std::string source;
        std::optional<std::string> speed;
        bool reversed = false;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* guide = app.add_subcommand("guide", "Lead along a saved track: directions at its turns");
    guide->add_option("track", o->track, "Track uniqueID or name")->required();
    guide->add_option("--source", o->source, "gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE")->required();
    guide->add_option("--speed", o->speed, "Log replays: N times real time, or max (default)");
    guide->add_flag("--reversed", o->reversed, "From the end of the track to its start");
    guide->add_flag("--json", o->json, "One JSON object per direction");
    // The source and speed are parsed before the track is looked up, so bad options fail before
    // the store is read.
    guide->callback([o, &context] {
        const auto source = SourceOption::parse(o->source);
        const auto speed = SourceOption::parseSpeed(o->speed);
        auto track = context.findTrack(o->track);
        TrackGuide trackGuide;
        trackGuide.trackGuideReversed = o->reversed;
        GuidePrinter printer(o->json);
        trackGuide.delegate = &printer;
        // A track without a uniqueID is looked up with "".
        if (!trackGuide.findTrackMarkersForTrack(context.store(), track->uniqueID().value_or("")))
            throw CommandFailure{kExitFailure, "the track's points could not be read"};
        // The marker count is left out with --json, so that output stays one JSON object per line.
        if (!o->json) std::cout << fmt::format("{} markers\n", trackGuide.markers().size());
        const auto driver = SourceOption::open(source, speed);
        auto location = std::make_shared<LocationController>(driver->manager(), driver->loop());
        // Registered as an observer, so each location update goes through the feeder to the guide.
        auto feeder = std::make_shared<GuideFeeder>(trackGuide, *location);
        location->addObserver(feeder);
        location->beginUpdatingLocationWithRequest(true);
        // Installed only for the run below, so Ctrl-C stops the guide, and the old handler is back
        // when the callback returns.
        InterruptHandler interrupts;
        // Stops at the end of the track, at Ctrl-C, or when the source itself ends.
        driver->run([&] { return printer.ended || gInterrupted != 0; });
    });
}

} // namespace

// Registers the three subcommands on the app; each acts only in its own callback.
void addRecordCommands(CLI::App& app, AppContext& context) {
    addRecord(app, context);
    addWaypoint(app, context);
    addGuide(app, context);
}

} // namespace velmora::cli
