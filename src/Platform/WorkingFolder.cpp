#include "Platform/WorkingFolder.hpp"

#include "Platform/Log.hpp"

#include <atomic>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLockSuffix = ".lock";

fs::path lockFileOf(const fs::path& folder) { return folder.string() + std::string(kLockSuffix); }

// "PID-N" with digits only: anything else in the parent is not a working folder of ours.
bool isWorkingFolderName(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size() || name.size() > 40) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
    return true;
}
} // namespace

Result<WorkingFolder> WorkingFolder::create(const fs::path& parent) {
    static std::atomic<unsigned long> counter{0};
    const fs::path folder = parent / (std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Held before the folder exists, so nobody takes the new folder for an abandoned one.
    auto lock = FileLock::acquire(lockFileOf(folder), FileLock::Mode::Exclusive);
    if (!lock) return lock.error();
    removeAbandoned(parent);
    std::error_code ec;
    // A process of an earlier boot with the same number may have left a folder of this name.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) {
        lock->releaseAndRemove();
        return Error("cannot create a working folder: " + ec.message(), folder.string());
    }
    fs::permissions(folder, fs::perms::owner_all, ec);
    return WorkingFolder(folder, std::move(*lock));
}

WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        other.path_.clear();
    }
    return *this;
}

WorkingFolder::~WorkingFolder() { remove(); }

void WorkingFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) Log::error("cannot remove the working folder {}: {}", path_.string(), ec.message());
    lock_.releaseAndRemove();
    path_.clear();
}

void WorkingFolder::removeAbandoned(const fs::path& parent) {
    std::error_code ec;
    std::vector<fs::path> abandoned;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry;
        if (it->is_symlink(entry) || !it->is_directory(entry)) continue;
        if (!isWorkingFolderName(it->path().filename().string())) continue;
        if (!FileLock::isHeld(lockFileOf(it->path()))) abandoned.push_back(it->path());
    }
    for (const auto& folder : abandoned) {
        // Taken before the removal: a lock that a live process holds again means the folder is
        // in use after all (a process of the same number made it anew just now).
        auto lock = FileLock::tryAcquire(lockFileOf(folder), FileLock::Mode::Exclusive);
        if (!lock || !*lock) continue;
        fs::remove_all(folder, ec);
        Log::info("removed {}, left by work that did not finish", folder.string());
        (*lock)->releaseAndRemove();
    }
}

} // namespace velmora
