#pragma once

#include "Velmora/interchange/ImportRequest.hpp"

#include <string>

namespace velmora {

class ManagedObjectContext;

// How every reader ends the import of one document, whatever its format: the result dialog when
// the request asks for it ("Imported %@ waypoints and %@ tracks from %@." and its kin, titled
// "Error!" when nothing was stored, a file that could not be read included), the altitude
// completion of the new tracks for the formats that may come without altitudes, then the
// completion. `name` is the base name the import is filed under; `context` holds the new objects.
class ImportEnding {
  public:
    static void end(const ImportRequest& request, ImportOutcome outcome, const std::string& name,
                    ManagedObjectContext& context);
};

} // namespace velmora
