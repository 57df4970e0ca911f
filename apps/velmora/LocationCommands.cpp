// location: watch the fixes of a location source through the location intake.
#include "Commands.hpp"
#include "SourceOption.hpp"

#include "Platform/DateFormat.hpp"
#include "Velmora/recording/FixQualityIndicator.hpp"
#include "Velmora/recording/GpsdLocationManager.hpp"
#include "Velmora/recording/LocationController.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace velmora::cli {

namespace {

using nlohmann::json;

// Prints every passed fix with the intake's figures at that moment.
class Printer final : public LocationControllerObserver {
  public:
    // Holds references to the controller and the source, which must outlive it. setClock must be
    // called before the first fix arrives, because clock_ starts empty.
    Printer(LocationController& controller, bool asJson, std::optional<long long> count,
            LocationManager& source)
        : controller_(controller), json_(asJson), count_(count), source_(source) {}

    // Prints only when the controller's passed-fix count has grown. For example, good 6 with
    // printed_ 5 prints and stores 6, while good 5 with printed_ 5 returns without printing.
    void locationControllerDidUpdateToLocation(const LocationFix& fix, const LocationFix&) override {
        const auto good = controller_.filterCounts().good;
        if (good == printed_) return; // passed on without a usable position: counted, not shown
        printed_ = good;
        // Speed, vertical speed, ascent and descent are read as they stand when this fix arrives.
        auto& velocity = controller_.velocityManager();
        // Fix age is measured against the source's clock (see the caller), not the wall clock.
        const auto state = FixQuality::stateName(FixQuality::evaluate(fix, clock_->now()).state);
        if (json_) {
            json line = {{"time", DateFormat::iso8601(fix.timestamp, true)},
                         {"latitude", fix.coordinate.latitude},
                         {"longitude", fix.coordinate.longitude},
                         {"altitude", fix.altitude},
                         {"horizontalAccuracy", fix.horizontalAccuracy},
                         {"verticalAccuracy", fix.verticalAccuracy},
                         {"quality", state},
                         {"speed", velocity.averageSpeed()},
                         {"verticalSpeed", velocity.verticalSpeed()},
                         {"ascent", velocity.altitudeAscent()},
                         {"descent", velocity.altitudeDescent()}};
            std::cout << line.dump() << "\n";
        } else {
            // A negative vertical accuracy means none is known, so the text shows n/a instead of a
            // number.
            const std::string vertical =
                fix.verticalAccuracy < 0 ? "n/a" : fmt::format("{:.1f} m", fix.verticalAccuracy);
            std::cout << fmt::format(
                "{} {:.6f} {:.6f} alt {:.1f} m ±{:.1f} m ±{} {} speed {:.2f} m/s vertical "
                "{:.2f} m/s ascent {:.1f} m descent {:.1f} m\n",
                DateFormat::iso8601(fix.timestamp, true), fix.coordinate.latitude, fix.coordinate.longitude,
                fix.altitude, fix.horizontalAccuracy, vertical, state, velocity.averageSpeed(),
                velocity.verticalSpeed(), velocity.altitudeAscent(), velocity.altitudeDescent());
        }
    }
    // Called for every delivered fix, passed or not, so --count limits delivered fixes. With
    // --count 3, the third delivery stops the source.
    void locationControllerDidUpdateUnfilteredLocation(const LocationFix&) override {
        if (count_ && controller_.filterCounts().delivered >= *count_) source_.stopUpdatingLocation();
    }
    void setClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }

  private:
    LocationController& controller_;
    bool json_;
    std::optional<long long> count_;
    LocationManager& source_;
    std::shared_ptr<Clock> clock_;
    // The passed-fix count at the last printed line.
    long long printed_ = 0;
};

