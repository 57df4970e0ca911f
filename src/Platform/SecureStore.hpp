#pragma once

#include "Platform/Home.hpp"
#include "Platform/Result.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// Secrets by key (the account server's bearer token and the signed-in user's identity): a JSON
// file readable and writable only by its owner (0600) in a folder only the owner can enter
// (0700), replaced atomically on every change so a crash leaves the old or the new secrets, never
// half of them. A write merges under an exclusive lock on "<file>.lock": several processes of one
// home may change different keys at once.
//
// Values never reach the log, the error messages or the settings; only key names do.
//
// A file that another user owns, that others may read or write, that is not a regular file
// (a symbolic link planted in its place) or that is larger than any secrets are is refused: its
// contents are not read and the store reports an error rather than trusting it.
//
// Error contract: nothing throws; reads give absent on any failure (and log the reason once),
// writes return a Status naming the file.
class SecureStore {
  public:
    // Secrets held in memory only (tests, programs without a home).
    SecureStore();
    explicit SecureStore(std::filesystem::path file);

    // "<home>/Library/Keychain/secrets.json".
    static std::filesystem::path fileInHome(const Home& home);

    const std::filesystem::path& file() const { return file_; }

    std::optional<std::string> string(const std::string& key) const;
    bool boolean(const std::string& key) const;
    // Every key with its value (the whole file read once).
    Result<std::map<std::string, std::string>> all() const;

    Status set(const std::string& key, const std::string& value);
    Status setBool(const std::string& key, bool value) { return set(key, value ? "1" : "0"); }
    Status remove(const std::string& key);
    // Several changes in one write: a value sets its key, absent removes it.
    Status update(const std::map<std::string, std::optional<std::string>>& changes);

    // The largest file read: a handful of tokens and names take a few hundred bytes.
    static constexpr std::size_t kMaxFileBytes = std::size_t{256} * 1024;

  private:
    Result<std::map<std::string, std::string>> load() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> memory_; // the in-memory store's secrets
};

} // namespace velmora
