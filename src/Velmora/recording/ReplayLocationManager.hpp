#pragma once

#include "Platform/Clock.hpp"
#include "Velmora/recording/LocationManager.hpp"
#include "Velmora/recording/ReplayLog.hpp"

#include <memory>
#include <optional>

namespace velmora {

// How a replay is paced.
struct ReplayPace {
    // Log time: every fix falls due when the run loop's clock reaches its own time stamp. Meant
    // for a manual clock set to the first time stamp and advanced: the log then replays as fast as
    // the machine allows, timers see the log's time, and fixes keep their dates.
    static ReplayPace logTime() { return ReplayPace{0.0}; }
    // Real time on the run loop's (system) clock: the gaps between time stamps divided by `speed`.
    static ReplayPace realTime(double speed) { return ReplayPace{speed}; }

    bool isLogTime() const { return speed <= 0.0; }
    double speed = 0.0; // > 0 for real time
};

// The log's time during a real-time replay: the first time stamp plus the time elapsed on `base`
// since the clock was made, times `speed`. The controller judges the age of replayed fixes on it,
// so a log of any date replays with fresh fixes.
class ReplayClock final : public Clock {
  public:
    ReplayClock(std::shared_ptr<Clock> base, Date logStart, double speed)
        : base_(std::move(base)), origin_(base_->now()), logStart_(logStart), speed_(speed) {}
    Date now() const override {
        return logStart_.dateByAddingTimeInterval(base_->now().timeIntervalSinceDate(origin_) * speed_);
    }

  private:
    std::shared_ptr<Clock> base_;
    Date origin_, logStart_;
    double speed_;
};

// A location source that replays a receiver log (NMEA, GPX) on the run loop. Fixes keep their
// original time stamps; fixes due at the same moment (or already overdue, as after a receiver
// reboot sends the clock back) are delivered together as one batch. Stopping updates holds the
// replay where it is; starting again goes on from there.
class ReplayLocationManager final : public LocationManager {
  public:
    ReplayLocationManager(std::shared_ptr<RunLoop> loop, ReplayLog log,
                          ReplayPace pace = ReplayPace::logTime());
    ~ReplayLocationManager() override;

    const ReplayLog& log() const { return log_; }
    // Fixes handed out so far (also while updates were stopped they stay where they are).
    std::size_t deliveredCount() const { return next_; }
    bool finished() const { return next_ >= log_.fixes.size(); }
    // Time stamp of the first fix, where a manual clock starts.
    std::optional<Date> firstTimestamp() const;

  protected:
    void beginLocationUpdates() override;
    void endLocationUpdates() override;

  private:
    void scheduleNext();
    void fireDue();

    ReplayLog log_;
    ReplayPace pace_;
    std::size_t next_ = 0;
    std::shared_ptr<Timer> timer_;
    // Real time: when the replay (re)started on the system clock, and the log time it stood at.
    Date startedAt_;
    Date startedLogTime_;
};

} // namespace velmora
