#include "Velmora/recording/ReplayLocationManager.hpp"

#include <algorithm>

namespace velmora {

ReplayLocationManager::ReplayLocationManager(std::shared_ptr<RunLoop> loop, ReplayLog log)
    : LocationManager(std::move(loop)), log_(std::move(log)) {}

ReplayLocationManager::~ReplayLocationManager() {
    if (timer_) timer_->invalidate();
}

std::optional<Date> ReplayLocationManager::firstTimestamp() const {
    if (log_.fixes.empty()) return std::nullopt;
    return log_.fixes.front().timestamp;
}

void ReplayLocationManager::beginLocationUpdates() { scheduleNext(); }

void ReplayLocationManager::endLocationUpdates() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ReplayLocationManager::scheduleNext() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (finished()) return;
    const double delay = log_.fixes[next_].timestamp.timeIntervalSinceDate(runLoop()->clock()->now());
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
