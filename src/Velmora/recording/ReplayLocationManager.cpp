#include "Velmora/recording/ReplayLocationManager.hpp"

#include <algorithm>

namespace velmora {

ReplayLocationManager::ReplayLocationManager(std::shared_ptr<RunLoop> loop, ReplayLog log, ReplayPace pace)
    : LocationManager(std::move(loop)), log_(std::move(log)), pace_(pace) {}

ReplayLocationManager::~ReplayLocationManager() {
    if (timer_) timer_->invalidate();
}

std::optional<Date> ReplayLocationManager::firstTimestamp() const {
    if (log_.fixes.empty()) return std::nullopt;
    return log_.fixes.front().timestamp;
}

void ReplayLocationManager::beginLocationUpdates() {
    startedAt_ = runLoop()->clock()->now();
    if (!finished()) startedLogTime_ = log_.fixes[next_].timestamp;
    scheduleNext();
}

void ReplayLocationManager::endLocationUpdates() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ReplayLocationManager::scheduleNext() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (finished()) return;
    const Date due = log_.fixes[next_].timestamp;
    const Date now = runLoop()->clock()->now();
    double delay = 0;
    if (pace_.isLogTime()) {
        delay = due.timeIntervalSinceDate(now);
    } else {
        const double logElapsed = due.timeIntervalSinceDate(startedLogTime_);
        delay = logElapsed / pace_.speed - now.timeIntervalSinceDate(startedAt_);
    }
    // Timers hold the manager only while it lives: the destructor invalidates the timer.
    timer_ = runLoop()->postAfter(std::max(delay, 0.0), [this] { fireDue(); });
}

void ReplayLocationManager::fireDue() {
    timer_.reset();
    if (!isUpdatingLocation() || finished()) return;
    // The fix that fell due, and with it every later fix that is due as well (same time stamp,
    // or a time stamp that went backwards).
    const Date first = log_.fixes[next_].timestamp;
    std::vector<LocationFix> batch{log_.fixes[next_++]};
    while (!finished() && log_.fixes[next_].timestamp <= first)
        batch.push_back(log_.fixes[next_++]);
    deliverLocations(batch);
    if (isUpdatingLocation()) scheduleNext();
}

} // namespace velmora
