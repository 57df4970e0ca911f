#pragma once

#include <filesystem>

namespace velmora {

// The backups the store asks for. The archives are written by the backup writer of the file
// interchange (BackupDataHooks), a layer above the store that the store cannot name; so this
// base class, the store manager's default, only logs what would be written, and a program that
// opens a store passes BackupDataHooks in CoreDataManager::Dependencies (velmora does).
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
