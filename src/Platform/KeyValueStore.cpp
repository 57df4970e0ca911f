#include "Platform/KeyValueStore.hpp"

#include "Platform/FileUtil.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/Log.hpp"
#include "Platform/PropertyList.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <system_error>

namespace velmora {

namespace {
// An exclusive lock on "<file>.lock" for as long as it lives, shared by every process that
// writes the domain. A lock that cannot be had leaves the write unguarded rather than lost.
class DomainFileLock {
  public:
    // The lock file is created when missing and is never removed. Only its lock matters, not what
    // it contains.
    explicit DomainFileLock(const std::filesystem::path& file) {
        const auto lockPath = file.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            // On a read-only home nothing will be written either: reading needs no lock.
            if (errno != EROFS)
                Log::warning("cannot lock preferences {}: {}", lockPath, std::strerror(errno));
            return;
        }
        // A flock interrupted by a signal is retried. Any other failure leaves the descriptor open
        // but unlocked, and the write goes ahead without the lock.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DomainFileLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    DomainFileLock(const DomainFileLock&) = delete;
    DomainFileLock& operator=(const DomainFileLock&) = delete;

  private:
    int fd_ = -1;
};

// Settings are a few kilobytes; far more is a wrong or hostile file, refused before it is read.
constexpr std::uint64_t kSettingsFileLimit = std::uint64_t{64} << 20;

// The size is checked first, then the "bplist00" header, and only then is the whole file read. A
// large file of another kind costs only a few bytes of reading.
Result<std::vector<std::uint8_t>> readSettingsFile(const std::filesystem::path& file) {
    auto input = InputFile::open(file, kSettingsFileLimit, "settings file");
    if (!input) return input.error();
    if (auto s = input->expectHeader("bplist00", "a binary property list"); !s) return s.error();
    return input->readAll();
}

// The values in the domain file, or nothing when it is missing or cannot be read.
std::optional<Value::Dictionary> readDomain(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file gives nullopt, as does a path that names a folder or a pipe.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    auto bytes = readSettingsFile(file);
    if (!bytes) return std::nullopt;
    auto decoded = PropertyList::decodeBinary(*bytes);
    // A valid property list whose top level is not a dictionary counts as unreadable.
    if (!decoded || !decoded->ifDictionary()) return std::nullopt;
    return std::move(*decoded->ifDictionary());
}

std::string timeStamp(Date date) {
    // Fractional seconds are dropped, so 12.9 seconds stamps as second 12. The text is year,
    // month, day, "T", hours, minutes, seconds and "Z", all in UTC.
    const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}
} // namespace

KeyValueStore::KeyValueStore() = default;

std::shared_ptr<KeyValueStore> KeyValueStore::open(std::filesystem::path file, std::shared_ptr<Clock> clock) {
    auto store = std::make_shared<KeyValueStore>();
    store->file_ = file;
    std::error_code ec;
    // A missing file is not an error. The store starts empty with `file_` set, and the first write
    // creates the file.
    if (!std::filesystem::exists(file, ec)) return store;

    auto bytes = readSettingsFile(file);
    std::optional<std::string> problem;
    // Each kind of failure keeps its own message for the log line below: a read or header failure,
    // a decode failure, or the wrong top level.
    if (!bytes) {
        problem = bytes.error().message;
    } else {
        auto decoded = PropertyList::decodeBinary(*bytes);
        if (!decoded)
            problem = decoded.error().message;
        else if (!decoded->ifDictionary())
            problem = "the top level is not a dictionary";
        else
            store->values_ = std::move(*decoded->ifDictionary());
    }
    if (problem) {
        // The unreadable file is kept under a new name rather than written over. The next write
        // creates a fresh file at the original path.
        std::filesystem::path aside = file;
        aside += ".unreadable-" + timeStamp(clock->now());
        std::filesystem::rename(file, aside, ec);
        if (ec) {
            // It cannot even be moved: leave it where it is and never write over it.
            Log::error(
                "preferences file {} cannot be read ({}) nor moved aside ({}); using defaults without saving",
                file.string(), *problem, ec.message());
            // With `file_` empty, the store acts as an in-memory one: setObject, synchronize and
            // endBatch all skip writing.
            store->file_.reset();
        } else {
            Log::warning("preferences file {} cannot be read ({}); moved aside to {}", file.string(),
                         *problem, aside.string());
        }
    }
    return store;
}

std::optional<Value> KeyValueStore::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returns a copy, so the result stays valid after the lock is released and the value changes.
    return it->second;
}

bool KeyValueStore::boolForKey(const std::string& key) const {
    // An absent key reads false. For a present value of any type, the value's own conversion
    // decides.
    auto v = objectForKey(key);
    return v ? v->boolValue() : false;
}

std::int64_t KeyValueStore::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->integerValue() : 0;
}

