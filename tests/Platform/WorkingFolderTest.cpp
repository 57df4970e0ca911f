/*
 * Tests a class that gives each piece of work its own folder under a parent directory and clears
 * away folders whose process has ended. The first test makes two folders in one process, moves
 * one, and checks that both folders and their lock files are gone once the objects leave scope.
 * The second test forks two children that each hold a folder and kills one of them. It then checks
 * that making a new folder removes only the killed child's folder and lock, and leaves the live
 * child's folder and an unrelated directory alone.
 */
#include "Platform/WorkingFolder.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A child process that makes a working folder in `parent`, puts a file in it and waits to be
// killed; the pipe carries the folder's name once it is there.
pid_t workInChild(const fs::path& parent, std::string& name) {
    // The pipe carries the folder name and also makes the parent wait: its read blocks until the
    // child has written the name, or has closed its end with nothing to send.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        auto folder = WorkingFolder::create(parent);
        // An empty name stands for a failed create, so the parent reads zero bytes and returns -1.
        std::string made = folder ? folder->path().filename().string() : "";
        if (folder) std::ofstream(folder->path() / "entry.gpx") << "<gpx/>";
        (void)!::write(ready[1], made.data(), made.size());
        ::close(ready[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char buffer[64];
    const auto n = ::read(ready[0], buffer, sizeof buffer);
    ::close(ready[0]);
    // A read that fails (-1) or reaches end of file (0) leaves the name empty.
    name.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return name.empty() ? -1 : child;
}

// SIGKILL gives the child no chance to clean up, so its folder stays behind as one whose process
// has ended; waitpid reaps the child so it has truly ended before any check runs.
void kill(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(WorkingFolder, EachPieceOfWorkHasItsOwnFolderThatGoesWithIt) {
    testing::TempHome home;
    const auto parent = home.root() / "zipDir";
    fs::path first;
    {
        auto one = WorkingFolder::create(parent);
        auto two = WorkingFolder::create(parent);
        ASSERT_TRUE(one && two);
        EXPECT_NE(one->path(), two->path());
        std::ofstream(one->path() / "walk.gpx") << "<gpx/>";
        first = one->path();
        // After the move, `moved` owns the folder until the closing brace, and the check shows
        // that the move itself deletes nothing.
        auto moved = std::move(*one);
        EXPECT_TRUE(fs::exists(first / "walk.gpx")) << "a move keeps the folder";
    }
    EXPECT_TRUE(fs::is_empty(parent)) << "folders and their locks are gone";
}

TEST(WorkingFolder, OnlyTheFoldersOfEndedProcessesAreRemoved) {
    testing::TempHome home;
    const auto parent = home.root() / "kmzDir";
    std::string living, killed;
    const pid_t alive = workInChild(parent, living);
    const pid_t dead = workInChild(parent, killed);
    ASSERT_GT(alive, 0);
    ASSERT_GT(dead, 0);
    // Only one child is killed before create runs, so the cleanup has to tell a live owner from a
    // dead one.
    kill(dead);
    fs::create_directories(parent / "maps"); // not a working folder: left alone
    {
        // Creating a folder also clears abandoned folders in the parent, and the checks below
        // depend on that.
        auto mine = WorkingFolder::create(parent);
        ASSERT_TRUE(mine);
        EXPECT_TRUE(fs::exists(parent / living / "entry.gpx")) << "a live import keeps its files";
        EXPECT_FALSE(fs::exists(parent / killed)) << "a killed one's are removed";
        EXPECT_FALSE(fs::exists(parent / (killed + ".lock")));
        EXPECT_TRUE(fs::exists(parent / "maps"));
    }
    kill(alive);
    // Both children have now ended, so removeAbandoned on its own clears the last folder.
    WorkingFolder::removeAbandoned(parent);
    EXPECT_FALSE(fs::exists(parent / living));
}

} // namespace
} // namespace velmora
