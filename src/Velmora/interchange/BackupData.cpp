/*
 * Writes and restores backup zip archives of the store. A backup snapshots the database with
 * SQLite's VACUUM INTO, archives the preferences, optionally adds the pictures and zips them under
 * fixed entry names. Three dated slots rotate on top of that. A restore works in this order:
 * unpack only the store, picture and preference entries into the restore folder; check the store
 * file under untrusted-schema settings; keep the current store aside; swap the store; then move
 * the pictures and import the preferences. Backups and restores coordinate through files beside
 * the store: a per-process ".backup-PID" working folder with a lock of the same PID, a "restore"
 * lock, the ".before-restore" copy and the restore folder. removeLeftovers reads these to tell
 * dead work from running work.
 */
#include "Velmora/interchange/BackupData.hpp"

#include "Platform/Clock.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/KeyValueStore.hpp"
#include "Platform/Log.hpp"
#include "Velmora/formats/ZipArchiveReader.hpp"
#include "Velmora/formats/ZipArchiveWriter.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "VelmoraKit/archive/ArchiveClass.hpp"
#include "VelmoraKit/archive/ArchiveValue.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

namespace velmora {

namespace {

namespace fs = std::filesystem;

// A snapshot of the store in one read transaction: what a concurrent writer commits meanwhile
// is either wholly in it or not at all.
Status snapshotStore(const fs::path& storeUrl, const fs::path& target) {
    // Read-only is enough because the snapshot only reads the source.
    auto db = SQLiteDatabase::open(storeUrl, SQLiteDatabase::Mode::ReadOnly);
    if (!db) return db.error();
    std::error_code ec;
    // VACUUM INTO fails when its target already exists and is not empty, so any older copy goes
    // first. The error is ignored because an absent file is the usual case.
    fs::remove(target, ec);
    // The path is bound as a parameter, so quotes in it need no escaping.
    auto copy = SQLiteStatement::prepare(**db, "VACUUM INTO ?1");
    if (!copy) return Error("cannot copy the store: " + copy.error().message, storeUrl.string());
    if (auto s = (*copy)->bindText(1, target.string()); !s) return s;
    if (auto s = (*copy)->run(); !s)
        return Error("cannot copy the store: " + s.error().message, storeUrl.string());
    return Status::success();
}

// --- Preferences as a keyed archive

ArchiveValue toArchive(const Value& value) {
    // Maps each Value type to its archive counterpart, recursing into arrays and dictionaries;
    // dictionary keys become archive strings. Any type not listed becomes a default-constructed
    // ArchiveValue.
    switch (value.type()) {
    case Value::Type::Bool:
        return ArchiveValue::boolean(*value.ifBool());
    case Value::Type::Integer:
        return ArchiveValue::integer(*value.ifInteger());
    case Value::Type::Double:
        return ArchiveValue::real(*value.ifDouble());
    case Value::Type::String:
        return ArchiveValue::string(*value.ifString());
    case Value::Type::Date:
        return ArchiveValue::date(*value.ifDate());
    case Value::Type::Data:
        return ArchiveValue::data(*value.ifData());
    case Value::Type::Array: {
        ArchiveValue::List members;
        for (const auto& member : *value.ifArray())
            members.push_back(toArchive(member));
        return ArchiveValue::array(std::move(members));
    }
    case Value::Type::Dictionary: {
        ArchiveValue::Entries entries;
        for (const auto& [key, member] : *value.ifDictionary())
            entries.push_back({ArchiveValue::string(key), toArchive(member)});
        return ArchiveValue::dictionary(std::move(entries));
    }
    default:
        return ArchiveValue();
    }
}

// Tries the archive kinds in a fixed order and widens integers to long long. Array members that do
// not convert are dropped, and so are dictionary entries whose key is not a string or whose value
// does not convert. For example, {1: "x", "a": true} comes back as {"a": true}. Anything else
// gives nullopt.
std::optional<Value> fromArchive(const ArchiveValue& value) {
    if (const auto* b = value.ifBool()) return Value(*b);
    if (const auto* i = value.ifInteger()) return Value(static_cast<long long>(*i));
    if (const auto* r = value.ifReal()) return Value(*r);
    if (const auto* s = value.ifString()) return Value(*s);
    if (const auto* d = value.ifDate()) return Value(*d);
    if (const auto* d = value.ifData()) return Value(Value::Data(*d));
    if (const auto* list = value.members()) {
        Value::Array out;
        for (const auto& member : *list)
            if (auto converted = fromArchive(member)) out.push_back(std::move(*converted));
        return Value(std::move(out));
    }
    if (const auto* entries = value.entries()) {
        Value::Dictionary out;
        for (const auto& entry : *entries)
            if (const auto* key = entry.key.ifString())
                if (auto converted = fromArchive(entry.value)) out[*key] = std::move(*converted);
        return Value(std::move(out));
    }
    return std::nullopt;
}

// The only class names the unarchiver may decode from a preferences archive, both when importing
// and when a restore validates the entry.
ClassSet preferenceClasses() {
    return ClassSet{"NSDictionary", "NSMutableDictionary", "NSArray",  "NSMutableArray",
                    "NSString",     "NSMutableString",     "NSNumber", "NSDate",
                    "NSData",       "NSMutableData"};
}

// --- Reading the archive

bool entryNameIsSafe(const std::string& name) {
    // Refuses empty names, absolute names, backslashes and embedded NULs before looking at the
    // components.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    // Walks the '/'-separated components. A ".." anywhere fails, and so does an empty component
    // unless it comes from a trailing slash. "dir/" passes, while "a//b" fails at its second slash
    // because 2 + 1 < 4.
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const auto part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == ".." || (part.empty() && slash != std::string::npos && slash + 1 < name.size()))
            return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A drive letter ("C:") names a place outside the folder on some systems.
    return !(name.size() >= 2 && name[1] == ':');
}

enum class EntryKind { Store, Picture, Preferences, Other };

// Sorts a name by its last extension, case-sensitively: "Velmora.sqlite-wal" is Store, but "x.JPG"
// is Other.
EntryKind kindOf(const fs::path& name) {
    const auto extension = name.extension().string();
    if (extension == ".sqlite" || extension == ".sqlite-wal" || extension == ".sqlite-shm")
        return EntryKind::Store;
    if (extension == ".jpg" || extension == ".png") return EntryKind::Picture;
    if (extension == ".bin") return EntryKind::Preferences;
    return EntryKind::Other;
}

// Paths of the unpacked files, grouped by kind. When several differently named ".bin" entries
// exist, the one listed last is kept as preferences.
struct Unpacked {
    std::vector<fs::path> storeFiles;
    std::vector<fs::path> pictures;
    std::optional<fs::path> preferences;
};

// The restore's own words for what stopped the unpacking.
std::string restoreMessage(const ZipArchiveReader::Failure& failure, const Error& error,
                           std::uint64_t maxBytes) {
    using Fault = ZipArchiveReader::Fault;
    // Faults that have their own wording in a restore get it here. Unreadable, CannotWrite and
    // Refused fall through to the message of the error the reader returned.
    switch (failure.fault) {
    case Fault::TooManyEntries:
        return "the archive holds too many entries";
    case Fault::LeavesFolder:
        return "entry \"" + failure.entry + "\" leads outside the restore folder";
    case Fault::Link:
    case Fault::SpecialFile:
        return "entry \"" + failure.entry + "\" is a link or special file";
    case Fault::Encrypted:
        return "entry \"" + failure.entry + "\" is encrypted";
    case Fault::TooLarge:
        return "the archive unpacks to more than " + std::to_string(maxBytes) + " bytes";
    case Fault::Damaged:
        return "a damaged entry: " + failure.detail;
    case Fault::Unreadable:
    case Fault::CannotWrite:
    case Fault::Refused:
        break;
    }
    return error.message;
}

// Unpacks the entries this restore uses into `folder` (flat, by their last name component): the
// store files, the pictures and the preferences; the rest of the archive is not written.
Result<Unpacked> unpack(const fs::path& url, const fs::path& folder, std::uint64_t maxBytes) {
    // Leaf names already placed. Entries are flattened into one folder, so "a/x.jpg" followed by
    // "b/x.jpg" would overwrite the first and is refused instead.
    std::set<std::string> seen;
    ZipArchiveReader::Options options;
    options.limits = {maxBytes, BackupData::kMaxEntries};
    options.checkConsistency = true;
    options.fileMode = 0600; // the store and the preferences are the user's alone
    // For each entry name, the callback either returns an Error, which stops the unzip, or an
    // empty optional, which skips the entry, or the relative path to write it at.
    options.placement = [&](const std::string& name) -> Result<std::optional<fs::path>> {
        // Stricter than the reader's own test: no backslashes, no empty components.
        if (!entryNameIsSafe(name))
            return Error("entry \"" + name + "\" leads outside the restore folder", url.string());
        // Resource-fork folders and directory entries are skipped. name.back() is defined here
        // because entryNameIsSafe has already refused an empty name.
        if (name.find("__MACOSX") != std::string::npos || name.back() == '/')
            return std::optional<fs::path>();
        const fs::path leaf = fs::path(name).filename();
        // Unused kinds are skipped before the duplicate test, so repeated names among them never
        // cause a refusal.
        if (kindOf(leaf) == EntryKind::Other) return std::optional<fs::path>();
        if (!seen.insert(leaf.string()).second)
            return Error("two entries are named \"" + leaf.string() + "\"", url.string());
        return std::optional<fs::path>(leaf);
    };

    std::error_code ec;
    // The folder is cleared first so that files left by an earlier restore are not counted as part
    // of this archive.
    fs::remove_all(folder, ec);
    ZipArchiveReader::Failure failure;
    auto files = ZipArchiveReader::unzipFileAtPath(url, folder, options, &failure);
    if (!files) {
        // Whatever was already unpacked is removed, leaving no half folder behind.
        fs::remove_all(folder, ec);
        return Error(restoreMessage(failure, files.error(), maxBytes), url.string());
    }

    Unpacked out;
    for (const auto& file : *files) {
        switch (kindOf(file.filename())) {
        case EntryKind::Store:
            out.storeFiles.push_back(file);
            break;
        case EntryKind::Picture:
            out.pictures.push_back(file);
            break;
        case EntryKind::Preferences:
            out.preferences = file;
            break;
        case EntryKind::Other:
            break;
        }
    }
    return out;
}

// Puts the current store beside itself, consistently, so that it can come back.
Status keepAside(const fs::path& storeUrl, const fs::path& kept) {
    std::error_code ec;
    // snapshotStore removes the target too; an error here is ignored for the same reason.
    fs::remove(kept, ec);
    return snapshotStore(storeUrl, kept);
}

// The lock a backup holds while its working folder ".backup-PID" exists.
fs::path backupLockFile(const fs::path& storeUrl, int pid) {
    // One lock file per process ID inside the store's lock folder. removeLeftovers rebuilds this
    // path from a folder's digits to ask whether that backup is alive.
    return PersistentStore::lockFolder(storeUrl) / ("backup-" + std::to_string(pid));
}

} // namespace

