// Folder scan on a large synthetic tree, side by side with find(1).
//
//   search_tree_bench [files] [--dir DIR] [--keep] [--rounds R] [--threads T] [--whole]
//
// Builds (or reuses) a tree of `files` files (default 100000) under DIR
// (default a fresh folder gravlin-bench-tree-XXXXXX under TMPDIR, or /tmp),
// then scans it with the folder
// scan, subfolders on, with reader threads (T, default: one per processor)
// and on one thread, and runs `find DIR -printf '%s %T@ %p\n' >/dev/null`
// on the same tree, R times each (default 3), taking turns, caches warm.
// Prints the median and range of the wall and processor times of each and
// the ratios of the medians, the peak memory of this process and the bytes
// per found file. With --whole it times instead the whole search without
// the windows (the scan, the same-name rule, the prune and the sort by name,
// the stage after the walk on one thread per processor) beside a bare
// parallel walker of the tree, and the process's peak memory per file. The
// tree is removed at the end unless --keep is given; a
// kept tree (its DIR is printed) is reused by a run given it with --dir and
// the same count.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "common/parallel_parts.h"
#include "search/folder_scan.h"
#include "selection/rule_steps.h"

extern char **environ;

namespace {

using gravlin::bench::Clock;
using gravlin::bench::peakKib;
using gravlin::bench::runFind;
using gravlin::bench::secondsSince;

// User and system processor time used so far by this process or by its
// waited-for children.
struct CpuTime {
    double user = 0;
    double system = 0;
};

CpuTime cpuTime(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
}

// Names shared by many folders, as in real trees: photo series, backups,
// copies of the same documents, some long and some Japanese names.
std::vector<std::string> fileNamePool()
{
    std::vector<std::string> pool;
    char buffer[128];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(buffer, sizeof buffer, "IMG_%04d.JPG", i);
        pool.emplace_back(buffer);
    }
    for (int i = 0; i < 500; ++i) {
        std::snprintf(buffer, sizeof buffer, "data%03d.bin", i);
        pool.emplace_back(buffer);
    }
    for (int i = 0; i < 500; ++i) {
        std::snprintf(buffer, sizeof buffer, "Quarterly report %d (final copy).docx", i);
        pool.emplace_back(buffer);
    }
    for (int i = 0; i < 300; ++i) {
        std::snprintf(buffer, sizeof buffer, "\xE5\x86\x99\xE7\x9C\x9F%03d.jpg", i); // 写真
        pool.emplace_back(buffer);
    }
    for (int i = 0; i < 200; ++i) {
        std::snprintf(buffer, sizeof buffer, "backup-%d.lzh", i);
        pool.emplace_back(buffer);
    }
    for (const char *name : {"readme.txt", "setup.exe", "index.html", "Thumbs.db", ".hidden", "Makefile",
                             "main.cpp", "notes.md", "config.ini", "old.lzh.bak"})
        pool.emplace_back(name);
    return pool;
}

const char *const kFolderNames[] = {"src", "backup", "old", "images", "docs", "2019", "2020", "music",
                                    "work", "copy of work", "tmp", "archive", "\xE8\xB3\x87\xE6\x96\x99"};

class TreeBuilder {
public:
    explicit TreeBuilder(long files) : m_remaining(files), m_names(fileNamePool()) {}

