#pragma once

#include "Platform/FileLock.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class SQLiteDatabase;
namespace detail {
class PointRowInserter;
} // namespace detail

class PersistentStore;

// The bulk insert path for the points of one track (course points and speed and altitude
// samples), for readers of long files (track archives, GPX, KML, NMEA): points go straight into
// the store in transactions of `batchSize` rows on a connection of their own, without stored
// objects, so memory stays flat however long the track.
//
// A file is read whole or not at all. The points are written under an owner key that has no row
// yet - the key of the new track, inserted into the caller's context and saved by it at the end,
// or a stand-in key when the archive replaces the points of a track already stored - and the
// store remembers that key as unfinished in the first batch's transaction. Until the owner's row
// is saved nothing shows the points. Then `commit` makes them the owner's (moving them from the
// stand-in and removing the owner's old points in one transaction) and forgets the mark. A
// reader that fails calls `abandon`; a process killed halfway leaves the mark, and a later
// opening of the store deletes the points of every marked key that still has no row
// (`removeUnfinishedPoints`), so only whole imports are ever seen.
//
// Other processes open the store while an import runs (a listing, a recording, a second
// import), and a mark alone cannot say whether its import is still going: the writer holds a
// file lock named after its key from before the mark is written until after it is dropped. The
// system ends that lock with the process, so the clean-up takes only marks whose lock is free.
//
// Error contract: every failure comes back as an Error with SQLite's message and the store file;
// after one the writer does nothing more but `abandon`.
class PointBatchWriter {
  public:
    // Rows per transaction: large enough that commits cost little, small enough that another
    // writer of the store waits only briefly.
    static constexpr std::size_t kDefaultBatchSize = 20000;

    // Points of `ownerEntity` ("Track") filed under its key `ownerKey`, written through the
    // relationships "coursePoints" and "speedAltitudePoints".
    static Result<std::unique_ptr<PointBatchWriter>> open(const std::shared_ptr<PersistentStore>& store,
                                                          const EntityDescription& ownerEntity,
                                                          std::int64_t ownerKey,
                                                          std::size_t batchSize = kDefaultBatchSize);
    // A writer under a stand-in key of `ownerEntity` that no object will ever have: for points
    // that replace a stored owner's at `commit`.
    static Result<std::unique_ptr<PointBatchWriter>> openStandIn(std::shared_ptr<PersistentStore> store,
                                                                 const EntityDescription& ownerEntity,
                                                                 std::size_t batchSize = kDefaultBatchSize);
    ~PointBatchWriter();
    PointBatchWriter(const PointBatchWriter&) = delete;
    PointBatchWriter& operator=(const PointBatchWriter&) = delete;

    Status add(const CoursePointValues& point);
    Status add(const SpeedAltitudePointValues& sample);
    // Ends the open batch.
    Status flush();
    // Called after every batch that reached the store, with the number of points stored so far
    // (progress displays).
    void setProgress(std::function<void(std::uint64_t)> progress) { progress_ = std::move(progress); }
    std::uint64_t coursePointCount() const { return coursePoints_; }
    std::uint64_t speedAltitudePointCount() const { return samples_; }

    // After the owner's row was saved: the points become the owner's. With a stand-in key the
    // points of `ownerKey` that were there before are deleted and the new ones moved onto it.
    Status commit(std::int64_t ownerKey);
    // Deletes every point written and the mark.
    Status abandon();

    // At the opening of the store at `storeFile`: the points of imports whose process ended
    // before they finished go; those of imports still running stay untouched.
    static Status removeUnfinishedPoints(SQLiteDatabase& db, const std::filesystem::path& storeFile);

  private:
    PointBatchWriter(std::shared_ptr<PersistentStore> store, const EntityDescription& ownerEntity,
                     std::int64_t ownerKey, bool standIn, std::size_t batchSize);
    Status begin();
    Status rowAdded();
    Status endBatch();
    Status fail(Status status);
    // Removes this import's mark, inside the caller's transaction.
    Status dropMark();

    std::shared_ptr<PersistentStore> store_;
    const EntityDescription& ownerEntity_;
    std::int64_t ownerKey_;
    bool standIn_;
    std::size_t batchSize_;
    std::unique_ptr<SQLiteDatabase> db_;
    const EntityDescription* courseEntity_ = nullptr;
    const EntityDescription* sampleEntity_ = nullptr;
    std::unique_ptr<detail::PointRowInserter> coursePointInsert_;
    std::unique_ptr<detail::PointRowInserter> sampleInsert_;
    std::optional<FileLock> lock_; // held while the mark may exist
    bool marked_ = false;
    bool inBatch_ = false;
    std::size_t inThisBatch_ = 0;
    std::uint64_t coursePoints_ = 0;
    std::uint64_t samples_ = 0;
    bool failed_ = false;
    std::function<void(std::uint64_t)> progress_;
};

} // namespace velmora
