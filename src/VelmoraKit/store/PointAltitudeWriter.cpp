/*
 * Runs altitude updates for course points on its own connection. `open` takes that connection from
 * the store and prepares a single UPDATE on the course point table. `setAltitudes` then binds and
 * runs that statement once per entry, all inside one transaction.
 */
#include "VelmoraKit/store/PointAltitudeWriter.hpp"

#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

namespace velmora {

PointAltitudeWriter::PointAltitudeWriter(std::shared_ptr<PersistentStore> store) : store_(std::move(store)) {}

PointAltitudeWriter::~PointAltitudeWriter() = default;

Result<std::unique_ptr<PointAltitudeWriter>>
PointAltitudeWriter::open(std::shared_ptr<PersistentStore> store) {
    auto db = store->openConnection();
    if (!db) return db.error();
    // The writer keeps the store alive for as long as its connection exists.
    std::unique_ptr<PointAltitudeWriter> writer(new PointAltitudeWriter(std::move(store)));
    writer->db_ = std::move(*db);
    auto update = SQLiteStatement::prepare(
        *writer->db_, "UPDATE " + StoreSchema::tableName(CoursePoint::entity()) + " SET " +
                          detail::identifier("altitude") + " = ?1 WHERE \"pk\" = ?2");
    if (!update) return update.error();
    writer->update_ = std::move(*update);
    return writer;
}

Status PointAltitudeWriter::setAltitudes(std::span<const Altitude> altitudes) {
    // An empty span succeeds without starting a transaction.
    if (altitudes.empty()) return {};
    // IMMEDIATE takes the write lock up front, so a busy store fails here before any row changes.
    if (auto s = db_->exec("BEGIN IMMEDIATE"); !s) return s;
    for (const auto& [key, altitude] : altitudes) {
        Status s = update_->bindDouble(1, altitude);
        if (s) s = update_->bindInteger(2, key);
        // An UPDATE that matches no row still succeeds, which is how a deleted point is passed
        // over.
        if (s) s = update_->run();
        // Reset even after a failure, so the statement can be bound again on the next call.
        update_->reset();
        if (!s) {
            db_->rollBackAfter(s.error().message);
            return s;
        }
    }
    // A failed COMMIT is rolled back too, so the connection is not left inside a transaction.
    if (auto s = db_->exec("COMMIT"); !s) {
        db_->rollBackAfter(s.error().message);
        return s;
    }
    return {};
}

} // namespace velmora
