#pragma once

#include "Platform/Result.hpp"

#include <cstdint>

namespace velmora {

class PersistentStore;

// Hands the points of the recording over to the track it was saved as: every course point and
// speed and altitude sample of the current track becomes the track's, in one transaction straight
// in the store. A day of 1 Hz fixes is 86,400 points; moved one stored object at a time they
// would all be loaded and held until the save.
//
// Both owners' rows must be saved first. Objects already loaded by a context keep their old
// links until refreshed. Error contract: SQLite's message and the store file; on failure nothing
// moved.
class CurrentTrackTransfer {
  public:
    static Status movePoints(const PersistentStore& store, std::int64_t currentTrackKey,
                             std::int64_t trackKey);
};

} // namespace velmora