// Log counts are included only when the source provides them, that is, when log is non-null.
// Without them the summary has just the filter counts.
void printSummary(bool asJson, const LocationFilterCounts& counts, const ReplayLogCounts* log) {
    if (asJson) {
        json summary = {{"delivered", counts.delivered},
                        {"passed", counts.good},
                        {"lowAccuracy", counts.lowAccuracy},
                        {"rejected", counts.invalid}};
        if (log) {
            summary["log"] = {{"lines", log->lines},
                              {"skipped", log->skipped()},
                              {"garbage", log->garbage},
                              {"badChecksum", log->badChecksum},
                              {"malformed", log->malformed},
                              {"impossible", log->impossible},
                              {"withoutTime", log->withoutTime}};
        }
        std::cout << json{{"summary", summary}}.dump() << "\n";
        return;
    }
    std::cout << fmt::format("fixes delivered {}, passed {}, low-accuracy {}, rejected {}\n",
                             counts.delivered, counts.good, counts.lowAccuracy, counts.invalid);
    if (log) {
        std::cout << fmt::format(
            "log lines {}, skipped {} (garbage {}, bad checksum {}, malformed {}, impossible {}, "
            "without time {})\n",
            log->lines, log->skipped(), log->garbage, log->badChecksum, log->malformed, log->impossible,
            log->withoutTime);
    }
}

// The options live in a shared_ptr captured by the callback, because CLI11 fills them after
// addWatch returns.
void addWatch(CLI::App& location) {
    struct Options {
        std::string source;
        std::optional<std::string> speed;
        bool json = false;
        std::optional<long long> count;
        std::optional<double> duration;
    };
    auto o = std::make_shared<Options>();
    auto* watch =
        location.add_subcommand("watch", "Print the fixes a location source delivers, as they pass the "
                                         "intake's filter, and a summary");
    watch->add_option("--source", o->source, "gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE")->required();
    watch->add_option("--speed", o->speed,
                      "Log replays: N times real time, or max (default) for a replay on the log's own clock");
    watch->add_flag("--json", o->json, "One JSON object per line");
    // Limits delivered fixes, counted in the unfiltered callback.
    watch->add_option("--count", o->count, "Stop after this many delivered fixes")
        ->check(CLI::PositiveNumber);
    // Must be positive and finite, because it is added to the wall clock below.
    watch->add_option("--duration", o->duration, "Stop after this many seconds (real-time sources)")
        ->check(CLI::PositiveNumber)
        ->check(finiteNumber("not a finite number of seconds"));
    watch->callback([o] {
        const LocationSourceAddress address = SourceOption::parse(o->source);
        const std::optional<double> speed = SourceOption::parseSpeed(o->speed); // absent: max
        const auto source = SourceOption::open(address, speed);
        // A source with nothing to deliver skips the controller and prints a zero summary, plus
        // any log counts.
        if (source->empty()) {
            printSummary(o->json, LocationFilterCounts{}, source->logCounts());
            return;
        }
        LocationController controller(source->manager(), source->loop());
        // The printer stops the same LocationManager the controller reads from.
        auto printer = std::make_shared<Printer>(controller, o->json, o->count, *source->manager());
        // Ages are judged on the source's clock: a replay's is the log's time, so a log of any
        // date replays with fresh fixes.
        printer->setClock(source->clock());
        // The observer is attached before updates begin, so no fix goes unprinted.
        controller.addObserver(printer);
        controller.beginUpdatingLocationWithRequest(true);
        // --duration counts real seconds, for the sources that take them (gpsd, a paced replay).
        const auto& wall = source->wallClock();
        // Only gpsd and paced replays honour --duration. For a replay at max speed the stop
        // predicate is always false, and only the end of the source ends the run.
        const bool realTime = !source->isReplay() || speed;
        // No --duration means 1e12 s, a deadline that never comes.
        const Date end = wall->now().dateByAddingTimeInterval(o->duration.value_or(1e12));
        source->run([&] { return realTime && wall->now() >= end; });
        printSummary(o->json, controller.filterCounts(), source->logCounts());
        // Checked after the summary, so the counts are still printed when gpsd dropped the
        // connection.
        if (const auto* gpsd = source->gpsd(); gpsd && gpsd->connectionLost())
            throw CommandFailure{kExitFailure, "gpsd at " + gpsd->address() + " closed the connection"};
    });
}

} // namespace

// require_subcommand(1) forces watch to be named.
void addLocationCommands(CLI::App& app, AppContext&) {
    auto* location = app.add_subcommand("location", "Location sources and the location intake");
    location->require_subcommand(1);
    addWatch(*location);
}

} // namespace velmora::cli