const std::vector<BackupData::Slot>& BackupData::slots() {
    static const std::vector<Slot> all{{'A', "Velmora_backupA.zip", "backupDateA"},
                                       {'B', "Velmora_backupB.zip", "backupDateB"},
                                       {'C', "Velmora_backupC.zip", "backupDateC"}};
    return all;
}

fs::path BackupData::applicationDocumentsDirectory(const Home& home) { return home.documents(); }
fs::path BackupData::backupDirectory(const Home& home) { return home.documents() / kRestoreFolderName; }

bool BackupData::isDateOlderThanDays(std::optional<Date> date, double days, Date now) {
    // A missing date counts as old. For days = 2 the limit is 172800 s, so a date three days
    // before now gives true.
    return !date || now.timeIntervalSinceDate(*date) > days * 24 * 60 * 60;
}

Result<fs::path> BackupData::backupUserDefaults(const Home& home) {
    // Without local defaults an empty dictionary is archived, so the entry always exists.
    const auto defaults = UserDefaults::stores().local;
    Value::Dictionary all = defaults ? defaults->dictionaryRepresentation() : Value::Dictionary{};
    auto bytes = KeyedArchiver::archivedDataWithRootObject(toArchive(Value(std::move(all))));
    if (!bytes) return bytes.error();
    const auto path = home.documents() / kUserDefaultsEntry;
    std::error_code ec;
    // Errors here are ignored; a folder that could not be made shows up as a failed write below.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    out.close();
    // The stream is checked after close, so a failed write or a failed flush both end here.
    if (!out) return Error("cannot write the preferences archive", path.string());
    return path;
}

