/*
 * Tests writing and restoring backup archives of the SQLite track store, using sqlite3 directly to
 * count rows and libzip to read and build archives. The fixture copies a six-track store into a
 * temporary home and opens it with a CoreDataManager, which restores are given. One test runs
 * without the fixture to check which of three backup slots are due by their dates. Others cover a
 * backup taken during concurrent writes, archives that must be refused, pictures and preferences
 * carried along, and the emergency hook.
 */
#include "Velmora/interchange/BackupData.hpp"

#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs one counting query on a read-only connection, so the check never writes to the store; it
// returns -1 when the query yields no row.
std::int64_t countRows(const fs::path& store, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::int64_t count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return count;
}

// A home with the six-track store, opened by a store manager as the program opens it.
class BackupDataTest : public ::testing::Test {
  protected:
    // The library directory must exist before the store is copied into it, and the copy must exist
    // before the manager opens it. SerialQueue's default mode is Inline for the test and is set
    // back to Thread in TearDown.
    void SetUp() override {
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        fs::create_directories(home.home().library());
        fs::copy_file(testing::testData("store-6-tracks.sqlite"), storeFile());
        manager = openManager();
    }
    void TearDown() override { SerialQueue::setDefaultMode(SerialQueue::Mode::Thread); }

    // Opens the store as the program does and fails the test if setup reports an error.
    std::shared_ptr<CoreDataManager> openManager() {
        CoreDataManager::Dependencies dependencies;
        dependencies.home = home.home();
        auto opened = std::make_shared<CoreDataManager>(std::move(dependencies));
        std::optional<Error> failure;
        opened->setupCoreDataWithCompletion(
            [&](const StoreDescription&, const std::optional<Error>& error) { failure = error; });
        EXPECT_FALSE(failure) << failure->describe();
        return opened;
    }
    fs::path storeFile() const { return home.home().library() / "Velmora.sqlite"; }
    std::int64_t tracks() const { return countRows(storeFile(), "SELECT count(*) FROM Track"); }

    // An archive of (entry name, bytes) pairs, with an optional link entry.
    fs::path archiveOf(const std::vector<std::pair<std::string, std::string>>& entries,
                       const char* linkName = nullptr) {
        const auto path = home.root() / ("hostile" + std::to_string(counter++) + ".zip");
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        for (const auto& [name, bytes] : entries) {
            // With a zero free flag, libzip reads these buffers only when zip_close writes the
            // archive. The caller's vector and the static link target keep the bytes alive until
            // then.
            auto* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        }
        if (linkName) {
            static const std::string target = "/etc/passwd";
            auto* source = zip_source_buffer(archive, target.data(), target.size(), 0);
            const auto index = zip_file_add(archive, linkName, source, ZIP_FL_OVERWRITE);
            // The Unix mode 0120777 in the upper sixteen bits of the external attributes marks the
            // entry as a symbolic link whose target is the stored text.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (0120777u) << 16);
        }
        zip_close(archive);
        return path;
    }

    testing::ManualTime time;
    testing::TempHome home;
    testing::ScopedSettings settings;
    std::shared_ptr<CoreDataManager> manager;
    int counter = 0;
};

