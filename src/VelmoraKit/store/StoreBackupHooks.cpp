/*
 * Default hooks that write nothing: each request is only logged, at warning level for an emergency
 * backup and at info level for a routine one.
 */
#include "VelmoraKit/store/StoreBackupHooks.hpp"

#include "Platform/Log.hpp"

namespace velmora {

void StoreBackupHooks::writeEmergencyBackup(const std::filesystem::path& storeUrl,
                                            const std::filesystem::path& archive) {
    Log::warning("emergency backup of {} to {} is not written: no backup writer is installed",
                 storeUrl.string(), archive.string());
}

void StoreBackupHooks::writeRoutineBackup(const std::filesystem::path& storeUrl) {
    Log::info("routine backup of {} is not written: no backup writer is installed", storeUrl.string());
}

} // namespace velmora
