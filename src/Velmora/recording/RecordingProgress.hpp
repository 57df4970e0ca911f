#pragma once

namespace velmora {

// The state of the recording that the parts watching it (waypoint alerts, live values) read at
// the moment they need it; the recording session supplies it.
struct RecordingProgress {
    bool isTrackingUser = false;   // recording and not paused
    bool autoPauseTrigger = false; // the pause, if any, was made by auto-pause
    double totalTime = 0;          // seconds on the recording clock
    double distanceTraveled = 0;   // metres recorded so far
    double avgSpeed = 0;           // metres per second: the last smoothed speed of the velocity manager
    double averageSpeed = 0; // metres per second: the current track's distance over its time, 0 when none
};

} // namespace velmora
