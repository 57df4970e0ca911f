#pragma once

#include "Platform/Clock.hpp"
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
} // namespace velmora

namespace velmora::cli {

// A location source named on the command line: gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE.
struct SourceOption {
    enum class Kind { gpsd, nmea, gpx } kind = Kind::gpsd;
    std::string file;
    std::string host;
    std::string port;

    // CommandFailure (exit 2) for text of another form.
    static SourceOption parse(const std::string& text);
    // "--speed": absent or "max" is a replay on the log's own clock; CommandFailure otherwise.
    static std::optional<double> parseSpeed(const std::optional<std::string>& text);
};

// A source with the clock and run loop it runs on. A replay runs on a manual clock set to the
// log's time: at `--speed max` the loop is advanced as fast as the machine allows, at N it is
// advanced N log seconds per real second, so the recording's timers and the fixes' ages always
// see the log's time. gpsd runs on the system clock.
class SourceDriver {
  public:
    // `keep` filters the replayed fixes (a recovery goes on after the last recorded one).
    SourceDriver(const SourceOption& option, std::optional<double> speed,
                 const std::function<bool(const LocationFix&)>& keep = {});
    ~SourceDriver();

    const std::shared_ptr<Clock>& clock() const { return clock_; }
    const std::shared_ptr<RunLoop>& loop() const { return loop_; }
    const std::shared_ptr<LocationManager>& manager() const { return manager_; }
    bool isReplay() const { return replay_ != nullptr; }
    bool empty() const;
    const ReplayLogCounts* logCounts() const;

    // Runs until the source ends (a replay's last fix, gpsd's connection) or `stop()` says so,
    // checking `stop` at least every 0.1 s of real time. True when the source ended.
    bool run(const std::function<bool()>& stop);
    // Lets `seconds` of the source's clock pass (timers included), without waiting on a replay.
    void settle(double seconds, const std::function<bool()>& stop = {});

  private:
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<LocationManager> manager_;
    std::shared_ptr<ReplayLocationManager> replay_;
    std::shared_ptr<GpsdLocationManager> gpsd_;
    std::optional<double> speed_;
    std::optional<Date> lastFix_;
};

} // namespace velmora::cli
