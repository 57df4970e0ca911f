#include "Velmora/recording/LocationSource.hpp"

#include "Velmora/recording/GpsdLocationManager.hpp"
#include "Velmora/recording/GpxLogReader.hpp"
#include "Velmora/recording/NmeaLogReader.hpp"
#include "Velmora/recording/ReplayLocationManager.hpp"

#include <algorithm>

namespace velmora {

namespace {
// How often a paced replay catches up with the wall clock: often enough that fixes arrive
// evenly, and that an interrupt is seen at once.
constexpr double kPaceSeconds = 0.05;
// A replay on the log's clock runs in slices of this much log time, so that `stop` is asked often.
constexpr double kSliceSeconds = 60.0;
} // namespace

Result<std::unique_ptr<LocationSource>>
LocationSource::open(const LocationSourceAddress& address, std::optional<double> speed,
                     const std::function<bool(const LocationFix&)>& keep, std::shared_ptr<Clock> wall) {
    std::unique_ptr<LocationSource> source(new LocationSource());
    source->wall_ = wall ? std::move(wall) : std::make_shared<SystemClock>();
    source->speed_ = speed;
    if (address.kind == LocationSourceAddress::Kind::gpsd) {
        if (speed) return Error("a speed applies to log replays; gpsd runs in real time");
        source->clock_ = source->wall_;
        source->loop_ = std::make_shared<RunLoop>(source->clock_);
        source->gpsd_ = std::make_shared<GpsdLocationManager>(source->loop_, address.host, address.port);
        if (auto status = source->gpsd_->connect(); !status) return status.error();
        source->manager_ = source->gpsd_;
        return source;
    }
    auto log = address.kind == LocationSourceAddress::Kind::nmea ? NmeaLogReader::readFile(address.file)
                                                                 : GpxLogReader::readFile(address.file);
    if (!log) return log.error();
    if (keep) std::erase_if(log->fixes, [&](const LocationFix& fix) { return !keep(fix); });
    const Date first = log->fixes.empty() ? Date() : log->fixes.front().timestamp;
    if (!log->fixes.empty()) source->lastFix_ = log->fixes.back().timestamp;
    source->clock_ = std::make_shared<ManualClock>(first);
    source->loop_ = std::make_shared<RunLoop>(source->clock_);
    source->replay_ = std::make_shared<ReplayLocationManager>(source->loop_, std::move(*log));
    source->manager_ = source->replay_;
    return source;
}

LocationSource::~LocationSource() = default;

bool LocationSource::empty() const { return replay_ && replay_->log().fixes.empty(); }

const ReplayLogCounts* LocationSource::logCounts() const {
    return replay_ ? &replay_->log().counts : nullptr;
}

bool LocationSource::finished() const { return replay_->finished() || !replay_->isUpdatingLocation(); }

void LocationSource::catchUp() {
    if (!replay_ || !speed_) return;
    if (!pacedFrom_) pacedFrom_ = std::make_pair(wall_->now(), clock_->now());
    const auto& [wallStart, logStart] = *pacedFrom_;
    Date target = logStart.dateByAddingTimeInterval(wall_->now().timeIntervalSinceDate(wallStart) * *speed_);
    if (lastFix_ && target > *lastFix_) target = std::max(*lastFix_, clock_->now());
    const double ahead = target.timeIntervalSinceDate(clock_->now());
    // Also when no time passed: the first fix is due at the start.
    if (ahead >= 0) loop_->advance(ahead);
}

bool LocationSource::run(const std::function<bool()>& stop) {
    if (gpsd_) {
        auto tick = loop_->scheduleTimer(0.1, true, [](Timer&) {});
        loop_->runUntil([&] { return stop() || !gpsd_->isUpdatingLocation() || gpsd_->connectionLost(); });
        tick->invalidate();
        return !stop();
    }
    if (!speed_) {
        // Never past the last fix, so that a recording ends at the log's own end.
        while (!finished() && !stop()) {
            const double remaining = lastFix_ ? lastFix_->timeIntervalSinceDate(clock_->now()) : 0.0;
            loop_->advance(std::clamp(remaining, 0.0, kSliceSeconds));
            if (remaining <= 0 && !finished()) break;
        }
        return finished();
    }
    // The pace counts from this run's start, not from before a pause between runs.
    pacedFrom_.reset();
    RunLoop pacer(wall_);
    catchUp();
    auto tick = pacer.scheduleTimer(kPaceSeconds, true, [this](Timer&) { catchUp(); });
    pacer.runUntil([&] { return finished() || stop(); });
    tick->invalidate();
    return finished();
}

void LocationSource::settle(double seconds, const std::function<bool()>& stop) {
    if (gpsd_) {
        const Date end = clock_->now().dateByAddingTimeInterval(seconds);
        auto tick = loop_->scheduleTimer(0.1, true, [](Timer&) {});
        loop_->runUntil([&] { return clock_->now() >= end || (stop && stop()); });
        tick->invalidate();
        return;
    }
    loop_->advance(seconds);
}

} // namespace velmora
