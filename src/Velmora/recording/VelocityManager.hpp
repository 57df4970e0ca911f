#pragma once

#include "Platform/RunLoop.hpp"
#include "Velmora/recording/LocationFix.hpp"

#include <deque>
#include <memory>
#include <optional>

namespace velmora {

// Which timer tick drives the displayed speed.
enum class PaceTimerClock { twoSeconds, fiveSeconds };

class VelocityManagerDelegate {
  public:
    virtual ~VelocityManagerDelegate() = default;
    virtual void velocityManagerDidUpdateSpeed(double averageSpeed) = 0;
};

// Turns accepted fixes into a smoothed speed (metres per second), vertical speed, glide ratio,
// slope and a hysteresis-filtered ascent and descent (metres).
//
// The displayed speed `averageSpeed` moves towards its target in bounded steps on timer ticks:
// every 2.0 s (fast movement), every 5.0 s (slow movement), and 7.0 s after the last update
// towards 0. The timers run on the given run loop and stop with the manager.
//
// Two fixes with the same time stamp (or a fix older than the current one) carry no interval to
// divide by: such a fix is ignored as a whole, exactly like a fix without a valid position, so no
// speed, vertical speed or ascent is computed from a zero or negative time. The first altitude
// taken in counts as no climb.
class VelocityManager {
  public:
    static constexpr double kMinimumStepSeconds = 0.8;
    static constexpr double kMinimumStepMetres = 2.0;
    static constexpr double kRawSpeedFloor = 0.25;         // m/s: slower is standing still
    static constexpr double kFastSpeed = 7.0;              // m/s: above it the 2 s tick always runs
    static constexpr double kTwoSecondClockSpeed = 4.4704; // m/s (10 mph)
    static constexpr double kAltitudeHysteresis = 6.0;     // metres
    static constexpr double kZeroSpeedSeconds = 7.0;

    explicit VelocityManager(std::shared_ptr<RunLoop> loop);
    ~VelocityManager();
    VelocityManager(const VelocityManager&) = delete;
    VelocityManager& operator=(const VelocityManager&) = delete;

    // Held weakly: the delegate clears itself before it goes.
    void setDelegate(VelocityManagerDelegate* delegate) { delegate_ = delegate; }

    void updateSpeedWithLocation(const LocationFix& location);
    // Zeroes the ascent and descent; the hysteresis reference stays.
    void resetAltitude();

    double averageSpeed() const { return averageSpeed_; }
    double averageAltitude() const { return averageAltitude_; }
    double verticalSpeed() const { return verticalSpeed_; }
    double glideRatio() const { return glideRatio_; }
    double slope() const { return slope_; }
    double slopeAngle() const { return slopeAngle_; }
    double altitudeAscent() const { return altitudeAscent_; }
    double altitudeDescent() const { return altitudeDescent_; }
    double calculatedAverageSpeed() const { return calculatedAverageSpeed_; }
    double rollingAverageSpeed() const { return rollingAverageSpeed_; }
    bool zeroSpeed() const { return zeroSpeed_; }
    PaceTimerClock paceTimerClock() const { return paceTimerClock_; }
    const std::optional<LocationFix>& currentLocation() const { return currentLocation_; }
    const std::optional<LocationFix>& previousLocation() const { return previousLocation_; }
    std::optional<double> lastMeasuredAltitude() const { return lastMeasuredAltitude_; }

    // Moves `current` towards `target` by at most `step`.
    static double ramp(double current, double target, double step);
    // Inserts `value` at the front, keeps at most `maximum` values, returns their mean.
    static double rollingAverage(std::deque<double>& list, std::size_t maximum, double value);

  private:
    void twoSecondTick();
    void fiveSecondTick();
    void zeroTimerFired();
    void publish();
    void reevaluateClock();
    void ascentDescent(double altitude);

    std::shared_ptr<RunLoop> loop_;
    VelocityManagerDelegate* delegate_ = nullptr;
    std::optional<LocationFix> currentLocation_, previousLocation_;
    double calculatedAverageSpeed_ = 0, rollingAverageSpeed_ = 0, averageSpeed_ = 0;
    double averageAltitude_ = 0, verticalSpeed_ = 0;
    bool altitudeSeeded_ = false;
    bool zeroSpeed_ = false;
    std::deque<double> rollingAverageSpeedArray_, rollingAverageAltitudeArray_;
    std::deque<double> glideRatioDistanceArray_, glideRatioAltitudeArray_;
    double glideRatio_ = 0, slope_ = 0, slopeAngle_ = 0;
    std::optional<double> lastMeasuredAltitude_;
    double altitudeAscent_ = 0, altitudeDescent_ = 0;
    std::shared_ptr<Timer> zeroTimer_, twoSecondTimer_, fiveSecondTimer_;
    PaceTimerClock paceTimerClock_ = PaceTimerClock::twoSeconds;
};

} // namespace velmora
