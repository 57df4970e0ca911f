#pragma once

#include <filesystem>

namespace velmora {

// The backups the store asks for. Backup archives are written by the backup writer of the file
// interchange; until it is wired in, these hooks only log what would be written.
class StoreBackupHooks {
  public:
    virtual ~StoreBackupHooks() = default;
    // Before the error of a store that cannot be opened reaches the caller: an archive of the
    // store (without images, no progress shown) at `archive` in the documents folder, named
    // "Velmora_backup_<UTC time>.zip".
    virtual void writeEmergencyBackup(const std::filesystem::path& storeUrl,
                                      const std::filesystem::path& archive);
    // The routine backup of the store, without images.
    virtual void writeRoutineBackup(const std::filesystem::path& storeUrl);
};

} // namespace velmora
