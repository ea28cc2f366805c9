// The result session's store on a large list of real files.
//
//   session_store_bench [--dir TREE] [--files N] [--rounds R] [--marks M]
//
// Takes the tree TREE (for example one kept by `search_tree_bench 1000000
// --dir DIR --keep`), or builds a plain one of N files (default 1,000,000:
// empty files, 100 to a folder, under a fresh folder in TMPDIR, removed at
// the end), and scans it with the program's folder scan into a list. A
// fifth of the entries get a recorded identity (as after a content
// comparison) and a content group, a third a mark. Then, R rounds each
// (default 5), median [lowest-highest]:
//
// - the references: `find TREE -printf ...` and the program's own scan;
// - the save of the whole list into a session (one transaction);
// - opening the session (the lock, the header, SQLite's quick check), the
//   reading of the list and the check of every entry against the disk, and
//   their sum, with its ratio to find and to the scan, and the check alone
//   once more on the list read;
// - select all / clear all: the call on the calling thread, and the time
//   until the writer has committed it (flush);
// - M single marks (default 100,000) queued one by one while the writer
//   commits beside: each call's time on the calling thread (median, 99.9 %,
//   highest), and the wait for the last commit;
// - the session's size after closing, in bytes per entry.
//
// The session lives in a fresh folder under TMPDIR, on the same disk as
// the tree unless TMPDIR says otherwise.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_support.h"
#include "common/file_identity.h"
#include "search/folder_scan.h"
#include "session/session_paths.h"
#include "session/session_store.h"

namespace {

using gravlin::bench::Clock;
using gravlin::bench::secondsSince;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const char *what, const std::vector<double> &seconds)
{
    std::printf("%-44s %8.3f s [%.3f-%.3f]\n", what, median(seconds),
                *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()));
}

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "%s: %s (%s)\n", what, detail.c_str(), std::strerror(errno));
    std::exit(2);
}

