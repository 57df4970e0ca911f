/*
 * Derives a smoothed ground speed, a vertical speed, a glide ratio and slope, and the total ascent
 * and descent from a stream of location fixes. updateSpeedWithLocation compares each new fix with
 * the two accepted before it to compute a raw speed and feed the rolling averages. Two repeating
 * timers, every 2 and 5 seconds, ramp the published speed toward those values; which one publishes
 * depends on the current speed. A one-shot timer, rearmed by every accepted fix, ramps the speed
 * toward zero when fixes stop coming.
 */
#include "Velmora/recording/VelocityManager.hpp"

#include <cmath>
#include <numeric>

namespace velmora {

VelocityManager::VelocityManager(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {
    // The timers reach the manager only while it lives: the destructor invalidates them.
    twoSecondTimer_ = loop_->scheduleTimer(2.0, true, [this](Timer&) { twoSecondTick(); });
    fiveSecondTimer_ = loop_->scheduleTimer(5.0, true, [this](Timer&) { fiveSecondTick(); });
}

VelocityManager::~VelocityManager() {
    for (auto* timer : {&twoSecondTimer_, &fiveSecondTimer_, &zeroTimer_})
        if (*timer) (*timer)->invalidate();
}

// Moves current toward target by at most step. Example: ramp(10, 30, 15) gives 25, and then 30.
double VelocityManager::ramp(double current, double target, double step) {
    if (current + step < target) return current + step;
    if (current - step > target) return current - step;
    return target;
}

// The newest value goes to the front and the oldest beyond maximum is dropped. Until the list is
// full, the mean covers fewer values.
double VelocityManager::rollingAverage(std::deque<double>& list, std::size_t maximum, double value) {
    list.push_front(value);
    if (list.size() > maximum) list.pop_back();
    return std::accumulate(list.begin(), list.end(), 0.0) / static_cast<double>(list.size());
}

void VelocityManager::updateSpeedWithLocation(const LocationFix& location) {
    // The first fix only seeds both remembered fixes.
    if (!currentLocation_ || !previousLocation_) {
        currentLocation_ = location;
        previousLocation_ = location;
        return;
    }
    const LocationFix& m = *currentLocation_;
    const LocationFix& p = *previousLocation_;
    const double dLM = location.distanceFromLocation(m);
    const double t1 = location.timestamp.timeIntervalSinceDate(m.timestamp);
    // Rejected fixes leave the remembered fixes alone, so the next interval is measured from the
    // last accepted fix.
    if (location.horizontalAccuracy < 0) return;
    // No interval, no speed: see the class comment.
    if (t1 <= 0) return;

    const double dPM = p.distanceFromLocation(m);
    const double dPL = p.distanceFromLocation(location);
    // Progressing means the new fix lies farther from P than both the step P to M and the step M
    // to L, so the motion went on past M.
    bool progressing = dPM < dPL && dLM < dPL;
    const bool valid = t1 >= kMinimumStepSeconds && dLM >= kMinimumStepMetres;
    const double s = location.speed;
    if (!valid && !progressing && s < 0) return;
    // A short step with no receiver speed falls back on the speed across both steps.
    if (!valid && s < 0) progressing = true;

    // P is never later than M (fixes not later than M are ignored), so t2 >= t1 > 0.
    const double t2 = location.timestamp.timeIntervalSinceDate(p.timestamp);
    const double twoStepSpeed = dPL / t2;
    const double meanSpeed = (dLM / t1 + twoStepSpeed) / 2.0;
    double raw = valid ? meanSpeed : (progressing ? twoStepSpeed : meanSpeed);
    if (raw < kRawSpeedFloor) raw = 0.0;

    double speed = raw;
    if (valid) {
        // A valid step averages the computed speed with the receiver's speed when that speed is
        // positive.
        speed = s > 0 ? (raw + s) / 2.0 : raw;
    } else if (!progressing) {
        speed = s > 0 ? s : raw / 2.0; // s is 0 here: a negative s made the step progressing
    }

    calculatedAverageSpeed_ = speed;
    // Shifting P to M and M to the new fix is why P is never later than M.
    previousLocation_ = m;
    currentLocation_ = location;
    zeroSpeed_ = false;
    rollingAverageSpeed_ = rollingAverage(rollingAverageSpeedArray_, 3, calculatedAverageSpeed_);

    const double a = rollingAverage(rollingAverageAltitudeArray_, 3, location.altitude);
    // The first altitude has nothing to climb from: against the initial 0 it would read as a
    // climb of the whole altitude (hundreds of m/s) and skew the glide ratio for 15 steps.
    const double climb = altitudeSeeded_ ? a - averageAltitude_ : 0.0;
    altitudeSeeded_ = true;
    verticalSpeed_ = climb / t1;
    averageAltitude_ = a;

    // The glide ratio uses the mean of the last 15 step distances over the mean of the last 15
    // climbs. When the mean climb is 0, the slope keeps its last value.
    const double meanStep = rollingAverage(glideRatioDistanceArray_, 15, dLM);
    const double meanClimb = rollingAverage(glideRatioAltitudeArray_, 15, climb);
    if (meanClimb == 0.0) {
        glideRatio_ = 0.0;
    } else {
        glideRatio_ = meanStep / meanClimb;
        if (meanStep > 0) {
            slope_ = 1.0 / glideRatio_;
            slopeAngle_ = std::atan(slope_) * 180.0 / M_PI;
        } else {
            slope_ = 0.0;
            slopeAngle_ = 0.0;
        }
    }

    if (zeroTimer_) zeroTimer_->invalidate();
    // Each accepted fix pushes the zero-speed deadline back. The deadline fires only after
    // kZeroSpeedSeconds without an accepted fix.
    zeroTimer_ = loop_->postAfter(kZeroSpeedSeconds, [this] { zeroTimerFired(); });
    ascentDescent(averageAltitude_);
}

void VelocityManager::resetAltitude() {
    altitudeAscent_ = 0.0;
    altitudeDescent_ = 0.0;
}

// The reference altitude moves only when the change reaches kAltitudeHysteresis. Smaller changes
// therefore add up against the old reference until together they cross it.
void VelocityManager::ascentDescent(double altitude) {
    if (!lastMeasuredAltitude_) {
        lastMeasuredAltitude_ = altitude;
    } else if (altitude - *lastMeasuredAltitude_ >= kAltitudeHysteresis) {
        altitudeAscent_ += altitude - *lastMeasuredAltitude_;
        lastMeasuredAltitude_ = altitude;
    } else if (*lastMeasuredAltitude_ - altitude >= kAltitudeHysteresis) {
        altitudeDescent_ += *lastMeasuredAltitude_ - altitude;
        lastMeasuredAltitude_ = altitude;
    }
}

void VelocityManager::publish() {
    if (delegate_) delegate_->velocityManagerDidUpdateSpeed(averageSpeed_);
}

void VelocityManager::reevaluateClock() {
    paceTimerClock_ =
        averageSpeed_ > kTwoSecondClockSpeed ? PaceTimerClock::twoSeconds : PaceTimerClock::fiveSeconds;
}

void VelocityManager::twoSecondTick() {
    // Publishes on the 2-second clock, or at any speed above kFastSpeed, stepping at most 15
    // toward the raw speed, or toward 0 once fixes have stopped.
    if (paceTimerClock_ == PaceTimerClock::twoSeconds || calculatedAverageSpeed_ > kFastSpeed) {
        averageSpeed_ = ramp(averageSpeed_, zeroSpeed_ ? 0.0 : calculatedAverageSpeed_, 15.0);
        publish();
    }
    reevaluateClock();
}

void VelocityManager::fiveSecondTick() {
    if (paceTimerClock_ == PaceTimerClock::fiveSeconds) {
        // The 5-second clock follows the 3-fix rolling average in steps of 5, and decays toward 0
        // in steps of 10 once fixes have stopped.
        averageSpeed_ =
            zeroSpeed_ ? ramp(averageSpeed_, 0.0, 10.0) : ramp(averageSpeed_, rollingAverageSpeed_, 5.0);
        publish();
    }
    reevaluateClock();
}

// Publishes at once when fixes stop, with one step of 5 toward 0. The ticks then carry it the rest
// of the way.
void VelocityManager::zeroTimerFired() {
    zeroTimer_.reset();
    zeroSpeed_ = true;
    averageSpeed_ = ramp(averageSpeed_, 0.0, 5.0);
    publish();
}

} // namespace velmora
