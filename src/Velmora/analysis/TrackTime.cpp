/*
 * Keeps running time against a baseline date: timeElapsed holds the time run up to baselineDate,
 * and pause and resume move the baseline to now, so totalTime is timeElapsed plus the current
 * running stretch.
 */
#include "Velmora/analysis/TrackTime.hpp"

#include "Velmora/analysis/ConvertTimeDistance.hpp"

namespace velmora {

TrackTime::TrackTime(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    startDate = baselineDate = clock_->now();
}

void TrackTime::start() {
    startDate = baselineDate = clock_->now();
    timeElapsed = pauseTime = totalTime = 0;
}

void TrackTime::update() {
    if (state != State::running) return;
    // Example: timeElapsed 60 s and a baseline 10 s ago give totalTime 70 s.
    totalTime = timeElapsed + clock_->now().timeIntervalSinceDate(baselineDate);
}

void TrackTime::pause() {
    if (state != State::running) return;
    state = State::paused;
    const Date now = clock_->now();
    totalTime = timeElapsed + now.timeIntervalSinceDate(baselineDate);
    baselineDate = now;
    // Folding the stretch into timeElapsed lets resume start a fresh baseline without losing it.
    timeElapsed = totalTime;
}

void TrackTime::resume() {
    if (state != State::paused) return;
    state = State::running;
    const Date now = clock_->now();
    // While paused, baselineDate marks the start of the pause, so the gap to now is the pause's
    // length.
    pauseTime += now.timeIntervalSinceDate(baselineDate);
    baselineDate = now;
}

std::string TrackTime::time() const { return ConvertTimeDistance::convertSecondsToTime(totalTime); }

} // namespace velmora
