/*
 * Tests the plist-backed key-value store and the notification center. The store tests cover: a
 * round trip of every Value kind through a reopen, typed getters that convert or refuse, a batch
 * that holds back the file write until it ends, and merging of writes from forked processes. The
 * notification test checks that delivery goes by name and lasts only as long as the observer's
 * token.
 */
#include "Platform/KeyValueStore.hpp"
#include "Platform/NotificationCenter.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(KeyValueStore, EveryValueKindSurvivesAReopenWithItsType) {
    testing::TempHome home;
    const auto file = home.home().preferences() / "domain.plist";
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it only compares equal
    // if it is stored and read back as an integer.
    const Value::Dictionary values = {
        {"integer", Value(-42)},
        {"big", Value(9007199254740993LL)},
        {"double", Value(10.0)},
        {"bool", Value(true)},
        {"string", Value("Zürich ⛰")},
        {"date", Value(Date::fromTimeIntervalSince1970(1709209815.25))},
        {"data", Value(Value::Data{0, 1, 2, 255})},
        {"array", Value(Value::Array{Value(1), Value("two"), Value(3.5)})},
        {"dictionary", Value(Value::Dictionary{{"nested", Value(Value::Dictionary{{"x", Value(1)}})}})},
    };
    {
        // The store goes out of scope at the end of the block, so the reopen below reads the file
        // from disk.
        auto store = KeyValueStore::open(file);
        for (const auto& [key, value] : values)
            store->setObject(key, value);
    }
    auto reopened = KeyValueStore::open(file);
    EXPECT_EQ(reopened->dictionaryRepresentation(), values);
    // Numbers convert between integer and double. An integer is not read as a string, and a string
    // is not read as a bool.
    EXPECT_EQ(reopened->integerForKey("double"), 10);
    EXPECT_EQ(reopened->doubleForKey("integer"), -42.0);
    EXPECT_FALSE(reopened->stringForKey("integer").has_value());
    EXPECT_FALSE(reopened->boolForKey("string"));
}

TEST(KeyValueStore, ABatchWritesOnceWhenItCloses) {
    testing::TempHome home;
    const auto file = home.home().preferences() / "batch.plist";
    auto store = KeyValueStore::open(file);
    {
        // While the batch lives, setters do not reach the disk, so the file does not exist yet.
        // The write happens when the batch is destroyed.
        KeyValueBatch batch(*store);
        store->setInteger("a", 1);
        store->setInteger("b", 2);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(KeyValueStore::open(file)->integerForKey("b"), 2);
}

// Processes sharing a domain (a recording daemon beside the user's commands) each keep their
// changes: every write merges with what the others wrote.
TEST(KeyValueStore, WritesFromSeveralProcessesAllLand) {
    testing::TempHome home;
    const auto file = home.home().preferences() / "shared.plist";
    auto before = KeyValueStore::open(file);
    before->setInteger("removedByAChild", 1);
    before->setInteger("keptByEveryone", 7);

    constexpr int kProcesses = 8;
    constexpr int kKeysEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child is a copy of this process. Children open the store themselves, after the
        // parent's two writes and before one another's.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens the domain before any other wrote, the worst case for overwriting.
            auto store = KeyValueStore::open(file);
            for (int k = 0; k < kKeysEach; ++k)
                store->setInteger("p" + std::to_string(p) + "k" + std::to_string(k), p * 100 + k);
            if (p == 0) store->removeObject("removedByAChild");
            // _exit skips atexit handlers and the test framework's teardown in the forked copy.
            // The exit status reports whether any write failed.
            _exit(store->lastError() ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // Waiting for every child ensures all writes are finished before the file is checked.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto after = KeyValueStore::open(file);
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(after->integerForKey("p" + std::to_string(p) + "k" + std::to_string(k)), p * 100 + k);
    EXPECT_EQ(after->integerForKey("keptByEveryone"), 7);
    // The removal made by child 0 also survives, so a later merge does not bring back a key that
    // another process deleted.
    EXPECT_FALSE(after->objectForKey("removedByAChild"));
    // The first process learns of the others' keys with its next write.
    before->setInteger("last", 1);
    EXPECT_EQ(before->integerForKey("p3k4"), 304);
}

TEST(NotificationCenter, DeliversByNameUntilTheTokenGoes) {
    auto center = NotificationCenter::create();
    std::vector<std::string> seen;
    {
        // The token owns the registration; leaving the block destroys it and ends delivery.
        auto token = center->addObserver("coreDataManagerDatabaseReplacedNotification",
                                         [&](const Notification& n) { seen.push_back(n.name); });
        center->post("coreDataManagerDatabaseReplacedNotification");
        // This post has a different name, so the observer does not see it.
        center->post("ThemeDidChangeNotification");
    }
    center->post("coreDataManagerDatabaseReplacedNotification");
    // Only the first post reaches the observer: the second has another name, and the third comes
    // after the token is gone.
    EXPECT_EQ(seen, (std::vector<std::string>{"coreDataManagerDatabaseReplacedNotification"}));
}

} // namespace
} // namespace velmora