double KeyValueStore::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->doubleValue() : 0.0;
}

std::optional<std::string> KeyValueStore::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // A present value of another type reads as absent, here and in the methods below.
    if (v && v->ifString()) return *v->ifString();
    return std::nullopt;
}

std::optional<Value::Data> KeyValueStore::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->ifData()) return *v->ifData();
    return std::nullopt;
}

std::optional<Date> KeyValueStore::dateForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->ifDate()) return *v->ifDate();
    return std::nullopt;
}

std::optional<Value::Array> KeyValueStore::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->ifArray()) return *v->ifArray();
    return std::nullopt;
}

std::optional<Value::Dictionary> KeyValueStore::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->ifDictionary()) return *v->ifDictionary();
    return std::nullopt;
}

void KeyValueStore::setObject(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    // Recorded even for a null value, so the write removes the key from the file as well as from
    // memory.
    pending_[key] = value;
    if (value.isNull())
        values_.erase(key);
    else
        values_[key] = std::move(value);
    dirty_ = true;
    // A failed write is not reported here. It is kept for lastError(), and `pending_` stays for
    // the next write.
    if (batchDepth_ == 0 && file_) (void)writeLocked();
}

void KeyValueStore::removeObject(const std::string& key) { setObject(key, Value()); }

Value::Dictionary KeyValueStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

std::vector<std::string> KeyValueStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, v] : values_)
        out.push_back(k);
    return out;
}

bool KeyValueStore::synchronize() {
    std::lock_guard lock(mutex_);
    // Returns true when there is nothing to write, which includes every in-memory store.
    if (!file_ || !dirty_) return true;
    return writeLocked().ok();
}

void KeyValueStore::beginBatch() {
    std::lock_guard lock(mutex_);
    ++batchDepth_;
}

void KeyValueStore::endBatch() {
    std::lock_guard lock(mutex_);
    // An endBatch with no matching beginBatch does nothing, so the depth never goes below zero.
    // Only the outermost close writes.
    if (batchDepth_ > 0 && --batchDepth_ == 0 && dirty_ && file_) (void)writeLocked();
}

std::optional<Error> KeyValueStore::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void KeyValueStore::exclusiveUpdate(const std::function<void()>& body) {
    // With no file, there is no other process to keep out. A batch still groups the changes.
    if (!file_) {
        KeyValueBatch batch(*this);
        body();
        return;
    }
    std::error_code ec;
    // The lock file sits beside the domain file, so its folder must exist before the lock is
    // taken.
    std::filesystem::create_directories(file_->parent_path(), ec);
    DomainFileLock lock(*file_);
    {
        std::lock_guard guard(mutex_);
        // Rereads under the lock so `body` sees what other processes wrote, with this process's
        // pending changes laid back on top. A missing or unreadable file leaves the values in
        // memory as they are.
        if (auto onDisk = readDomain(*file_)) {
            values_ = std::move(*onDisk);
            for (const auto& [key, value] : pending_) {
                if (value.isNull())
                    values_.erase(key);
                else
                    values_[key] = value;
            }
        }
        // The raised depth keeps setObject inside `body` from writing. Such a write would lock a
        // new descriptor of the same file, and flock would wait forever for the lock this process
        // already holds.
        ++batchDepth_;
    }
    // `body` runs without the mutex, so it can call the store's getters and setters, which take
    // the mutex themselves.
    body();
    std::lock_guard guard(mutex_);
    --batchDepth_;
    // Written now, even inside an outer batch: later the lock would no longer be held.
    if (dirty_) (void)writeLocked(FileLock::Held);
}

Status KeyValueStore::writeLocked(FileLock fileLock) {
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    std::optional<DomainFileLock> lock;
    // With Take, this write opens and locks its own DomainFileLock. With Held, it relies on the
    // lock the caller already holds.
    if (fileLock == FileLock::Take) lock.emplace(*file_);
    // What other processes wrote meanwhile stays; this process's changes go on top.
    Value::Dictionary merged = readDomain(*file_).value_or(values_);
    // Suppose another process set "a" to 1 on disk, and this one set "b" to 2 and removed "c". The
    // file then gets a=1 and b=2, and no "c".
    for (const auto& [key, value] : pending_) {
        if (value.isNull())
            merged.erase(key);
        else
            merged[key] = value;
    }
    const auto bytes = PropertyList::encodeBinary(Value(merged));
    Status status = writeFileAtomically(*file_, bytes);
    if (status) {
        // Memory takes the merged values and drops `pending_` only after a successful write. On
        // failure both stay, and the next write retries the same changes.
        values_ = std::move(merged);
        pending_.clear();
        dirty_ = false;
        lastError_.reset();
    } else {
        lastError_ = status.error();
        Log::error("cannot save preferences: {}", status.error().describe());
    }
    return status;
}

} // namespace velmora
