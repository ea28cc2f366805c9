#pragma once

// Small helpers the benchmarks share: wall time, processor time, peak
// memory, the processors usable, a timed run of find on a tree, a fresh
// folder to work in, a plain tree of empty files, bytes that depend only on
// a seed, and whether a peer tool is installed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace gravlin::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The next number of a small fast generator (splitmix64): bytes that depend
/// only on the seed, the same in every run.
inline uint64_t splitmix(uint64_t &state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/// Processor time (user + system) of this process (RUSAGE_SELF) or of its
/// finished children (RUSAGE_CHILDREN): on a busy machine it shows the work
/// done apart from the waiting.
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Whether an executable of that name is found along PATH.
inline bool installed(const std::string &tool)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((folder + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

/// Peak resident memory of this process so far, in KiB.
inline long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Resident memory of this process now, in KiB (0 when it cannot be read).
inline long residentKib()
{
    long pages = 0, resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

/// Of the resident memory, the pages of mapped files (libraries, fonts),
/// in KiB, as /proc/self/status gives RssFile; 0 when it cannot be read.
inline long residentFileKib()
{
    long kib = 0;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "RssFile:", 8) == 0)
                kib = std::strtol(line + 8, nullptr, 10);
        std::fclose(status);
    }
    return kib;
}

/// The processors this process may run on (as `taskset` leaves them).
inline int usableProcessors()
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable)
                                                              : static_cast<int>(std::thread::hardware_concurrency());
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

/// Makes @p files empty files under the folder @p tree (which must be
/// there): 100 to a folder, in folders of 100 folders, named
/// dNNN/eNNN/photo_NNNNNNN.jpg. Ends the program when one cannot be made.
inline void buildPlainTree(const std::string &tree, long files)
{
    char name[4096];
    for (long i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            std::snprintf(name, sizeof name, "%s/d%03ld", tree.c_str(), i / 10000);
            ::mkdir(name, 0755);
            std::snprintf(name, sizeof name, "%s/d%03ld/e%03ld", tree.c_str(), i / 10000, (i / 100) % 100);
            if (::mkdir(name, 0755) != 0 && errno != EEXIST) {
                std::fprintf(stderr, "mkdir %s: %s\n", name, std::strerror(errno));
                std::exit(2);
            }
        }
        std::snprintf(name, sizeof name, "%s/d%03ld/e%03ld/photo_%07ld.jpg", tree.c_str(), i / 10000, (i / 100) % 100,
                      i);
        const int fd = ::open(name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "create %s: %s\n", name, std::strerror(errno));
            std::exit(2);
        }
        ::close(fd);
    }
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

// The least a parallel walk of a tree can do: each folder listed with
// getdents64 and opened relative to its parent, each entry looked at with
// fstatat relative to its folder, on `threads` threads that take folders
// from one stack (deepest first, so few stay open); nothing is stored.
// Returns the entries looked at.
inline uint64_t bareWalk(const std::string &tree, unsigned threads)
{
    std::mutex mutex;
    std::condition_variable more;
    std::vector<int> folders;
    unsigned busy = 0;
    std::atomic<uint64_t> entries{0};
    const int top = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return 0;
    folders.push_back(top);
    const auto walker = [&] {
        std::vector<char> buffer(64 * 1024);
        uint64_t seen = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            more.wait(lock, [&] { return !folders.empty() || busy == 0; });
            if (folders.empty())
                break;
            const int fd = folders.back();
            folders.pop_back();
            ++busy;
            lock.unlock();
            std::vector<int> found;
            for (;;) {
                const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                for (long at = 0; at < n;) {
                    const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer.data() + at);
                    at += entry->d_reclen;
                    const char *name = entry->d_name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                        continue;
                    struct stat info;
                    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    ++seen;
                    if (S_ISDIR(info.st_mode)) {
                        const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                        if (sub >= 0)
                            found.push_back(sub);
                    }
                }
            }
            ::close(fd);
            lock.lock();
            folders.insert(folders.end(), found.begin(), found.end());
            --busy;
            more.notify_all();
        }
        entries += seen;
    };
    std::vector<std::thread> walkers;
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        walkers.emplace_back(walker);
    for (std::thread &w : walkers)
        w.join();
    return entries.load();
}

} // namespace gravlin::bench
