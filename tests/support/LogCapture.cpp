/*
 * Installs a log sink that appends each message under a mutex and keeps the previous sink for the
 * destructor; lines, contains and clear take the same mutex, so they work while other threads log.
 */
#include "support/LogCapture.hpp"

namespace velmora::testing {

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

} // namespace velmora::testing
