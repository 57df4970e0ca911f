#pragma once

#include "Platform/Clock.hpp"

#include <memory>
#include <string>

namespace velmora {

// The elapsed-time keeper of a recording: `totalTime` counts running time only, paused
// stretches go into `pauseTime`. Reads the time from its clock (the shared clock unless given).
class TrackTime {
  public:
    enum class State { running = 0, paused = 1 };

    explicit TrackTime(std::shared_ptr<Clock> clock = Clock::shared());

    // Restarts every time from zero now (the state stays as it is).
    void start();
    // Running only: totalTime = timeElapsed + seconds since baselineDate.
    void update();
    // Running only.
    void pause();
    // Paused only: the paused stretch goes into pauseTime.
    void resume();
    // totalTime as a clock text ("mm:ss", "hh:mm:ss").
    std::string time() const;

    Date startDate;
    Date baselineDate;
    double pauseTime = 0;   // seconds
    double timeElapsed = 0; // seconds, running time up to baselineDate
    double totalTime = 0;   // seconds
    State state = State::running;

  private:
    std::shared_ptr<Clock> clock_;
};

} // namespace velmora
