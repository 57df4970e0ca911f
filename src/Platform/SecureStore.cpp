/*
 * Keeps string secrets as one JSON object in a private file, or in memory_ when no file was given.
 * Reads go through all(), which loads the file again on every call. Writes go through update(),
 * which holds an exclusive lock file, re-reads the file, applies the changes and writes the whole
 * object back with mode 0600, so processes sharing the file do not drop each other's changes. The
 * mutex orders calls within one process. load refuses a file that is not a regular file of the
 * effective user, that others may open, or that is larger than kMaxFileBytes.
 */
#include "Platform/SecureStore.hpp"

#include "Platform/AtomicFileWriter.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/Log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Reads errno, so it must be called right after the failing system call.
Error failure(const std::string& what, const std::filesystem::path& file) {
    return Error(what + ": " + std::strerror(errno), file.string());
}

// The folder is created private; an existing one of ours that others may enter is made private.
Status preparePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error("cannot create the folder of secrets: " + ec.message(), folder.string());
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // check below.
    if (::lstat(folder.c_str(), &info) != 0) return failure("cannot read the folder of secrets", folder);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return Error("the folder of secrets is not a folder of this user", folder.string());
    // Only when group or other bits are set; for example, 0755 becomes 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return failure("cannot make the folder of secrets private", folder);
    return Status::success();
}

} // namespace

SecureStore::SecureStore() = default;

SecureStore::SecureStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path SecureStore::fileInHome(const Home& home) {
    return home.library() / "Keychain" / "secrets.json";
}

Result<std::map<std::string, std::string>> SecureStore::load() const {
    std::map<std::string, std::string> secrets;
    // O_NOFOLLOW refuses a symbolic link. The checks that follow use fstat on this same
    // descriptor, so they describe the file that is then read.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return secrets;
        return failure("cannot open the secrets", file_);
    }
    struct stat info {};
    std::string text;
    std::optional<Error> refused;
    if (::fstat(fd, &info) != 0)
        refused = failure("cannot read the secrets", file_);
    else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        refused = Error("the secrets file is not a file of this user", file_.string());
    else if ((info.st_mode & 077) != 0)
        refused = Error("other users may open the secrets file (chmod 600 it)", file_.string());
    else if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
        refused = Error("the secrets file is too large to be ours", file_.string());
    else {
        // Reads up to the size fstat reported and retries on EINTR. If the file ends early,
        // whatever was read is kept.
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        text.resize(done);
    }
    ::close(fd);
    if (refused) return *refused;
    try {
        const auto document = nlohmann::json::parse(text);
        if (!document.is_object()) return Error("the secrets file is not a JSON object", file_.string());
        // Values that are not strings are skipped silently.
        for (const auto& [key, value] : document.items())
            if (value.is_string()) secrets[key] = value.get<std::string>();
    } catch (const nlohmann::json::exception&) {
        // The parser's message quotes the text it stopped at, which may be a secret.
        return Error("the secrets file is not valid JSON", file_.string());
    }
    return secrets;
}

Result<std::map<std::string, std::string>> SecureStore::all() const {
    std::lock_guard lock(mutex_);
    // With no file, the in-memory map is the whole store.
    if (file_.empty()) return memory_;
    return load();
}

std::optional<std::string> SecureStore::string(const std::string& key) const {
    auto secrets = all();
    if (!secrets) {
        Log::error("secure store: {}", secrets.error().describe());
        return std::nullopt;
    }
    const auto it = secrets->find(key);
    if (it == secrets->end()) return std::nullopt;
    return it->second;
}

bool SecureStore::boolean(const std::string& key) const {
    const auto value = string(key);
    // Any present value other than "", "0" or "false" counts as true. The comparison is
    // case-sensitive, so "False" is true.
    return value && *value != "0" && *value != "false" && !value->empty();
}

Status SecureStore::set(const std::string& key, const std::string& value) { return update({{key, value}}); }

Status SecureStore::remove(const std::string& key) { return update({{key, std::nullopt}}); }

Status SecureStore::update(const std::map<std::string, std::optional<std::string>>& changes) {
    std::lock_guard lock(mutex_);
    // A value sets its key and nullopt erases it. Erasing an absent key does nothing.
    auto apply = [&changes](std::map<std::string, std::string>& secrets) {
        for (const auto& [key, value] : changes)
            if (value)
                secrets[key] = *value;
            else
                secrets.erase(key);
    };
    if (file_.empty()) {
        apply(memory_);
        return Status::success();
    }
    const auto folder = file_.parent_path();
    // The folder must exist before the lock file beside the secrets can be created.
    if (auto prepared = preparePrivateFolder(folder); !prepared) return prepared;
    auto held = FileLock::acquire(file_.string() + ".lock", FileLock::Mode::Exclusive);
    if (!held) return held.error();
    // Read again under the lock, so changes that another process wrote since this process last
    // read are kept.
    auto secrets = load();
    if (!secrets) return secrets.error();
    apply(*secrets);
    std::string text;
    try {
        // nlohmann::json throws while dumping a string that is not valid UTF-8, and that is
        // reported without quoting the secret.
        text = nlohmann::json(*secrets).dump(1, '\t');
    } catch (const nlohmann::json::exception&) {
        return Error("a secret is not UTF-8 text", file_.string());
    }
    // The file is written with mode 0600, and commit's Status is the result of the whole update.
    AtomicFileWriter writer(file_, 0600);
    writer.write(text);
    return writer.commit();
}

} // namespace velmora
