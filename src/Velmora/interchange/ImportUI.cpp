/*
 * Turns an import's counts into the localised result dialog and shows its title and message
 * through an alert surface, when one is given.
 */
#include "Velmora/interchange/ImportUI.hpp"

#include "Platform/StringFormat.hpp"

namespace velmora {

ImportDialog ImportDialog::forCounts(long long waypoints, long long tracks, long long overlays,
                                     const std::string& fileName) {
    ImportDialog dialog;
    const std::string w = std::to_string(waypoints);
    const std::string t = std::to_string(tracks);
    // Any overlay selects the three-count message, so the singular form applies only without
    // overlays.
    if (overlays > 0)
        dialog.message =
            localizedStringWithFormat("Imported %@ waypoints, %@ tracks and %@ overlays from %@.", w, t,
                                      std::to_string(overlays), fileName);
    else if (waypoints == 1)
        dialog.message =
            localizedStringWithFormat("Imported %@ waypoint and %@ tracks from %@.", w, t, fileName);
    else
        dialog.message =
            localizedStringWithFormat("Imported %@ waypoints and %@ tracks from %@.", w, t, fileName);
    // The title depends on all three counts: 0, 0, 0 gives "Error!", while 0 waypoints and 1 track
    // gives "Complete".
    const bool nothing = waypoints < 1 && tracks < 1 && overlays < 1;
    dialog.title = Localization::localized(nothing ? "Error!" : "Complete");
    return dialog;
}

void ImportDialog::showDialogForTracks(long long tracks, long long waypoints, long long overlays,
                                       const std::string& fileName, ImportUI* ui) {
    if (!ui) return;
    // Tracks come before waypoints here, the reverse of forCounts' parameter order.
    const auto dialog = forCounts(waypoints, tracks, overlays, fileName);
    ui->showAlert(dialog.title, dialog.message);
}

} // namespace velmora