Status BackupData::importUserDefaultsFromUrl(const fs::path& url) {
    auto bytes = KeyedUnarchiver::readArchiveFile(url);
    if (!bytes) return bytes.error();
    auto root = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, preferenceClasses());
    if (!root) {
        Error error = root.error();
        error.file = url.string();
        return error;
    }
    auto dictionary = fromArchive(*root);
    // A root that decodes to anything but a dictionary is refused.
    if (!dictionary || !dictionary->ifDictionary())
        return Error("the preferences archive holds no dictionary", url.string());
    // Only the archived keys are set; preference keys absent from the archive keep their current
    // values.
    for (const auto& [key, value] : *dictionary->ifDictionary())
        UserDefaults::setObject(value, key);
    return Status::success();
}

Status BackupData::backupDataForUrl(const fs::path& url, bool includeImages, const fs::path& storeUrl,
                                    const Home& home) {
    // The working copies go in a folder of their own, so two backups never share a file.
    const auto work = home.documents() / (".backup-" + std::to_string(::getpid()));
    // Held from before the folder exists until after it is gone: what a killed backup leaves is
    // told apart from a backup still writing (see removeLeftovers).
    auto working = FileLock::acquire(backupLockFile(storeUrl, ::getpid()), FileLock::Mode::Exclusive);
    if (!working) return working.error();
    // Runs after this process's lock is taken, so its own working folder counts as running and
    // unfinished archive copies are kept.
    removeLeftovers(storeUrl, home);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    // ec holds the create_directories result, which replaces whatever remove_all left in it.
    if (ec) return Error("cannot create a working folder: " + ec.message(), work.string());
    const auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    };
    const auto copy = work / kStoreEntry;
    if (auto s = snapshotStore(storeUrl, copy); !s) {
        cleanup();
        return s;
    }
    // The preferences archive is written in the documents folder, not in the working folder, so it
    // is removed on its own below.
    auto preferences = backupUserDefaults(home);
    if (!preferences) {
        cleanup();
        return preferences.error();
    }
    ZipArchiveWriter zip(url);
    zip.addFile(kStoreEntry, copy);
    zip.addFile(kUserDefaultsEntry, *preferences);
    if (includeImages) {
        const ImageStore images(home);
        // Only the top level of the image folder is read: regular, non-symlink files are stored
        // under their bare file names. An iteration error ends the loop without failing the
        // backup.
        for (fs::directory_iterator it(images.imageFolder(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && !it->is_symlink())
                zip.addFile(it->path().filename().string(), it->path());
    }
    // The close result is the backup's result, but the working files and the lock go away whether
    // or not it succeeded.
    auto closed = zip.close();
    cleanup();
    fs::remove(*preferences, ec);
    working->releaseAndRemove();
    return closed;
}

Result<std::string> BackupData::backupDataWithImages(bool includeImages, const fs::path& storeUrl, Date now,
                                                     const Home& home) {
    // A slot value that is not a date counts as missing.
    const auto dateOf = [](const char* key) -> std::optional<Date> {
        auto value = UserDefaults::checkObjectDefaults(key);
        if (value && value->ifDate()) return *value->ifDate();
        return std::nullopt;
    };
    const auto a = dateOf("backupDateA"), b = dateOf("backupDateB"), c = dateOf("backupDateC");
    // All three dates are read before any slot is written, so stamping A in this run does not
    // change the tests for B and C. Example: A 3 days old, B 5, C 1 gives writeA (3 > 2), writeB
    // (5 > 4 and 3 > 1), but not writeC (1 < 4), so "AB" is returned.
    const bool writeA = isDateOlderThanDays(a, 2, now);
    const bool writeB = isDateOlderThanDays(b, 4, now) && isDateOlderThanDays(a, 1, now);
    const bool writeC = isDateOlderThanDays(c, 4, now) && isDateOlderThanDays(b, 2, now);
    std::string written;
    const bool due[] = {writeA, writeB, writeC};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!due[i]) continue;
        const auto& slot = slots()[i];
        // Each slot that is due is a full backup of its own. A failure returns at once, and
        // earlier slots keep their new stamps.
        if (auto s = backupDataForUrl(home.documents() / slot.file, includeImages, storeUrl, home); !s)
            return s.error();
        UserDefaults::setObject(Value(now), slot.dateKey);
        written += slot.name;
    }
    return written;
}

