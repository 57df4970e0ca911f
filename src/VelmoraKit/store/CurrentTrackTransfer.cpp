/*
 * Moves the course points and speed and altitude samples of a recording to its saved track, using
 * one SQL UPDATE per relationship inside a single write transaction on a fresh connection. The
 * relationship descriptions of both entities supply the point table and the two owner columns.
 */
#include "VelmoraKit/store/CurrentTrackTransfer.hpp"

#include "VelmoraKit/model/CurrentTrack.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <string>

namespace velmora {

using detail::identifier;

Status CurrentTrackTransfer::movePoints(const PersistentStore& store, std::int64_t currentTrackKey,
                                        std::int64_t trackKey) {
    auto db = store.openConnection();
    if (!db) return db.error();
    auto& connection = **db;
    // BEGIN IMMEDIATE takes the write lock at once, so no other writer can slip in between the two
    // UPDATEs.
    if (auto s = connection.exec("BEGIN IMMEDIATE"); !s) return s;
    auto work = [&]() -> Status {
        for (const char* relationship : {"coursePoints", "speedAltitudePoints"}) {
            const auto* from = CurrentTrack::entity().relationshipNamed(relationship);
            const auto* to = Track::entity().relationshipNamed(relationship);
            // Both entities must point into the same table, or one UPDATE could not reassign the
            // rows.
            if (!from || !to || from->destination != to->destination)
                return Error(std::string("no points to move through ") + relationship, store.url().string());
            // Each row owned by the current track gets the track's key and loses its current-track
            // link: rows with current-track key 7 become rows of track 12, with the current-track
            // column set to NULL.
            const std::string sql = "UPDATE " + StoreSchema::tableName(*from->destination) + " SET " +
                                    identifier(to->inverseColumn) + " = ?1, " +
                                    identifier(from->inverseColumn) + " = NULL WHERE " +
                                    identifier(from->inverseColumn) + " = ?2";
            auto statement = SQLiteStatement::prepare(connection, sql);
            if (!statement) return statement.error();
            if (auto s = (*statement)->bindInteger(1, trackKey); !s) return s;
            if (auto s = (*statement)->bindInteger(2, currentTrackKey); !s) return s;
            if (auto s = (*statement)->run(); !s) return s;
        }
        return connection.exec("COMMIT");
    };
    // Any failed step, COMMIT included, rolls back, so either both relationships move or neither
    // does.
    if (auto s = work(); !s) {
        connection.rollBackAfter(s.error().message);
        return s;
    }
    return {};
}

} // namespace velmora
