/*
 * Keeps one process-wide Home, built from the environment on first use and replaceable with
 * setShared. gHomeMutex guards both reads and writes.
 */
#include "Platform/Home.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace velmora {

namespace {
std::mutex gHomeMutex;
Home& homeSlot() {
    // Built on the first call to shared or setShared.
    static Home home = Home::fromEnvironment();
    return home;
}
} // namespace

Home::Home(std::filesystem::path root) : root_(std::move(root)) {}

Home Home::fromEnvironment() {
    if (const char* env = std::getenv("VELMORA_HOME"); env && *env) return Home(env);
    if (const char* userHome = std::getenv("HOME"); userHome && *userHome)
        return Home(std::filesystem::path(userHome) / ".local" / "share" / "velmora");
    // Used when neither variable is set or both are empty.
    return Home(std::filesystem::current_path() / ".velmora");
}

const Home& Home::shared() {
    std::lock_guard lock(gHomeMutex);
    // The reference points at the slot itself, so a later setShared changes what it sees.
    return homeSlot();
}

void Home::setShared(Home home) {
    std::lock_guard lock(gHomeMutex);
    homeSlot() = std::move(home);
}

Status Home::create() const {
    // Making these folders also makes the root above them.
    for (const auto& folder : {documents(), library(), caches(), preferences()}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return Error{"cannot create folder: " + ec.message(), folder.string()};
    }
    return {};
}

} // namespace velmora