Status BackupData::checkUntrustedStore(const fs::path& file) {
    // Opened read-write because the check ends by checkpointing the write-ahead log into the file.
    auto opened = SQLiteDatabase::open(file, SQLiteDatabase::Mode::ReadWrite);
    if (!opened) return opened.error();
    SQLiteDatabase& db = **opened;
    // Nothing in the file's schema (views, triggers, defaults) may call functions with side
    // effects, and the file may not be used to corrupt itself on purpose.
    int unused = 0;
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &unused);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &unused);
    if (auto s = db.exec("PRAGMA trusted_schema=OFF"); !s) return s;
    // A sound file gives exactly one row, "ok". Otherwise the rows describe the problems, and the
    // first one is reported.
    auto integrity = db.queryTexts("PRAGMA integrity_check");
    if (!integrity) return Error("not a store: " + integrity.error().message, file.string());
    if (integrity->size() != 1 || integrity->front() != "ok")
        return Error("the store fails the integrity check: " + (integrity->empty() ? "" : integrity->front()),
                     file.string());
    auto version = db.queryTexts("PRAGMA user_version");
    // A missing or unparsable user_version reads as 0 and is refused by the test below.
    const int stored = version && !version->empty() ? std::atoi(version->front().c_str()) : 0;
    if (stored < 1 || stored > StoreSchema::kCurrentVersion)
        return Error("not a Velmora store of a known schema version (version " + std::to_string(stored) + ")",
                     file.string());
    auto tables = db.queryTexts("SELECT name FROM sqlite_master WHERE type='table' AND name='Track'");
    if (!tables || tables->empty()) return Error("not a Velmora store (no tracks table)", file.string());
    // Anything else in the schema would come along into the live store: a trigger that empties
    // every track on insert passes SQLite's integrity check.
    auto foreign = StoreSchema::foreignObjects(db);
    if (!foreign) return foreign.error();
    if (!foreign->empty()) {
        std::string named;
        for (const auto& object : *foreign)
            named += (named.empty() ? "" : ", ") + object;
        return Error("the store holds what Velmora never makes: " + named, file.string());
    }
    // Older archives carry the write-ahead log beside the file: fold it in before the copy.
    if (auto s = db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !s) return s;
    return Status::success();
}

