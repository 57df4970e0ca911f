#pragma once

#include <string>

namespace velmora {

// What an import shows the user: an alert with a title, a message and one "OK" button. The
// command line prints it; tests record it. Called on the main thread.
class ImportUI {
  public:
    virtual ~ImportUI() = default;
    virtual void showAlert(const std::string& title, const std::string& message) = 0;
};

// The result dialog of an import (all texts localised): "Imported %@ waypoints and %@ tracks
// from %@." ("waypoint" for exactly one), or with overlays "Imported %@ waypoints, %@ tracks and
// %@ overlays from %@."; titled "Error!" when all three counts are below 1, else "Complete".
struct ImportDialog {
    std::string title;
    std::string message;

    static ImportDialog forCounts(long long waypoints, long long tracks, long long overlays,
                                  const std::string& fileName);
    static void showDialogForTracks(long long tracks, long long waypoints, long long overlays,
                                    const std::string& fileName, ImportUI* ui);
};

} // namespace velmora
