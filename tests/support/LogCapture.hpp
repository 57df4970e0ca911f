#pragma once

#include "Platform/Log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// Collects every log line written while it lives. Restores the previous sink after.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Log::Sink previous_;
};

} // namespace velmora::testing

namespace velmora {
// Tests in the velmora namespace use the helper unqualified.
using testing::LogCapture;
} // namespace velmora