Result<BackupData::RestoreReport> BackupData::importBackupDataFromUrl(const fs::path& url,
                                                                      CoreDataManager& manager,
                                                                      const Home& home,
                                                                      std::uint64_t maxBytes) {
    const auto storeUrl = manager.storeUrl();
    auto restoring =
        FileLock::tryAcquire(PersistentStore::lockFolder(storeUrl) / "restore", FileLock::Mode::Exclusive);
    if (!restoring) return restoring.error();
    // The lock was not taken because another restore holds it. Nothing has been touched yet.
    if (!*restoring) return Error("another restore of this store is in progress", url.string());
    removeLeftovers(storeUrl, home);
    const auto folder = backupDirectory(home);
    auto unpacked = unpack(url, folder, maxBytes);
    if (!unpacked) return unpacked.error();
    std::error_code ec;
    const auto removeFolder = [&] { fs::remove_all(folder, ec); };

    // Exactly one ".sqlite" entry is accepted; none and two are both refused.
    const fs::path* store = nullptr;
    for (const auto& file : unpacked->storeFiles)
        if (file.extension() == ".sqlite") {
            if (store) {
                removeFolder();
                return Error("the archive holds more than one store", url.string());
            }
            store = &file;
        }
    if (!store) {
        removeFolder();
        return Error("the archive holds no store file", url.string());
    }
    // The companions travel under the store's own name, whatever the archive called them.
    for (const auto& file : unpacked->storeFiles)
        if (file.extension() != ".sqlite")
            fs::rename(file, store->string() + file.extension().string().substr(7), ec);
    // The companions have already been renamed, so the checkpoint inside the check folds the right
    // log. substr(7) drops ".sqlite": "x.sqlite-wal" next to "Velmora.sqlite" becomes
    // "Velmora.sqlite-wal". Rename errors are ignored.
    if (auto checked = checkUntrustedStore(*store); !checked) {
        removeFolder();
        return Error(store->filename().string() + ": " + checked.error().message, url.string());
    }
    if (unpacked->preferences) {
        // The preferences are only decoded here, to refuse a bad archive before the store is
        // replaced. They are imported after the swap.
        auto bytes = KeyedUnarchiver::readArchiveFile(*unpacked->preferences);
        auto root = bytes ? KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, preferenceClasses())
                          : Result<ArchiveValue>(bytes.error());
        if (!root) {
            removeFolder();
            Error error = root.error();
            error.file = url.string() + " (" + kUserDefaultsEntry + ")";
            return error;
        }
    }

    // Replaced under a process that records or imports into it, the store would lose what that
    // process saves afterwards, or take its half-written work: the restore waits for no one and
    // refuses instead. From here until the new store is open, other processes wait to open it.
    const auto before = manager.persistentContainer();
    const auto current = before ? before->persistentStore() : nullptr;
    if (!current) {
        removeFolder();
        return Error("the store is not open", storeUrl.string());
    }
    // A result without an error but holding false means another process uses the store. An error
    // result is passed on as it is.
    auto alone = current->holdAlone();
    if (!alone || !*alone) {
        removeFolder();
        return alone ? Error("another velmora process is using the store (a recording, an import or a "
                             "daemon); restore once it has ended. Nothing was changed",
                             storeUrl.string())
                     : alone.error();
    }
    const fs::path kept = storeUrl.string() + ".before-restore";
    // If the copy fails, the store is shared again and nothing has changed.
    if (auto s = keepAside(storeUrl, kept); !s) {
        current->shareAgain();
        removeFolder();
        return s.error();
    }
    manager.replacePersistentStoreWithUrl(*store, {});
    const auto after = manager.persistentContainer();
    // The swap counts only when a different container with an open store is in place. Otherwise
    // the kept copy is put back through the same call.
    if (!after || after == before || !after->persistentStore()) {
        // The old store comes back.
        if (current->isOpen()) current->shareAgain();
        manager.replacePersistentStoreWithUrl(kept, {});
        removeFolder();
        fs::remove(kept, ec);
        return Error("the restored store did not open; the store is as it was", url.string());
    }
    // From here on the restore cannot be undone; the kept copy is no longer needed.
    fs::remove(kept, ec);

    RestoreReport report;
    const ImageStore images(home);
    fs::create_directories(images.imageFolder(), ec);
    for (const auto& picture : unpacked->pictures) {
        // Each rename clears ec on success, so only pictures that actually moved are counted.
        fs::rename(picture, images.imageFolder() / picture.filename(), ec);
        if (!ec) ++report.pictures;
    }
    // A failed preference import does not fail the restore; it only leaves report.preferences
    // false.
    if (unpacked->preferences) report.preferences = importUserDefaultsFromUrl(*unpacked->preferences).ok();
    removeFolder();
    return report;
}

