#include "Platform/Log.hpp"

#include <atomic>
#include <cstdio>

namespace velmora {

namespace {
std::atomic<LogLevel> gThreshold{LogLevel::Warning};
std::mutex gSinkMutex;

void defaultSink(LogLevel level, std::string_view message) {
    if (level < gThreshold.load()) return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

Log::Sink& sinkSlot() {
    static Log::Sink sink = defaultSink;
    return sink;
}
} // namespace

void Log::write(LogLevel level, std::string_view message) {
    Sink sink;
    {
        std::lock_guard lock(gSinkMutex);
        sink = sinkSlot();
    }
    if (sink) sink(level, message);
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(gSinkMutex);
    Sink previous = std::move(sinkSlot());
    sinkSlot() = sink ? std::move(sink) : Sink(defaultSink);
    return previous;
}

void Log::setThreshold(LogLevel level) { gThreshold.store(level); }

LogCapture::LogCapture() {
    previous_ = Log::setSink([this](LogLevel, std::string_view message) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    });
}

LogCapture::~LogCapture() { Log::setSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace velmora
