/*
 * Starts the test binary itself as a child through /proc/self/exe with every test filtered out,
 * counts the one-byte reports it writes to a pipe, and kills it with SIGKILL once enough have
 * arrived. It then checks that the kill, not an early exit, ended it.
 */
#include "support/KilledChild.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

void killChildAfterReports(const std::vector<std::string>& environment, const std::string& pipeVariable,
                           int reports) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> entries = environment;
    // The child keeps the write end across fork and exec and finds its number in this variable.
    entries.push_back(pipeVariable + "=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--gtest_filter=-*"),
                          nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        ::execve("/proc/self/exe", argv, envp.data());
        // _exit after a failed exec keeps the child from running the parent's exit handlers.
        _exit(127);
    }
    ::close(fds[1]);
    int seen = 0;
    char byte;
    while (seen < reports && ::read(fds[0], &byte, 1) == 1)
        ++seen;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(seen, reports) << "the child stopped early with status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace velmora::testing
