#pragma once

// Small helpers the benchmarks share: wall time, peak memory, and a timed run
// of find on a tree.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace gravlin::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Peak resident memory of this process so far, in KiB.
inline long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Runs `find TREE -printf '%s %T@ %p\n' >/dev/null` and returns its wall time.
inline double runFind(const std::string &tree)
{
    const std::string command = "find '" + tree + "' -printf '%s %T@ %p\\n' >/dev/null";
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

} // namespace gravlin::bench