void BackupData::removeLeftovers(const fs::path& storeUrl, const Home& home) {
    std::error_code ec;
    const auto documents = home.documents();
    bool backupRunning = false;
    std::vector<fs::path> deadFolders, unfinishedCopies;
    // Only the top level of the documents folder is scanned. Symlinks are never followed or
    // removed.
    for (fs::directory_iterator it(documents, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_symlink(ec)) continue;
        if (name.rfind(".Velmora_backup", 0) == 0 && name.find(".partial") != std::string::npos &&
            it->is_regular_file(ec)) {
            unfinishedCopies.push_back(it->path());
            continue;
        }
        if (name.rfind(".backup-", 0) != 0 || !it->is_directory(ec)) continue;
        // ".backup-" is 8 characters, so the digits are the process ID.
        const std::string digits = name.substr(8);
        // Nine digits at most keep stoi within int: 999999999 is below 2147483647.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9)
            continue;
        // A held lock means that backup is still writing, and its folder stays. A free lock means
        // the process died, and the folder is removed.
        if (FileLock::isHeld(backupLockFile(storeUrl, std::stoi(digits))))
            backupRunning = true;
        else
            deadFolders.push_back(it->path());
    }
    for (const auto& folder : deadFolders) {
        fs::remove_all(folder, ec);
        Log::info("removed {}, left by a backup that did not finish", folder.string());
    }
    // The archives' unfinished copies carry no owner: they go only while no backup runs.
    if (!backupRunning)
        for (const auto& copy : unfinishedCopies)
            fs::remove(copy, ec);
    // A restore that did not finish left the store whole (the copy is one transaction): what it
    // kept aside and unpacked is not needed any more, unless a restore is running now.
    const fs::path kept = storeUrl.string() + ".before-restore";
    // The restore lock is only tried when a restore left something behind.
    const bool restoreLeft = fs::exists(kept, ec) || fs::exists(backupDirectory(home), ec);
    if (!restoreLeft) return;
    auto restoring =
        FileLock::tryAcquire(PersistentStore::lockFolder(storeUrl) / "restore", FileLock::Mode::Exclusive);
    // Another restore holds the lock, so what it kept aside and unpacked is left alone.
    if (!restoring || !*restoring) return;
    fs::remove(kept, ec);
    fs::remove_all(backupDirectory(home), ec);
}

