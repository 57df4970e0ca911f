#pragma once

#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <vector>

namespace velmora::detail {

// Course points of one track handed from a reader to its PointBatchWriter on a queue of their
// own, so reading the file and writing the store run side by side: a million GPX points took
// 4.3 s one after the other and the store's share alone is 1.7 s. At most kBatchesInFlight
// batches wait, so memory stays bounded however fast the reader is.
//
// Error contract: the first failure of the writer comes back from `add` (late, at a later
// batch), `finish` or `failure`; after one, points are dropped. `abandon` removes what was written.
class PointPipeline {
  public:
    static constexpr std::size_t kBatchPoints = 4096;
    static constexpr std::ptrdiff_t kBatchesInFlight = 4;

    // `queue`: where the writes run; one queue serves every track of a file, one after another.
    PointPipeline(std::unique_ptr<PointBatchWriter> writer, SerialQueue& queue,
                  std::function<void(std::uint64_t)> progress);
    ~PointPipeline();
    PointPipeline(const PointPipeline&) = delete;
    PointPipeline& operator=(const PointPipeline&) = delete;

    Status add(const CoursePointValues& point);
    // Writes what is left and waits for the writer.
    Status finish();
    Status commit(std::int64_t ownerKey);
    Status abandon();
    std::uint64_t count() const { return handed_; }

  private:
    void post();
    std::optional<Error> failure();

    std::unique_ptr<PointBatchWriter> writer_;
    std::function<void(std::uint64_t)> progress_;
    SerialQueue& queue_;
    std::counting_semaphore<kBatchesInFlight> slots_{kBatchesInFlight};
    std::vector<CoursePointValues> batch_;
    std::uint64_t handed_ = 0;
    std::mutex mutex_;
    std::optional<Error> failed_;
    std::vector<std::vector<CoursePointValues>> spares_;
};

} // namespace velmora::detail
