#include "support/TestSupport.hpp"

#include <atomic>
#include <random>
#include <unistd.h>

namespace velmora::testing {

namespace {
std::filesystem::path uniqueFolder() {
    static std::atomic<int> counter{0};
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           ("velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(random()));
}
} // namespace

TempHome::TempHome() : home_(uniqueFolder()) { (void)home_.create(); }

TempHome::~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(home_.root(), ec);
}

ManualTime::ManualTime(Date start)
    : clock_(std::make_shared<ManualClock>(start)), loop_(std::make_shared<RunLoop>(clock_)),
      previousClock_(Clock::shared()), previousLoop_(RunLoop::main()) {
    Clock::setShared(clock_);
    RunLoop::setMain(loop_);
}

ManualTime::~ManualTime() {
    Clock::setShared(previousClock_);
    RunLoop::setMain(previousLoop_);
}

ScopedTimeZone::ScopedTimeZone(std::shared_ptr<TimeZone> zone) : previous_(TimeZone::shared()) {
    TimeZone::setShared(std::move(zone));
}

ScopedTimeZone::~ScopedTimeZone() { TimeZone::setShared(previous_); }

std::filesystem::path testData(const std::string& name) {
    return std::filesystem::path(VELMORA_TEST_DATA) / name;
}
std::filesystem::path corpusFile(const std::string& name) {
    return std::filesystem::path(VELMORA_CORPUS) / name;
}
std::filesystem::path referenceData(const std::string& name) {
    return std::filesystem::path(VELMORA_REFERENCE_DATA) / name;
}

} // namespace velmora::testing
