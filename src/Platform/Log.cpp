/*
 * Sends log lines through one sink that can be replaced. The default sink drops lines below a
 * shared atomic threshold; an installed sink receives every level.
 */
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
    // A function-local static is built on first use, so logging works even during other static
    // initialization.
    static Log::Sink sink = defaultSink;
    return sink;
}
} // namespace

void Log::write(LogLevel level, std::string_view message) {
    Sink sink;
    {
        std::lock_guard lock(gSinkMutex);
        // The sink is copied under the lock and called outside it. A sink can therefore log, or
        // replace the sink, without deadlock.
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

} // namespace velmora
