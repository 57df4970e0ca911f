#pragma once

#include "Platform/Value.hpp"
#include "Velmora/recording/LocationFix.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// An alert with its title, message and buttons, in the words the user reads.
struct RecordingAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// Save menu modes (the menu's `trackState`).
enum class SaveMenuMode {
    stopped = 1, // buttons "Pause", "Stop and Save", "Stop and Discard"
    paused = 2,  // buttons "Resume Tracking", "Stop and Save", "Stop and Discard"
    start = 3,   // name, type and folder, confirmed with "Start"
};

// Every screen effect of a recording: the recording controller tells the screens through this
// delegate, with exactly the texts and values the user sees. The command line prints them, tests
// record them; every method does nothing by default.
class RecordingUI {
  public:
    virtual ~RecordingUI() = default;

    // `answer` receives the index of the chosen button; it may be called later, or never.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): kept by implementations for later.
    virtual void showAlert(const RecordingAlert& /*alert*/, std::function<void(std::size_t)> /*answer*/) {}
    virtual void dismissWarning() {}
    // The answer comes back through the controller's save-menu operations.
    virtual void showSaveMenu(SaveMenuMode /*mode*/, const std::string& /*title*/) {}
    virtual void setButtonTitle(const std::string& /*title*/) {}
    virtual void setShortcutItemTitle(const std::string& /*title*/) {}
    // An empty text blanks the value.
    virtual void setDashboardValue(const std::string& /*key*/, const std::string& /*title*/,
                                   const std::string& /*text*/) {}
    virtual void sendWatchState(const Value::Dictionary& /*state*/) {}
    virtual void sendWatchMessage(const Value::Dictionary& /*message*/) {}
    virtual void updateLockScreenActivity() {}
    virtual void endLockScreenActivity() {}
    virtual void endWaypointActivity() {}
    virtual void playSound(const std::string& /*name*/) {}
    virtual void successHaptic() {}
    virtual void postLocalNotification(const std::string& /*title*/, const std::string& /*body*/,
                                       const std::string& /*identifier*/, double /*delaySeconds*/) {}
    // The track line on the map.
    virtual void startTrackLine(const LocationFix& /*start*/) {}
    virtual void extendTrackLine(const LocationFix& /*fix*/) {}
    virtual void removeTrackLine() {}
    virtual void showTrackOnMap(const std::string& /*uniqueID*/) {}
    // A course point was appended to the current track (after the cadence's save, if any).
    virtual void didAddCoursePoint(const LocationFix& /*fix*/, double /*distanceMetres*/) {}
};

} // namespace velmora
