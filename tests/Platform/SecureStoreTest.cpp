/*
 * Tests SecureStore, a map of string keys backed by a JSON file under the home, plus a form kept
 * only in memory. The file tests cover several things. The file is written 0600 inside a 0700
 * folder. Two instances writing different keys at once keep both sets. Files with loose
 * permissions, symbolic links, oversized or malformed content are refused for both reads and
 * writes. No value reaches the log or error text. LogCapture swaps the process-wide log sink for
 * the length of one check.
 */
#include "Platform/SecureStore.hpp"
#include "Platform/Log.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace velmora;

namespace {

// lstat reports the mode of a symbolic link itself, not its target. Masking with 0777 keeps only
// the permission bits.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// chmod runs after the write, so the final mode is exactly the one asked for, whatever the umask.
void writeRaw(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Collects every log line written while it lives.
struct LogCapture {
    LogCapture() {
        // setSink returns the sink it replaced; the destructor puts that sink back.
        previous =
            Log::setSink([this](LogLevel, std::string_view line) { text += std::string(line) + "\n"; });
    }
    ~LogCapture() { Log::setSink(previous); }
    std::string text;
    Log::Sink previous;
};

// A fixed, recognisable value: searching logs and error text for it shows whether a stored value
// leaked.
constexpr const char* kToken = "3f9c1d0b7a5e4c2f8d6b1a0e9c7f5d3b2a1f0e9d8c7b6a5f4e3d2c1b0a9f8e7d";

} // namespace

TEST(SecureStore, SecretsSurviveInAPrivateFileInAPrivateFolder) {
    velmora::testing::TempHome home;
    const auto file = SecureStore::fileInHome(home.home());
    // A folder left open by an earlier umask is made private on the first write.
    std::filesystem::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0755);
    {
        SecureStore store(file);
        // update sets several keys in one call.
        ASSERT_TRUE(store.update({{"velmoraLiveToken", kToken}, {"velmoraLiveUserName", "Ada"}}));
        ASSERT_TRUE(store.setBool("velmoraLiveUserVerified", true));
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    SecureStore reopened(file);
    EXPECT_EQ(reopened.string("velmoraLiveToken"), kToken);
    EXPECT_EQ(reopened.string("velmoraLiveUserName"), "Ada");
    EXPECT_TRUE(reopened.boolean("velmoraLiveUserVerified"));
    ASSERT_TRUE(reopened.remove("velmoraLiveToken"));
    // Fresh instances read the file again, showing that remove dropped only the one key on disk.
    EXPECT_FALSE(SecureStore(file).string("velmoraLiveToken"));
    EXPECT_EQ(SecureStore(file).string("velmoraLiveUserName"), "Ada");
    // Nothing beside the file: no temporary copy left readable.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        ++entries;
        // Masking with 077 checks that no entry in the folder grants any access to the group or
        // others.
        EXPECT_EQ(modeOf(entry.path()) & 077, 0u) << entry.path();
    }
    EXPECT_LE(entries, 2u); // the file and its lock
}

// Two processes of one home (a daemon and a command) change different keys: neither loses the other's.
TEST(SecureStore, WritersOfDifferentKeysMerge) {
    velmora::testing::TempHome home;
    const auto file = SecureStore::fileInHome(home.home());
    // Two instances over the same file, used from two threads below.
    SecureStore first(file), second(file);
    // Two writers at once, each through its own lock file descriptor as two processes would be.
    std::thread other([&] {
        for (int round = 0; round < 20; ++round)
            EXPECT_TRUE(second.set("b" + std::to_string(round), std::to_string(round * 2)));
    });
    for (int round = 0; round < 20; ++round)
        EXPECT_TRUE(first.set("a" + std::to_string(round), std::to_string(round)));
    other.join();
    const auto all = SecureStore(file).all();
    ASSERT_TRUE(all);
    // 20 keys from each writer, all distinct, so 40; a lost write would show as fewer.
    EXPECT_EQ(all->size(), 40u);
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(all->at("a" + std::to_string(round)), std::to_string(round));
        EXPECT_EQ(all->at("b" + std::to_string(round)), std::to_string(round * 2));
    }
}

// A file the store did not write as it writes them is not trusted, and its contents never reach
// the log or an error message.
TEST(SecureStore, RefusesFilesItCannotTrust) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };
    // This starts a JSON object holding the token but leaves it open. Cases that must be valid
    // JSON close it with "}", and the "not JSON" case leaves it unclosed.
    const std::string leaked = std::string("{\"velmoraLiveToken\": \"") + kToken + "\"";
    const std::vector<Case> cases = {
        {"readable by others", [&](const auto& f) { writeRaw(f, leaked + "}", 0644); }},
        {"writable by the group", [&](const auto& f) { writeRaw(f, leaked + "}", 0620); }},
        {"a symbolic link",
         [&](const auto& f) {
             writeRaw(f.parent_path() / "elsewhere.json", leaked + "}", 0600);
             std::filesystem::create_symlink(f.parent_path() / "elsewhere.json", f);
         }},
        {"too large", [&](const auto& f) { writeRaw(f, leaked + std::string(300 * 1024, ' ') + "}", 0600); }},
        {"not JSON", [&](const auto& f) { writeRaw(f, leaked, 0600); }},
        {"not an object", [&](const auto& f) { writeRaw(f, std::string("[\"") + kToken + "\"]", 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home, so one case's planted file cannot affect another.
        velmora::testing::TempHome home;
        const auto file = SecureStore::fileInHome(home.home());
        c.plant(file);
        // The capture starts after planting, so it holds only what the store logs.
        LogCapture log;
        SecureStore store(file);
        EXPECT_FALSE(store.string("velmoraLiveToken"));
        const auto all = store.all();
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().describe().find(kToken), std::string::npos) << all.error().describe();
        // A write does not build on what it cannot read.
        const Status written = store.set("velmoraLiveUserName", "Ada");
        // The write must fail rather than replace the unreadable file with one holding only this
        // key.
        EXPECT_FALSE(written);
        EXPECT_EQ(written.error().describe().find(kToken), std::string::npos);
        // The refusal is logged, but without the token.
        EXPECT_NE(log.text, "");
        EXPECT_EQ(log.text.find(kToken), std::string::npos) << log.text;
    }
}

TEST(SecureStore, WritesAndReadsLogNoValue) {
    velmora::testing::TempHome home;
    LogCapture log;
    SecureStore store(SecureStore::fileInHome(home.home()));
    ASSERT_TRUE(store.set("velmoraLiveToken", kToken));
    EXPECT_EQ(store.string("velmoraLiveToken"), kToken);
    ASSERT_TRUE(store.remove("velmoraLiveToken"));
    EXPECT_EQ(log.text.find(kToken), std::string::npos);
}

TEST(SecureStore, InMemoryStoreKeepsSecretsForItsLifetime) {
    // Built without a file, the store keeps its values in memory only.
    SecureStore store;
    EXPECT_TRUE(store.file().empty());
    ASSERT_TRUE(store.update({{"velmoraLiveToken", kToken}, {"velmoraLiveUserId", "u1"}}));
    // std::nullopt in update removes that key and leaves the others.
    ASSERT_TRUE(store.update({{"velmoraLiveToken", std::nullopt}}));
    EXPECT_FALSE(store.string("velmoraLiveToken"));
    EXPECT_EQ(store.string("velmoraLiveUserId"), "u1");
}
