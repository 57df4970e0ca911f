#include "Velmora/interchange/ImportEnding.hpp"

#include "Velmora/interchange/ElevationService.hpp"
#include "Velmora/interchange/FormatRegistry.hpp"

#include <utility>

namespace velmora {

void ImportEnding::end(const ImportRequest& request, ImportOutcome outcome, const std::string& name,
                       ManagedObjectContext& context) {
    // A file that could not be read stored nothing, and says so as any empty import does: the
    // cause goes to the completion, which names the file.
    if (request.showDialog)
        ImportDialog::showDialogForTracks(outcome.trackCount(), outcome.waypointCount(), outcome.overlays,
                                          name, request.ui.get());
    const auto format = FormatRegistry::readerForUrl(request.url);
    if (!outcome.error && format && (*format)->completesAltitudes)
        if (auto completed = ElevationService::addElevationToTrackArray(context, outcome.tracks); !completed)
            outcome.elevationError = completed.error();
    if (request.completion) request.completion(outcome);
}

} // namespace velmora
