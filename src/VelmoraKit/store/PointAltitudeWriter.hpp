#pragma once

#include "Platform/Result.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace velmora {

class SQLiteDatabase;
class SQLiteStatement;

class PersistentStore;

// Writes altitudes into course points already in the store, straight into their rows on a
// connection of its own: the altitude completion of imported tracks streams a track's points and
// must not make a stored object of each (a track of a million points would hold them all until
// the save). One transaction per call, so a reader of the track sees a request's altitudes all
// or none.
//
// Objects that a context already holds for these points keep their old values until refreshed
// (`refreshObject`), as after any bulk write. Error contract: every failure comes back as an
// Error with SQLite's message and the store file; the transaction of the failed call is rolled
// back.
class PointAltitudeWriter {
  public:
    struct Altitude {
        std::int64_t primaryKey; // of the CoursePoint
        double altitude;         // metres
    };

    static Result<std::unique_ptr<PointAltitudeWriter>> open(std::shared_ptr<PersistentStore> store);
    ~PointAltitudeWriter();
    PointAltitudeWriter(const PointAltitudeWriter&) = delete;
    PointAltitudeWriter& operator=(const PointAltitudeWriter&) = delete;

    // Sets each point's altitude; a point no longer in the store is passed over.
    Status setAltitudes(std::span<const Altitude> altitudes);

  private:
    explicit PointAltitudeWriter(std::shared_ptr<PersistentStore> store);

    std::shared_ptr<PersistentStore> store_;
    std::unique_ptr<SQLiteDatabase> db_;
    std::unique_ptr<SQLiteStatement> update_;
};

} // namespace velmora
