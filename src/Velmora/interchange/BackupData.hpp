#pragma once

#include "Platform/Date.hpp"
#include "Platform/Home.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/store/StoreBackupHooks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class CoreDataManager;

// Backup archives of the whole store: a consistent snapshot of the database, the preferences
// and, when asked, the pictures, in one zip file; three rotating automatic slots; and restoring
// an archive, which checks everything it holds before the store is touched.
//
// Error contract: nothing throws; every failure comes back as an Error naming the file.
class BackupData {
  public:
    static constexpr const char* kStoreEntry = "Velmora.sqlite";
    static constexpr const char* kUserDefaultsEntry = "velmoraUserDefaults.bin";
    static constexpr const char* kRestoreFolderName = "backupFolder";
    // The most an archive may unpack to, and the most entries it may hold.
    static constexpr std::uint64_t kDefaultMaxRestoreBytes = 8ull << 30;
    static constexpr std::size_t kMaxEntries = 100000;

    struct Slot {
        char name;           // 'A', 'B' or 'C'
        const char* file;    // "Velmora_backupA.zip"
        const char* dateKey; // "backupDateA"
    };
    static const std::vector<Slot>& slots();

    static std::filesystem::path applicationDocumentsDirectory(const Home& home = Home::shared());
    static std::filesystem::path backupDirectory(const Home& home = Home::shared());

    // YES when the date is missing or lies more than days × 86400 s before `now`.
    static bool isDateOlderThanDays(std::optional<Date> date, double days, Date now);

    // One archive at `url` (replacing what is there only once the new one is whole): the store
    // at `storeUrl` copied by SQLite in one read transaction, so a store being written to gives a
    // consistent state, stored as "Velmora.sqlite"; the preferences; the pictures when asked.
    static Status backupDataForUrl(const std::filesystem::path& url, bool includeImages,
                                   const std::filesystem::path& storeUrl, const Home& home = Home::shared());
    // The slot rotation: reads the three slot dates, writes the slots that are due and stamps
    // them with `now`. Returns the names of the slots written; the first failure stops it.
    static Result<std::string> backupDataWithImages(bool includeImages, const std::filesystem::path& storeUrl,
                                                    Date now, const Home& home = Home::shared());

    // "velmoraUserDefaults.bin" in the documents folder: the preferences as a keyed archive.
    static Result<std::filesystem::path> backupUserDefaults(const Home& home = Home::shared());
    // Writes every key of an archived preferences dictionary back into the preferences.
    static Status importUserDefaultsFromUrl(const std::filesystem::path& url);

    struct RestoreReport {
        std::size_t pictures = 0;
        bool preferences = false;
    };
    // Restores an archive. Before anything is replaced: every entry must be a plain file whose
    // name stays inside the restore folder, the whole must unpack to at most `maxBytes`, and the
    // store file must open with untrusted-schema protections, pass SQLite's integrity check and
    // be a store of a known schema version. The current store is kept aside until the restored
    // one has opened, and put back when it does not; pictures and preferences are restored only
    // after the store. A refused archive leaves everything as it was and says why.
    static Result<RestoreReport> importBackupDataFromUrl(const std::filesystem::path& url,
                                                         CoreDataManager& manager,
                                                         const Home& home = Home::shared(),
                                                         std::uint64_t maxBytes = kDefaultMaxRestoreBytes);

    // Removes what a killed backup or restore of the store at `storeUrl` left behind (working
    // folders, unfinished archive copies, the store kept aside, the unpacked archive), keeping
    // everything that belongs to a backup or restore still running.
    static void removeLeftovers(const std::filesystem::path& storeUrl, const Home& home = Home::shared());

    // Checks a store file from outside as the restore does (integrity, schema version).
    static Status checkUntrustedStore(const std::filesystem::path& file);
};

// The store manager's backups, written as real archives: the emergency archive at the name the
// manager gives (the store's raw files when SQLite cannot read it), and the routine backup as
// the slot rotation without pictures.
class BackupDataHooks : public StoreBackupHooks {
  public:
    explicit BackupDataHooks(Home home = Home::shared()) : home_(std::move(home)) {}
    void writeEmergencyBackup(const std::filesystem::path& storeUrl,
                              const std::filesystem::path& archive) override;
    void writeRoutineBackup(const std::filesystem::path& storeUrl) override;

  private:
    Home home_;
};

} // namespace velmora
