#pragma once

#include "Platform/Clock.hpp"
#include "Platform/Result.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/recording/LocationManager.hpp"
#include "Velmora/recording/ReplayLog.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class GpsdLocationManager;
class ReplayLocationManager;

// Where fixes come from: a gpsd daemon, or a receiver log (NMEA, GPX) replayed.
struct LocationSourceAddress {
    enum class Kind { gpsd, nmea, gpx } kind = Kind::gpsd;
    std::string file; // the log
    std::string host; // gpsd's
    std::string port;
};

// A location source with the clock and run loop it runs on: the one way a recording, a watch of
// the intake and the track guide are driven. A replay runs on a manual clock set to the log's
// time, so the recording's timers and the fixes' ages always see the log's time: without a speed
// the loop is advanced as fast as the machine allows; at speed N it is advanced N log seconds
// for every second of the wall clock. gpsd runs on the wall clock itself.
class LocationSource {
  public:
    // `keep` filters the replayed fixes (a recovery goes on after the last recorded one); `wall`
    // is the system clock unless a test gives another. Errors: a log that cannot be read, gpsd
    // that cannot be reached, a speed for gpsd (which runs in real time).
    static Result<std::unique_ptr<LocationSource>>
    open(const LocationSourceAddress& address, std::optional<double> speed,
         const std::function<bool(const LocationFix&)>& keep = {}, std::shared_ptr<Clock> wall = nullptr);
    ~LocationSource();

    const std::shared_ptr<Clock>& clock() const { return clock_; }
    const std::shared_ptr<Clock>& wallClock() const { return wall_; }
    const std::shared_ptr<RunLoop>& loop() const { return loop_; }
    const std::shared_ptr<LocationManager>& manager() const { return manager_; }
    // The gpsd connection, or nullptr for a replay.
    const GpsdLocationManager* gpsd() const { return gpsd_.get(); }
    bool isReplay() const { return replay_ != nullptr; }
    bool empty() const;
    const ReplayLogCounts* logCounts() const;

    // Runs until the source ends (a replay's last fix, gpsd's connection) or `stop()` says so,
    // checking `stop` at least every 0.1 s of real time. True when the source ended.
    bool run(const std::function<bool()>& stop);
    // Lets `seconds` of the source's clock pass (timers included), without waiting on a replay.
    void settle(double seconds, const std::function<bool()>& stop = {});
    // A replay at a speed: moves the log's clock to where the wall clock says it stands now
    // (never past the last fix). `run` calls it on a timer; nothing else needs to.
    void catchUp();

  private:
    LocationSource() = default;
    bool finished() const;

    std::shared_ptr<Clock> wall_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<LocationManager> manager_;
    std::shared_ptr<ReplayLocationManager> replay_;
    std::shared_ptr<GpsdLocationManager> gpsd_;
    std::optional<double> speed_;
    std::optional<Date> lastFix_;
    // A paced replay: the wall time and log time it started at.
    std::optional<std::pair<Date, Date>> pacedFrom_;
};

} // namespace velmora
