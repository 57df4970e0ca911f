#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

class PersistentStore;

// A look at the health of a store file: SQLite's own integrity check, tables the store's version
// should have and lacks, points that belong to nothing, and objects that lack their identity. Reading only;
// maintenance does the repairs.
struct StoreCheckReport {
    std::vector<std::string> integrityProblems; // empty when SQLite finds the file sound
    // (entity, count) for TrackPoint, CoursePoint and SpeedAltitudePoint.
    std::vector<std::pair<std::string, std::int64_t>> orphanedPoints;
    // (entity, count) for every entity with a `uniqueID`, counting absent and empty texts.
    std::vector<std::pair<std::string, std::int64_t>> missingUniqueIDs;

    bool isSound() const { return integrityProblems.empty(); }
};

class StoreCheck {
  public:
    static Result<StoreCheckReport> run(const PersistentStore& store);
    // The store file checked without opening the store, so that a store too damaged to open
    // (its schema unreadable, a table lost) is still examined. Every problem found is reported,
    // whatever fails after it; an Error only when the file cannot be opened at all.
    static Result<StoreCheckReport> runOnFile(const std::filesystem::path& file);
};

} // namespace velmora