    void build(int fd)
    {
        for (int set = 0; m_remaining > 0; ++set) {
            char name[32];
            std::snprintf(name, sizeof name, "set%05d", set);
            folder(fd, name, 0);
        }
    }

private:
    void folder(int parent, const char *name, int depth)
    {
        if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST)
            fail("mkdir", name);
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            fail("open", name);
        const long count = std::min<long>(m_remaining, 20 + static_cast<long>(m_random() % 131));
        const std::size_t first = m_random() % m_names.size();
        for (long i = 0; i < count; ++i)
            file(fd, m_names[(first + static_cast<std::size_t>(i)) % m_names.size()]);
        m_remaining -= count;
        if (depth < 4) {
            const int subfolders = 2 + static_cast<int>(m_random() % 5);
            const std::size_t firstName = m_random() % std::size(kFolderNames);
            for (int i = 0; i < subfolders && m_remaining > 0; ++i)
                folder(fd, kFolderNames[(firstName + static_cast<std::size_t>(i)) % std::size(kFolderNames)],
                       depth + 1);
        }
        ::close(fd);
    }

    void file(int dir, const std::string &name)
    {
        const int fd = ::openat(dir, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0)
            fail("create", name.c_str());
        // Sparse sizes: from empty to a few gibibytes, taking no disk.
        const unsigned pick = m_random() % 100;
        off_t size = 0;
        if (pick >= 10 && pick < 60)
            size = static_cast<off_t>(m_random() % 65536);
        else if (pick >= 60 && pick < 95)
            size = static_cast<off_t>(m_random() % (16u << 20));
        else if (pick >= 95)
            size = static_cast<off_t>(m_random() % 5000) << 20;
        if (size > 0 && ::ftruncate(fd, size) != 0)
            fail("truncate", name.c_str());
        // A few hundred distinct times, some before 1980.
        const time_t when = 300000000 + static_cast<time_t>(m_random() % 400) * 2000000;
        const timespec times[2] = {{when, 0}, {when, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }

    [[noreturn]] static void fail(const char *what, const char *name)
    {
        std::fprintf(stderr, "%s %s: %s\n", what, name, std::strerror(errno));
        std::exit(2);
    }

    long m_remaining;
    std::vector<std::string> m_names;
    std::mt19937 m_random{1996};
};

struct ScanRun {
    double seconds = 0;
    double processor = 0;
    int files = 0;
    uint64_t folders = 0;
    uint64_t yields = 0;
};

ScanRun runScan(const std::string &tree, TFile &list, unsigned threads)
{
    list.Clear();
    // The tick the progress window gives: a clock read per entry, events let
    // through every 15 ms.
    auto last = Clock::now();
    uint64_t yields = 0;
    gravlin::FolderScanner scanner(list, {.subfolders = true, .archives = false, .threads = threads}, {}, [&] {
        const auto now = Clock::now();
        if (now - last >= std::chrono::milliseconds(15)) {
            last = now;
            ++yields;
        }
        return true;
    });
    const CpuTime before = cpuTime(RUSAGE_SELF);
    const auto start = Clock::now();
    scanner.scan(tree + "/");
    ScanRun run;
    run.seconds = secondsSince(start);
    const CpuTime after = cpuTime(RUSAGE_SELF);
    run.processor = after.user - before.user + after.system - before.system;
    run.files = list.Count();
    run.folders = scanner.foldersRead();
    run.yields = yields;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall and processor times of one contender over the rounds.
struct Series {
    std::vector<double> wall;
    std::vector<double> processor;
};

void printSeries(const char *name, const Series &s)
{
    std::printf("%-22s wall %.3f s [%.3f-%.3f]   processor %.3f s [%.3f-%.3f]\n", name, median(s.wall),
                *std::min_element(s.wall.begin(), s.wall.end()), *std::max_element(s.wall.begin(), s.wall.end()),
                median(s.processor), *std::min_element(s.processor.begin(), s.processor.end()),
                *std::max_element(s.processor.begin(), s.processor.end()));
}

// find's wall time and the processor time of the child.
void timeFind(const std::string &tree, Series &series)
{
    const CpuTime before = cpuTime(RUSAGE_CHILDREN);
    series.wall.push_back(runFind(tree));
    const CpuTime after = cpuTime(RUSAGE_CHILDREN);
    series.processor.push_back(after.user - before.user + after.system - before.system);
}

// The whole search without the windows beside the bare walker, R rounds
// taking turns; prints the medians, their ratio and the peak memory per file.
void timeWholeSearch(const std::string &tree, unsigned readers, int rounds)
{
    const long baseKib = peakKib();
    const unsigned processors = gravlin::processorCount();
    Series whole, stage, walk;
    TFile list;
    int files = 0;
    uint64_t walked = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((round + turn) % 2 == 0) {
                const CpuTime before = cpuTime(RUSAGE_SELF);
                const auto start = Clock::now();
                walked = gravlin::bench::bareWalk(tree, processors);
                walk.wall.push_back(secondsSince(start));
                const CpuTime after = cpuTime(RUSAGE_SELF);
                walk.processor.push_back(after.user - before.user + after.system - before.system);
                continue;
            }
            const ScanRun scan = runScan(tree, list, readers);
            files = scan.files;
            const CpuTime before = cpuTime(RUSAGE_SELF);
            const auto start = Clock::now();
            gravlin::Condition condition;
            condition.sameName = true;
            gravlin::applyCondition(list, condition, gravlin::ApplyPhase::AfterSearch, gravlin::noTick, nullptr,
                                    processors);
            stage.wall.push_back(secondsSince(start));
            const CpuTime after = cpuTime(RUSAGE_SELF);
            stage.processor.push_back(after.user - before.user + after.system - before.system);
            whole.wall.push_back(scan.seconds + stage.wall.back());
            whole.processor.push_back(scan.processor + stage.processor.back());
        }
    }
    list.Clear();
    const long peak = peakKib();
    std::printf("%u processors: %u reader threads, the stage after the walk and the bare walk on %u threads\n",
                processors, readers, processors);
    std::printf("%d rounds, median [lowest-highest]:\n", rounds);
    printSeries("whole search", whole);
    printSeries("  of it the stage", stage);
    printSeries("bare walk", walk);
    std::printf("ratio of the medians: whole search / bare walk: wall %.2f (files %d, entries walked %llu)\n",
                median(whole.wall) / median(walk.wall), files, static_cast<unsigned long long>(walked));
    std::printf("peak memory: %.1f MiB (%.1f MiB before): %.0f bytes per file for the whole process\n",
                peak / 1024.0, baseKib / 1024.0, files > 0 ? peak * 1024.0 / files : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    long files = 100000;
    std::string dir;
    bool keep = false;
    int rounds = 3;
    unsigned threads = 0;
    bool wholeSearch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--whole")
            wholeSearch = true;
        else if (arg == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::max(0, std::atoi(argv[++i])));
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!arg.empty() && arg[0] != '-')
            files = std::atol(arg.c_str());
        else {
            std::fprintf(stderr, "usage: %s [files] [--dir DIR] [--keep] [--rounds R] [--threads T] [--whole]\n",
                         argv[0]);
            return 2;
        }
    }
    if (files < 1 || files > 10000000) {
        std::fprintf(stderr, "files: 1 .. 10000000\n");
        return 2;
    }
    if (dir.empty())
        dir = gravlin::bench::freshFolder("bench-tree");
    const std::string tree = dir + "/tree";
    const std::string marker = dir + "/complete";

    std::filesystem::create_directories(dir);
    if (::access(marker.c_str(), F_OK) != 0) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
        std::filesystem::create_directories(tree);
        const auto start = Clock::now();
        const int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY);
        TreeBuilder(files).build(fd);
        ::close(fd);
        ::close(::open(marker.c_str(), O_CREAT | O_WRONLY, 0644));
        std::printf("built %ld files under %s in %.1f s\n", files, tree.c_str(), secondsSince(start));
    } else {
        std::printf("reusing the tree under %s\n", tree.c_str());
    }

    // Warm the caches for both sides alike.
    runFind(tree);

    const unsigned readers = gravlin::FolderScanner::readerThreads({.subfolders = true, .threads = threads});
    if (wholeSearch) {
        timeWholeSearch(tree, readers, rounds);
        if (!keep)
            gravlin::bench::removeFolder(dir);
        return 0;
    }
    const long baseKib = peakKib();
    TFile list;
    Series parallel;
    Series single;
    Series find;
    ScanRun last;
    ScanRun lastSingle;
    for (int round = 0; round < rounds; ++round) {
        // Each round in another order, so that none always follows the same.
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0:
                last = runScan(tree, list, readers);
                parallel.wall.push_back(last.seconds);
                parallel.processor.push_back(last.processor);
                break;
            case 1:
                lastSingle = runScan(tree, list, 1);
                single.wall.push_back(lastSingle.seconds);
                single.processor.push_back(lastSingle.processor);
                break;
            default:
                timeFind(tree, find);
                break;
            }
        }
    }
    list.Clear();
    const long peak = peakKib();

    std::printf("found %d files in %llu folders (%llu yields in the last scan; one thread: %d files)\n", last.files,
                static_cast<unsigned long long>(last.folders), static_cast<unsigned long long>(last.yields),
                lastSingle.files);
    std::printf("%d rounds, median [lowest-highest]:\n", rounds);
    char name[64];
    std::snprintf(name, sizeof name, "scan, %u threads", readers);
    printSeries(name, parallel);
    printSeries("scan, one thread", single);
    printSeries("find", find);
    std::printf("ratios of the medians: %u threads / find: wall %.2f, processor %.2f; one thread / find: wall %.2f, "
                "processor %.2f; %u threads / one thread: wall %.2f\n",
                readers, median(parallel.wall) / median(find.wall), median(parallel.processor) / median(find.processor),
                median(single.wall) / median(find.wall), median(single.processor) / median(find.processor), readers,
                median(parallel.wall) / median(single.wall));
    std::printf("peak memory: %.1f MiB (%.1f MiB before the scan)\n", peak / 1024.0, baseKib / 1024.0);
    if (last.files > 0)
        std::printf("bytes per found file: %.0f for the whole process, %.0f for the scan's list\n",
                    peak * 1024.0 / last.files, (peak - baseKib) * 1024.0 / last.files);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    if (keep)
        std::printf("the tree is kept under %s (--dir %s reuses it)\n", tree.c_str(), dir.c_str());
    else
        gravlin::bench::removeFolder(dir);
    return 0;
}
