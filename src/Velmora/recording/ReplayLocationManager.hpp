#pragma once

#include "Platform/Clock.hpp"
#include "Velmora/recording/LocationManager.hpp"
#include "Velmora/recording/ReplayLog.hpp"

#include <memory>
#include <optional>

namespace velmora {

// A location source that replays a receiver log (NMEA, GPX) on the run loop's clock: every fix
// falls due when the clock reaches its own time stamp. Meant for a manual clock set to the first
// time stamp and advanced (LocationSource paces it), so timers see the log's time and fixes keep
// their dates. Fixes due at the same moment (or already overdue, as after a receiver
// reboot sends the clock back) are delivered together as one batch. Stopping updates holds the
// replay where it is; starting again goes on from there.
class ReplayLocationManager final : public LocationManager {
  public:
    ReplayLocationManager(std::shared_ptr<RunLoop> loop, ReplayLog log);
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
    std::size_t next_ = 0;
    std::shared_ptr<Timer> timer_;
};

} // namespace velmora
