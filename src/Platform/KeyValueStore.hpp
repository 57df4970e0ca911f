#pragma once

#include "Platform/Clock.hpp"
#include "Platform/Result.hpp"
#include "Platform/Value.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One persisted domain of typed settings values (the local preferences, the shared app-group
// domain, the cloud key-value stand-in), kept as a binary property list and rewritten atomically
// after every change, so a setting that was set survives a crash.
//
// Several processes may share one domain file (a recording daemon beside the user's commands).
// A write merges instead of overwriting: under an exclusive lock on "<file>.lock" it reads the
// file again, applies only the keys this process changed since its last write, and replaces the
// file, so changes of other processes to other keys are kept (for one key the last write wins).
//
// Reading rules: a value of an unexpected type reads as the type's zero value or as absent; a
// boolean stored as any non-zero number reads true.
class KeyValueStore {
  public:
    // An in-memory domain that is never written to disk.
    KeyValueStore();
    // Opens the domain file at `file` (created on the first write). A file that cannot be read is
    // moved aside as "<name>.unreadable-<time stamp>", the log says so, and the domain starts
    // empty: nothing is ever silently deleted.
    static std::shared_ptr<KeyValueStore> open(std::filesystem::path file,
                                               std::shared_ptr<Clock> clock = Clock::shared());

    std::optional<Value> objectForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Value::Data> dataForKey(const std::string& key) const;
    std::optional<Date> dateForKey(const std::string& key) const;
    std::optional<Value::Array> arrayForKey(const std::string& key) const;
    std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;

    // A null Value removes the key.
    void setObject(const std::string& key, Value value);
    void setBool(const std::string& key, bool value) { setObject(key, Value(value)); }
    void setInteger(const std::string& key, std::int64_t value) {
        setObject(key, Value(static_cast<long long>(value)));
    }
    void setDouble(const std::string& key, double value) { setObject(key, Value(value)); }
    void setString(const std::string& key, std::string value) { setObject(key, Value(std::move(value))); }
    void removeObject(const std::string& key);

    Value::Dictionary dictionaryRepresentation() const;
    std::vector<std::string> keys() const;

    // Writes pending changes now; false (and a log line) when the file could not be written.
    bool synchronize();
    // While a batch is open, changes are only written when the outermost batch closes.
    void beginBatch();
    void endBatch();

    // Runs `body` as one step no other process can interleave with: the domain file stays locked
    // from before the values are read again from disk until the changes are written. Steps that
    // decide on a value they read (first-run upgrades) run this way, so that two processes
    // starting on a fresh home do not both run them, the later one undoing the other's settings.
    void exclusiveUpdate(const std::function<void()>& body);

    const std::optional<std::filesystem::path>& file() const { return file_; }
    // The last write failure, if any (for the command line to report).
    std::optional<Error> lastError() const;

  private:
    enum class FileLock { Take, Held };
    Status writeLocked(FileLock fileLock = FileLock::Take);

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    Value::Dictionary values_;
    // Keys changed since the last write, with their new value (null: removed).
    std::map<std::string, Value> pending_;
    int batchDepth_ = 0;
    bool dirty_ = false;
    std::optional<Error> lastError_;
};

// Holds a batch open for its lifetime.
class KeyValueBatch {
  public:
    explicit KeyValueBatch(KeyValueStore& store) : store_(store) { store_.beginBatch(); }
    ~KeyValueBatch() { store_.endBatch(); }
    KeyValueBatch(const KeyValueBatch&) = delete;
    KeyValueBatch& operator=(const KeyValueBatch&) = delete;

  private:
    KeyValueStore& store_;
};

} // namespace velmora
