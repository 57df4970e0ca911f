#include "SourceOption.hpp"

#include "AppContext.hpp"

#include "Velmora/recording/GpsdLocationManager.hpp"
#include "Velmora/recording/GpxLogReader.hpp"
#include "Velmora/recording/NmeaLogReader.hpp"
#include "Velmora/recording/ReplayLocationManager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora::cli {

SourceOption SourceOption::parse(const std::string& text) {
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "gpsd") {
        SourceOption source{
            Kind::gpsd, {}, GpsdLocationManager::kDefaultHost, GpsdLocationManager::kDefaultPort};
        if (!rest.empty()) {
            const auto second = rest.rfind(':');
            source.host = rest.substr(0, second);
            if (second != std::string::npos) source.port = rest.substr(second + 1);
        }
        if (source.host.empty() || source.port.empty())
            throw CommandFailure{kExitUsage, fmt::format("--source: \"{}\" is not gpsd[:HOST[:PORT]]", text)};
        return source;
    }
    if ((kind == "nmea" || kind == "gpx") && !rest.empty())
        return SourceOption{kind == "nmea" ? Kind::nmea : Kind::gpx, rest, {}, {}};
    throw CommandFailure{
        kExitUsage, fmt::format("--source: \"{}\" is not gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE", text)};
}

std::optional<double> SourceOption::parseSpeed(const std::optional<std::string>& text) {
    if (!text || *text == "max") return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || !std::isfinite(value) || value <= 0)
        throw CommandFailure{kExitUsage,
                             fmt::format("--speed: \"{}\" is not a positive number or max", *text)};
    return value;
}

SourceDriver::SourceDriver(const SourceOption& option, std::optional<double> speed,
                           const std::function<bool(const LocationFix&)>& keep)
    : speed_(speed) {
    if (option.kind == SourceOption::Kind::gpsd) {
        if (speed) throw CommandFailure{kExitUsage, "--speed applies to log replays; gpsd runs in real time"};
        clock_ = std::make_shared<SystemClock>();
        loop_ = std::make_shared<RunLoop>(clock_);
        gpsd_ = std::make_shared<GpsdLocationManager>(loop_, option.host, option.port);
        if (auto status = gpsd_->connect(); !status)
            throw CommandFailure{kExitFailure, status.error().message};
        manager_ = gpsd_;
        return;
    }
    auto log = option.kind == SourceOption::Kind::nmea ? NmeaLogReader::readFile(option.file)
                                                       : GpxLogReader::readFile(option.file);
    if (!log) throw CommandFailure{kExitFailure, log.error().describe()};
    if (keep) std::erase_if(log->fixes, [&](const LocationFix& fix) { return !keep(fix); });
    const Date first = log->fixes.empty() ? Date() : log->fixes.front().timestamp;
    if (!log->fixes.empty()) lastFix_ = log->fixes.back().timestamp;
    clock_ = std::make_shared<ManualClock>(first);
    loop_ = std::make_shared<RunLoop>(clock_);
    replay_ = std::make_shared<ReplayLocationManager>(loop_, std::move(*log), ReplayPace::logTime());
    manager_ = replay_;
}

SourceDriver::~SourceDriver() = default;

bool SourceDriver::empty() const { return replay_ && replay_->log().fixes.empty(); }

const ReplayLogCounts* SourceDriver::logCounts() const { return replay_ ? &replay_->log().counts : nullptr; }

bool SourceDriver::run(const std::function<bool()>& stop) {
    if (gpsd_) {
        auto tick = loop_->scheduleTimer(0.1, true, [](Timer&) {});
        loop_->runUntil([&] { return stop() || !gpsd_->isUpdatingLocation() || gpsd_->connectionLost(); });
        tick->invalidate();
        return !stop();
    }
    auto finished = [&] { return replay_->finished() || !replay_->isUpdatingLocation(); };
    if (!speed_) {
        // In slices of log time, so that an interrupt is seen soon; never past the last fix, so
        // that the recording ends at the log's own end.
        while (!finished() && !stop()) {
            const double remaining = lastFix_ ? lastFix_->timeIntervalSinceDate(clock_->now()) : 0.0;
            loop_->advance(std::clamp(remaining, 0.0, 60.0));
            if (remaining <= 0 && !finished()) break;
        }
        return finished();
    }
    auto wall = std::make_shared<SystemClock>();
    RunLoop pacer(wall);
    const Date wallStart = wall->now();
    const Date logStart = clock_->now();
    auto tick = pacer.scheduleTimer(0.05, true, [&](Timer&) {
        const Date target =
            logStart.dateByAddingTimeInterval(wall->now().timeIntervalSinceDate(wallStart) * *speed_);
        const double ahead = target.timeIntervalSinceDate(clock_->now());
        if (ahead > 0) loop_->advance(ahead);
    });
    pacer.runUntil([&] { return finished() || stop(); });
    tick->invalidate();
    return finished();
}

void SourceDriver::settle(double seconds, const std::function<bool()>& stop) {
    if (gpsd_) {
        const Date end = clock_->now().dateByAddingTimeInterval(seconds);
        auto tick = loop_->scheduleTimer(0.1, true, [](Timer&) {});
        loop_->runUntil([&] { return clock_->now() >= end || (stop && stop()); });
        tick->invalidate();
        return;
    }
    loop_->advance(seconds);
}

} // namespace velmora::cli