TEST(BackupData, SlotsAreWrittenByTheirDateRules) {
    // A fixed instant makes the date rules repeatable. daysAgo subtracts days × 86400 seconds, so
    // daysAgo(1.5) lies 129600 s before now.
    const Date now = Date::fromTimeIntervalSince1970(1'717'000'000);
    const auto daysAgo = [&](double days) {
        return std::optional<Date>(now.dateByAddingTimeInterval(-days * 86400));
    };
    struct Case {
        const char* what;
        std::optional<Date> a, b, c;
        const char* written;
    };
    // Each case sets up to three slot dates and expects the letters of the slots written. A is
    // skipped at 1.5 days and written at 3, and C is skipped at 3 days and written at 5. B, five
    // days old, is held back while A is fresh.
    const Case cases[] = {
        {"all missing", std::nullopt, std::nullopt, std::nullopt, "ABC"},
        {"A 1.5, B 5, C 3 days", daysAgo(1.5), daysAgo(5), daysAgo(3), "B"},
        {"all fresh", daysAgo(0.5), daysAgo(0.5), daysAgo(0.5), ""},
        {"A 3, B 5, C 5 days", daysAgo(3), daysAgo(5), daysAgo(5), "ABC"},
        {"A 0.5, B 5, C 5 days: B waits for A", daysAgo(0.5), daysAgo(5), daysAgo(5), "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempHome home;
        testing::ScopedSettings settings;
        fs::create_directories(home.home().library());
        const auto store = home.home().library() / "Velmora.sqlite";
        fs::copy_file(testing::testData("store-6-tracks.sqlite"), store);
        const char* keys[] = {"backupDateA", "backupDateB", "backupDateC"};
        const std::optional<Date> dates[] = {c.a, c.b, c.c};
        for (int i = 0; i < 3; ++i)
            if (dates[i]) UserDefaults::setObject(Value(*dates[i]), keys[i]);
        // Pictures are left out; the result is the string of slot letters that were written.
        auto written = BackupData::backupDataWithImages(false, store, now, home.home());
        ASSERT_TRUE(written) << written.error().describe();
        EXPECT_EQ(*written, c.written);
        // Each written slot must leave its file in documents and its date key set to exactly now;
        // a slot that is not written leaves no file.
        for (int i = 0; i < 3; ++i) {
            const bool wrote = std::string(c.written).find(static_cast<char>('A' + i)) != std::string::npos;
            EXPECT_EQ(
                fs::exists(home.home().documents() / BackupData::slots()[static_cast<std::size_t>(i)].file),
                wrote);
            if (wrote) {
                EXPECT_EQ(UserDefaults::checkObjectDefaults(keys[i])->ifDate()->timeIntervalSince1970(),
                          now.timeIntervalSince1970());
            }
        }
    }
    // A missing date counts as older, and a date exactly two days back is not older than two days,
    // so the comparison is strict.
    EXPECT_TRUE(BackupData::isDateOlderThanDays(std::nullopt, 2, now));
    EXPECT_FALSE(BackupData::isDateOlderThanDays(now.dateByAddingTimeInterval(-2 * 86400), 2, now));
}

// The snapshot is taken while another connection keeps saving, as a recording does: every
// archive restores to a sound store holding whole saves only.
TEST_F(BackupDataTest, ABackupTakenWhileARecordingSavesRestoresToASoundStore) {
    // The writer keeps saving until stop is set and at least 20 saves have committed, so enough
    // saves go in even if the four backups finish first.
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    SerialQueue recording("recording", SerialQueue::Mode::Thread);
    const auto file = storeFile();
    recording.async([&] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // The 10000 ms busy timeout lets a save wait for a lock held by a snapshot instead of
        // failing at once. BEGIN IMMEDIATE takes the write lock at the start, and a failed save is
        // rolled back so no half transaction stays open.
        sqlite3_busy_timeout(db, 10000);
        for (int i = 0; !stop || saves < 20; ++i) {
            // One save: ten fixes and the track's running distance, in one transaction.
            std::string sql = "BEGIN IMMEDIATE;";
            for (int k = 0; k < 10; ++k)
                sql += "INSERT INTO CoursePoint (date, latitude, longitude, track) VALUES (" +
                       std::to_string(1'700'000'000 + i * 10 + k) + ", 47.1, 8.2, 2);";
            sql += "UPDATE Track SET distance = distance + 10 WHERE pk = 2; COMMIT;";
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                ++saves;
            else
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    });
    std::vector<fs::path> archives;
    for (int i = 0; i < 4; ++i) {
        archives.push_back(home.root() / ("during" + std::to_string(i) + ".zip"));
        auto written = BackupData::backupDataForUrl(archives.back(), false, storeFile(), home.home());
        ASSERT_TRUE(written) << written.error().describe();
    }
    stop = true;
    recording.waitUntilIdle();
    EXPECT_GE(saves.load(), 20);

    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.filename().string());
        auto restored = BackupData::importBackupDataFromUrl(archive, *manager, home.home());
        ASSERT_TRUE(restored) << restored.error().describe();
        EXPECT_EQ(countRows(storeFile(), "SELECT count(*) FROM Track"), 6);
        // Whole saves only: ten points for every ten metres added.
        const auto points = countRows(storeFile(), "SELECT count(*) FROM CoursePoint WHERE latitude = 47.1");
        // Each save adds ten points at latitude 47.1 in one transaction, so a count that is not a
        // multiple of ten would show a snapshot cut through a save.
        EXPECT_EQ(points % 10, 0);
        EXPECT_TRUE(BackupData::checkUntrustedStore(storeFile())) << "integrity check after restore";
    }
    EXPECT_FALSE(fs::exists(home.home().documents() / "backupFolder"));
}

TEST_F(BackupDataTest, HostileArchivesAreRefusedAndTheStoreStaysAsItWas) {
    // A sound archive first, to take its store from.
    const auto sound = home.root() / "sound.zip";
    ASSERT_TRUE(BackupData::backupDataForUrl(sound, false, storeFile(), home.home()));
    // The store bytes come from a real archive, so each case below differs from a sound archive
    // only in the part it breaks.
    const std::string storeBytes = [&] {
        zip_t* archive = zip_open(sound.c_str(), ZIP_RDONLY, nullptr);
        zip_stat_t stat;
        zip_stat(archive, "Velmora.sqlite", 0, &stat);
        std::string bytes(stat.size, '\0');
        zip_file_t* entry = zip_fopen(archive, "Velmora.sqlite", 0);
        zip_fread(entry, bytes.data(), bytes.size());
        zip_fclose(entry);
        zip_discard(archive);
        return bytes;
    }();
    std::string corrupt = storeBytes;
    // Bytes from offset 4096 up to 12288 are overwritten, leaving the first 4096 bytes of the file
    // as they were.
    for (std::size_t i = 4096; i < corrupt.size() && i < 4096 * 3; ++i)
        corrupt[i] = static_cast<char>(0xA5);

    struct Case {
        const char* what;
        fs::path archive;
        const char* reason;
    };
    // Each case must be refused with an error whose description contains the given fragment. The
    // size limit passed below is 512 KiB, so the 1 MiB picture makes that archive too large. The
    // foreign database has four header bytes at offset 60 changed in a copied store, and plain.zip
    // is written just below as plain text.
    const Case cases[] = {
        {"dot-dot entry", archiveOf({{"../escape.jpg", "x"}, {"Velmora.sqlite", storeBytes}}),
         "leads outside"},
        {"absolute entry", archiveOf({{"/tmp/escape.png", "x"}, {"Velmora.sqlite", storeBytes}}),
         "leads outside"},
        {"backslash entry", archiveOf({{"..\\escape.jpg", "x"}, {"Velmora.sqlite", storeBytes}}),
         "leads outside"},
        {"link entry", archiveOf({{"Velmora.sqlite", storeBytes}}, "photo.jpg"), "link"},
        {"named pipe", testing::testData("zip/zip-fifo.zip"), "link or special file"},
        {"two stores under one name",
         archiveOf({{"a/Velmora.sqlite", storeBytes}, {"b/Velmora.sqlite", storeBytes}}),
         "two entries are named \"Velmora.sqlite\""},
        {"no store", archiveOf({{"photo.jpg", "x"}}), "no store"},
        {"not a store", archiveOf({{"Velmora.sqlite", "this is plain text, not a database at all"}}), "not"},
        {"corrupt store", archiveOf({{"Velmora.sqlite", corrupt}}), "store"},
        {"foreign database",
         archiveOf({{"Velmora.sqlite", fileBytes(testing::testData("store-6-tracks.sqlite"))
                                           .replace(60, 4, std::string("\0\0\0\x09", 4))}}),
         "schema version"},
        {"too large", archiveOf({{"Velmora.sqlite", storeBytes}, {"big.png", std::string(1 << 20, 'x')}}),
         "more than"},
        {"not a zip", home.root() / "plain.zip", "zip"},
    };
    std::ofstream(home.root() / "plain.zip") << "no archive";
    const auto before = fileBytes(storeFile());
    const auto tracksBefore = tracks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // After each refusal the track count is unchanged, and none of the entries that lead
        // outside, nor the link, is left on disk.
        auto restored = BackupData::importBackupDataFromUrl(c.archive, *manager, home.home(), 512 * 1024);
        ASSERT_FALSE(restored);
        EXPECT_NE(restored.error().describe().find(c.reason), std::string::npos)
            << restored.error().describe();
        EXPECT_EQ(tracks(), tracksBefore);
        EXPECT_FALSE(fs::exists(home.root() / "escape.jpg"));
        EXPECT_FALSE(fs::exists("/tmp/escape.png") && fs::file_size("/tmp/escape.png") == 1);
        EXPECT_FALSE(fs::exists(home.home().documents() / "Images" / "photo.jpg"));
    }
    // Once every case has run, the store keeps its size and no .before-restore file is left beside
    // it.
    EXPECT_EQ(fileBytes(storeFile()).size(), before.size());
    EXPECT_FALSE(fs::exists(storeFile().string() + ".before-restore"));
}