double scanInto(const std::string &tree, TFile &list)
{
    list.Clear();
    gravlin::FolderScanner scanner(list, {.subfolders = true, .archives = false, .threads = 0});
    const auto start = Clock::now();
    scanner.scan(tree + "/");
    return secondsSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    std::string tree;
    long files = 1'000'000;
    int rounds = 5;
    int marks = 100'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            tree = argv[++i];
        else if (arg == "--files" && i + 1 < argc)
            files = std::atol(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--marks" && i + 1 < argc)
            marks = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: session_store_bench [--dir TREE] [--files N] [--rounds R] [--marks M]\n");
            return 2;
        }
    }
    std::string builtTree;
    if (tree.empty()) {
        builtTree = gravlin::bench::freshFolder("session-tree");
        tree = builtTree;
        std::printf("building %ld files under %s ...\n", files, tree.c_str());
        std::fflush(stdout);
        gravlin::bench::buildPlainTree(tree, files);
    }
    gravlin::bench::RemovedAtEnd treeGoes(builtTree);
    const std::string work = gravlin::bench::freshFolder("session-store");
    gravlin::bench::RemovedAtEnd workGoes(work);
    const std::string path = work + "/bench-result.db";

    const int processors = gravlin::bench::usableProcessors();
    std::printf("%d processors, tree %s, session %s, %d rounds, median [lowest-highest]\n",
                processors, tree.c_str(), path.c_str(), rounds);

    // The references, a warm-up of each first.
    TFile list;
    gravlin::bench::runFind(tree);
    scanInto(tree, list);
    std::vector<double> find, scan;
    for (int r = 0; r < rounds; ++r) {
        find.push_back(gravlin::bench::runFind(tree));
        scan.push_back(scanInto(tree, list));
    }
    const int count = list.Count();
    std::printf("%d entries\n", count);
    print("reference: find", find);
    print("reference: the program's scan", scan);

    for (int i = 0; i < count; ++i) {
        TAFile &file = list.Items(i);
        if (i % 5 == 0) {
            if (const auto identity = gravlin::identityAt(file.Path + file.Name))
                list.SetIdentity(i, *identity);
            file.ContentGroup = static_cast<uint32_t>(i / 10 + 1);
        }
        file.Selected = i % 3 == 0;
    }
    list.HasContentGroups = true;
    gravlin::SessionMeta meta;
    meta.folders = {tree + "/"};
    meta.options.subfolders = true;
    meta.searchedAt = 1'767'000'000;

    std::vector<double> save, open, read, total, checkAlone, selectCall, selectWritten, markWait;
    std::vector<double> markCalls;
    markCalls.reserve(static_cast<std::size_t>(marks) * static_cast<std::size_t>(rounds));
    uint64_t dropped = 0, changed = 0;
    for (int r = 0; r < rounds; ++r) {
        {
            gravlin::SessionStore store;
            if (store.open(path) != gravlin::SessionOpen::Opened)
                fail("open", path);
            auto start = Clock::now();
            if (!store.saveWhole(list, meta))
                fail("save", path);
            save.push_back(secondsSince(start));

            for (const bool all : {true, false}) {
                start = Clock::now();
                store.setAllMarks(all);
                selectCall.push_back(secondsSince(start));
                store.flush();
                selectWritten.push_back(secondsSince(start));
            }
            // Single marks in runs, as a user's clicks and drags come: the
            // writer commits one run while the next is queued.
            for (int m = 0; m < marks; ++m) {
                const auto one = Clock::now();
                store.setMark(static_cast<int>((static_cast<int64_t>(m) * 7919) % count), m % 2 == 0);
                markCalls.push_back(secondsSince(one));
                if (m % 1000 == 999)
                    std::this_thread::yield();
            }
            start = Clock::now();
            store.flush();
            markWait.push_back(secondsSince(start));
        }
        gravlin::SessionStore store;
        TFile loaded;
        gravlin::SessionMeta back;
        gravlin::DiskCheck check;
        const auto start = Clock::now();
        if (store.open(path) != gravlin::SessionOpen::Opened)
            fail("reopen", path);
        open.push_back(secondsSince(start));
        const auto readStart = Clock::now();
        if (store.load(loaded, back, check) != gravlin::SessionLoad::Loaded)
            fail("load", path);
        read.push_back(secondsSince(readStart));
        total.push_back(secondsSince(start));
        const auto checkStart = Clock::now();
        gravlin::checkAgainstDisk(loaded);
        checkAlone.push_back(secondsSince(checkStart));
        dropped = check.dropped;
        changed = check.changed.size();
        if (loaded.Count() != count)
            fail("load", "a different count");
    }
    struct stat info {};
    ::stat(path.c_str(), &info);

    print("save the whole list", save);
    print("open (lock, header, quick check)", open);
    print("read the list + check against the disk", read);
    print("open + read + check, to show", total);
    print("  of it: the check against the disk alone", checkAlone);
    std::printf("  ratio of the medians: to find %.2f, to the scan %.2f (dropped %llu, changed %llu)\n",
                median(total) / median(find), median(total) / median(scan), static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(changed));
    print("select all / clear all: the call", selectCall);
    print("select all / clear all: written", selectWritten);
    std::sort(markCalls.begin(), markCalls.end());
    std::printf("%-44s median %.2f us, 99.9 %% %.2f us, highest %.2f us (%zu calls)\n", "one mark queued: the call",
                markCalls[markCalls.size() / 2] * 1e6, markCalls[markCalls.size() * 999 / 1000] * 1e6,
                markCalls.back() * 1e6, markCalls.size());
    print("the last of the single marks written (flush)", markWait);
    std::printf("%-44s %lld bytes, %.1f bytes per entry\n", "session after closing", static_cast<long long>(info.st_size),
                static_cast<double>(info.st_size) / count);
    double load[3];
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
