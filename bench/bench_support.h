#pragma once

// Small helpers the benchmarks share: wall time, peak memory, a timed run
// of find on a tree, and a fresh folder to work in.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <utility>
#include <unistd.h>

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

/// A fresh, empty folder for a benchmark's files, made by mkdtemp under
/// TMPDIR (default /tmp) as gravlin-NAME-XXXXXX, so that runs side by side
/// never share or remove each other's files. Ends the program when it
/// cannot be made.
inline std::string freshFolder(const std::string &name)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/gravlin-" + name + "-XXXXXX";
    if (!::mkdtemp(path.data())) {
        std::perror(path.c_str());
        std::exit(2);
    }
    return path;
}

/// Removes a folder and everything in it, as far as it can.
inline void removeFolder(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

/// Removes a folder (made by freshFolder) when it goes out of scope, on
/// every way out of the benchmark but exit(); an empty path removes nothing.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string path)
        : m_path(std::move(path))
    {
    }
    RemovedAtEnd(const RemovedAtEnd &) = delete;
    RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;
    ~RemovedAtEnd()
    {
        if (!m_path.empty())
            removeFolder(m_path);
    }

private:
    std::string m_path;
};

} // namespace gravlin::bench
