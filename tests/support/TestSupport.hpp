#pragma once

#include "Platform/Clock.hpp"
#include "Platform/Home.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/TimeZone.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::testing {

// A fresh home folder under the system's temporary folder, removed when the test ends.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const Home& home() const { return home_; }
    const std::filesystem::path& root() const { return home_.root(); }

  private:
    Home home_;
};

// A main run loop on a manual clock, installed as RunLoop::main() and Clock::shared() for the
// lifetime of the object.
class ManualTime {
  public:
    explicit ManualTime(Date start = Date::fromTimeIntervalSince1970(1700000000.0));
    ~ManualTime();

    ManualClock& clock() { return *clock_; }
    RunLoop& loop() { return *loop_; }
    void advance(double seconds) { loop_->advance(seconds); }

  private:
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Clock> previousClock_;
    std::shared_ptr<RunLoop> previousLoop_;
};

// Installs a time zone as TimeZone::shared() for the lifetime of the object, so a test that shows
// local dates runs in the zone it chooses whatever the machine's zone is.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(std::shared_ptr<TimeZone> zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::shared_ptr<TimeZone> previous_;
};

// Paths of fixtures: tests/data/NAME, the real-world corpus in tests/data/corpus and the
// reference data in data/.
std::filesystem::path testData(const std::string& name);
std::filesystem::path corpusFile(const std::string& name);
std::filesystem::path referenceData(const std::string& name);

// Outside tools some tests drive (gpsfake, PostgreSQL, gpsbabel, plistutil).
// The full path of a program on PATH; empty when there is none.
std::filesystem::path findProgram(std::string_view name);
// PostgreSQL's program folder as `pg_config --bindir` names it (the newest
// /usr/lib/postgresql/N/bin when pg_config is missing); empty when no initdb is there.
std::filesystem::path postgresBinFolder();
// True when CI=true: there a missing tool is a fault of the machine's set-up, not a reason to skip.
bool runningInCI();

} // namespace velmora::testing

// Skips the test when an outside tool is missing, and fails it instead under CI=true, so that a
// build machine without the tool cannot pass by skipping what it was meant to run.
#define VELMORA_REQUIRE_TOOL(present, why)                                                                   \
    do {                                                                                                     \
        if (!(present)) {                                                                                    \
            if (::velmora::testing::runningInCI()) FAIL() << (why) << " (CI=true: required)";                \
            GTEST_SKIP() << (why);                                                                           \
        }                                                                                                    \
    } while (false)
