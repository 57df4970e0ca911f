/*
 * Tests FileLock across processes. A forked child takes a lock, reports over a pipe, then sleeps
 * until killed. The parent checks what it can take meanwhile and after the kill. It also checks
 * the lock file's permissions, moving between shared and exclusive, and refusal to open through a
 * symlink.
 */
#include "Platform/FileLock.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {
namespace {

// A lock taken in a child process that then waits to be killed; the pipe says when it holds it.
pid_t holdInChild(const std::filesystem::path& file, FileLock::Mode mode) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        auto lock = FileLock::acquire(file, mode);
        const char byte = lock ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // The byte starts at 0, so a failed fork (EOF once the write end closes) or a failed read also
    // gives -1.
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return byte == 1 ? child : -1;
}

// The child is reaped after SIGKILL so it has fully exited before the next check.
void kill(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(FileLock, AKilledHolderLeavesNoLockBehind) {
    testing::TempHome home;
    const auto file = home.root() / "locks" / "import-Track-7";
    EXPECT_FALSE(FileLock::isHeld(file)); // no file yet
    const pid_t child = holdInChild(file, FileLock::Mode::Exclusive);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(FileLock::isHeld(file));
    // The outer value reports an error. An empty inner value means the lock is held elsewhere.
    auto attempt = FileLock::tryAcquire(file, FileLock::Mode::Shared);
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(attempt->has_value());
    kill(child);
    EXPECT_FALSE(FileLock::isHeld(file));
    auto taken = FileLock::tryAcquire(file, FileLock::Mode::Exclusive);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->has_value());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The lock file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The store's users hold it shared; a restore may have it alone only when nobody else does, and
// then everyone else waits.
TEST(FileLock, SharedHoldersKeepOutAnExclusiveChangeUntilTheyEnd) {
    testing::TempHome home;
    const auto file = home.root() / "users";
    auto mine = FileLock::acquire(file, FileLock::Mode::Shared);
    ASSERT_TRUE(mine);
    const pid_t other = holdInChild(file, FileLock::Mode::Shared);
    ASSERT_GT(other, 0);
    // The change returns false while the child still holds the lock shared.
    auto alone = mine->change(FileLock::Mode::Exclusive, false);
    ASSERT_TRUE(alone);
    EXPECT_FALSE(*alone);
    kill(other);
    alone = mine->change(FileLock::Mode::Exclusive, false);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(*alone);
    auto another = FileLock::tryAcquire(file, FileLock::Mode::Shared);
    ASSERT_TRUE(another);
    EXPECT_FALSE(another->has_value());
    // Going back to shared lets other shared holders in again.
    ASSERT_TRUE(mine->change(FileLock::Mode::Shared, true));
    another = FileLock::tryAcquire(file, FileLock::Mode::Shared);
    ASSERT_TRUE(another);
    EXPECT_TRUE(another->has_value());
}

TEST(FileLock, ALockFileIsNeverOpenedThroughALink) {
    testing::TempHome home;
    const auto target = home.root() / "target";
    const auto link = home.root() / "link";
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(FileLock::acquire(link, FileLock::Mode::Exclusive));
    EXPECT_FALSE(std::filesystem::exists(target));
}

} // namespace
} // namespace velmora
