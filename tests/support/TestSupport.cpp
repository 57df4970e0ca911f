/*
 * Test fixtures that install shared state for a test's lifetime: a temporary home, a manual clock
 * with its run loop, and a shared time zone. Each keeps the previous value and puts it back in its
 * destructor. Also provides fixture paths built from the test data, corpus and reference data
 * folders given at build time. It finds outside programs on PATH and the PostgreSQL program
 * folder, and reports whether CI=true is set.
 */
#include "support/TestSupport.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace velmora::testing {

namespace {
// The name joins the process id, a per-process counter and a random number, so parallel test
// processes and repeated calls within one process get different folders.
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
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(home_.root(), ec);
}

// The previous clock and loop are read in the member initialisers, before the constructor body
// replaces them.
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

std::filesystem::path findProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    // Without PATH the search uses this fallback list; empty entries are skipped below.
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const auto candidate = std::filesystem::path(folder) / name;
        // The first executable match in PATH order wins.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::filesystem::path postgresBinFolder() {
    const auto hasInitdb = [](const std::filesystem::path& folder) {
        return !folder.empty() && ::access((folder / "initdb").c_str(), X_OK) == 0;
    };
    if (const auto pgConfig = findProgram("pg_config"); !pgConfig.empty()) {
        // stderr is discarded and only the first line is read, which holds the folder.
        const std::string command = pgConfig.string() + " --bindir 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 512> line{};
            std::string folder;
            if (std::fgets(line.data(), static_cast<int>(line.size()), pipe)) folder = line.data();
            ::pclose(pipe);
            // The trailing newline is removed before the folder is checked for initdb.
            while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
                folder.pop_back();
            if (hasInitdb(folder)) return folder;
        }
    }
    // Debian keeps each major version's programs in a folder of its own, outside PATH.
    std::vector<std::filesystem::path> versions;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (hasInitdb(entry.path() / "bin")) versions.push_back(entry.path() / "bin");
    if (versions.empty()) return {};
    // Version folders compare by their numeric name, so /usr/lib/postgresql/16/bin beats 9/bin,
    // which a text comparison of "16" and "9" would get wrong.
    return *std::max_element(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
        return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
    });
}

bool runningInCI() {
    const char* ci = std::getenv("CI");
    // Only exactly "true" counts; "1" or "TRUE" do not.
    return ci && std::string_view(ci) == "true";
}

} // namespace velmora::testing