void BackupDataHooks::writeEmergencyBackup(const fs::path& storeUrl, const fs::path& archive) {
    // Tried first as a normal backup without pictures.
    auto written = BackupData::backupDataForUrl(archive, false, storeUrl, home_);
    if (!written) {
        // A store SQLite cannot read cannot be snapshotted: its files are kept as they are, which
        // is what a later repair needs.
        Log::error("emergency backup snapshot failed: {}", written.error().describe());
        // The fallback zips the raw store, log and shared-memory files that exist, under
        // "Velmora.sqlite" plus the same suffixes.
        ZipArchiveWriter zip(archive);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path file = storeUrl.string() + suffix;
            std::error_code ec;
            if (fs::exists(file, ec)) zip.addFile(std::string(BackupData::kStoreEntry) + suffix, file);
        }
        written = zip.close();
    }
    if (!written)
        Log::error("emergency backup failed: {}", written.error().describe());
    else
        Log::info("emergency backup written to {}", archive.string());
}

void BackupDataHooks::writeRoutineBackup(const fs::path& storeUrl) {
    // The rotation runs without pictures at the shared clock's time. The names of the slots
    // written are discarded; only a failure is logged.
    auto written = BackupData::backupDataWithImages(false, storeUrl, Clock::shared()->now(), home_);
    if (!written) Log::error("routine backup failed: {}", written.error().describe());
}

} // namespace velmora