TEST_F(BackupDataTest, PicturesAndPreferencesTravelWithTheStore) {
    fs::create_directories(home.home().documents() / "Images");
    // A picture and a preference are set before the backup, then removed or changed, so the
    // restore must bring back the picture's bytes and the old datum.
    std::ofstream(home.home().documents() / "Images" / "2024-01-01T10:00:00.000Z.jpg") << "jpeg bytes";
    UserDefaults::setString("Old Datum", "selectedDatum");
    const auto archive = home.root() / "with-images.zip";
    ASSERT_TRUE(BackupData::backupDataForUrl(archive, true, storeFile(), home.home()));

    fs::remove_all(home.home().documents() / "Images");
    UserDefaults::setString("New Datum", "selectedDatum");
    auto restored = BackupData::importBackupDataFromUrl(archive, *manager, home.home());
    ASSERT_TRUE(restored) << restored.error().describe();
    EXPECT_EQ(restored->pictures, 1u);
    EXPECT_TRUE(restored->preferences);
    EXPECT_EQ(fileBytes(home.home().documents() / "Images" / "2024-01-01T10:00:00.000Z.jpg"), "jpeg bytes");
    EXPECT_EQ(UserDefaults::checkStringDefaults("selectedDatum"), "Old Datum");
}

TEST_F(BackupDataTest, TheEmergencyHookWritesAnArchiveEvenOfAnUnreadableStore) {
    // The hook must write an archive for a readable store. For a file SQLite cannot open as a
    // database, it must still write one holding an entry named Velmora.sqlite.
    BackupDataHooks hooks(home.home());
    const auto readable = home.home().documents() / "Velmora_backup_1.zip";
    hooks.writeEmergencyBackup(storeFile(), readable);
    EXPECT_TRUE(fs::exists(readable));

    const auto broken = home.root() / "broken.sqlite";
    std::ofstream(broken) << "garbage that SQLite cannot read as a database file at all, long enough";
    const auto kept = home.home().documents() / "Velmora_backup_2.zip";
    hooks.writeEmergencyBackup(broken, kept);
    zip_t* archive = zip_open(kept.c_str(), ZIP_RDONLY, nullptr);
    ASSERT_TRUE(archive);
    EXPECT_GE(zip_name_locate(archive, "Velmora.sqlite", 0), 0);
    zip_discard(archive);
}

} // namespace
} // namespace velmora
