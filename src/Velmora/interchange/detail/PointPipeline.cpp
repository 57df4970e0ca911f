/*
 * Gathers course points into batches on the reader's thread and writes each full batch through the
 * PointBatchWriter as a task on the serial queue. The semaphore limits how many batches are posted
 * but not yet written, and emptied vectors return through spares_ under the mutex. The first
 * writer error stays in failed_ and stops later writes. finish, commit, abandon and the destructor
 * all wait for the queue before they use the writer or return.
 */
#include "Velmora/interchange/detail/PointPipeline.hpp"

namespace velmora::detail {

PointPipeline::PointPipeline(std::unique_ptr<PointBatchWriter> writer, SerialQueue& queue,
                             std::function<void(std::uint64_t)> progress)
    : writer_(std::move(writer)), progress_(std::move(progress)), queue_(queue) {
    batch_.reserve(kBatchPoints);
}

// The queued tasks capture `this`, so the destructor must wait for them to finish before the
// members go.
PointPipeline::~PointPipeline() { queue_.waitUntilIdle(); }

std::optional<Error> PointPipeline::failure() {
    std::lock_guard lock(mutex_);
    return failed_;
}

void PointPipeline::post() {
    if (batch_.empty()) return;
    // Blocks while kBatchesInFlight batches are outstanding; each task releases its slot after
    // writing.
    slots_.acquire();
    // The batches written come back as spares, so that no batch costs fresh memory (a megabyte
    // each, which the system would hand out page by page).
    std::vector<CoursePointValues> next;
    {
        std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            next = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    next.reserve(kBatchPoints);
    auto batch = std::make_shared<std::vector<CoursePointValues>>(std::move(batch_));
    batch_ = std::move(next);
    handed_ += batch->size();
    queue_.async([this, batch] {
        bool failed;
        {
            std::lock_guard lock(mutex_);
            failed = failed_.has_value();
        }
        // After a failure, the rest of this batch and every later batch are skipped, but their
        // vectors still come back as spares.
        for (std::size_t i = 0; i < batch->size() && !failed; ++i)
            if (auto added = writer_->add((*batch)[i]); !added) {
                std::lock_guard lock(mutex_);
                failed_ = added.error();
                failed = true;
            }
        batch->clear();
        {
            std::lock_guard lock(mutex_);
            spares_.push_back(std::move(*batch));
        }
        slots_.release();
    });
    // Reports points handed to the queue, not points already written.
    if (progress_) progress_(handed_);
}

Status PointPipeline::add(const CoursePointValues& point) {
    batch_.push_back(point);
    if (batch_.size() < kBatchPoints) return Status::success();
    post();
    if (auto failed = failure()) return *failed;
    return Status::success();
}

Status PointPipeline::finish() {
    post();
    queue_.waitUntilIdle();
    if (auto failed = failure()) return *failed;
    return writer_->flush();
}

Status PointPipeline::commit(std::int64_t ownerKey) {
    queue_.waitUntilIdle();
    return writer_->commit(ownerKey);
}

Status PointPipeline::abandon() {
    queue_.waitUntilIdle();
    batch_.clear();
    return writer_->abandon();
}

} // namespace velmora::detail
