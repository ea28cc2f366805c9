// content_cache_bench: whole "同一内容" searches with the content cache: the
// first one (an empty cache), the second of the unchanged tree (the cache
// opened again, as by the next run of the program), a "同一サイズ" search of
// the same tree, and a search after 1 % of the files changed. See README.md.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "content_tree.h"
#include "selection/content_cache.h"
#include "selection/content_identity.h"
#include "session/result_session.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;
using gravlin::bench::secondsSince;

namespace {

// Times how much a content cache saves and reports it as medians per tree. main parses the
// options, builds or reuses each tree under one base folder and hands it to runTree, which takes
// five timed searches a round through a single ResultSession and swaps the cache between them.
// Each search yields a Sample, the samples gather in five Series, and the closing table and ratios
// are worked out from those. The order within a round matters: the cache folder is emptied,
// filled, flushed and reopened before the files are changed.
struct Options {
    std::string tree = "both";   // small, large or both
    std::string dir;
    int rounds = 3;
    int smallFiles = 200000;
    bool keep = false;
};

// Bytes this process read through read(2) and its kin so far.
uint64_t bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // The file is read as pairs of a name and a number. If it can't be opened or lacks the wanted
    // name the result is 0, so search() then reports 0 bytes and still gives its time.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// What search() measured in one run; grouped is the number of listed files with Selected set.
struct Sample {
    double seconds = 0;
    uint64_t bytes = 0;
    int grouped = 0;
};

// One whole search of the tree by the session: the scan and the rules.
Sample search(gravlin::ResultSession &session, const std::string &tree, bool sameContent)
{
    gravlin::SearchRequest request;
    request.folders = {tree + "/"};
    request.options.subfolders = true;
    gravlin::Condition condition;
    condition.sameContent = sameContent;
    // Exactly one of the two rules is on, so the same function serves both kinds of search.
    condition.sameSize = !sameContent;
    // The counter is read before the clock starts and again after the time is taken, which keeps
    // the reads of /proc out of the seconds.
    const uint64_t before = bytesReadSoFar();
    const auto start = Clock::now();
    session.search(request, condition, gravlin::noTick, [](const std::string &, const std::string &, const std::string &) {});
    Sample s;
    s.seconds = secondsSince(start);
    s.bytes = bytesReadSoFar() - before;
    for (const TAFile &file : session.list())
        s.grouped += file.Selected ? 1 : 0;
    return s;
}

struct Series {
    std::vector<Sample> samples;
    double median() const
    {
        // Sorts a copy, so samples stays in round order. Times of 1.2, 0.9 and 1.0 s give element
        // 1 of the sorted three, 1.0; with four samples it is the mean of elements 1 and 2.
        std::vector<double> s;
        for (const Sample &x : samples)
            s.push_back(x.seconds);
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : (s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2);
    }
    double lowest() const
    {
        // Starts above any real time, so the first sample replaces it; with no samples 0 is
        // returned, not this start value.
        double m = 1e300;
        for (const Sample &x : samples)
            m = std::min(m, x.seconds);
        return samples.empty() ? 0 : m;
    }
    double highest() const
    {
        double m = 0;
        for (const Sample &x : samples)
            m = std::max(m, x.seconds);
        return m;
    }
    double medianMegabytes() const
    {
        std::vector<uint64_t> b;
        for (const Sample &x : samples)
            b.push_back(x.bytes);
        std::sort(b.begin(), b.end());
        // With an even count this takes the upper of the two middle values, not their mean as
        // median() does: element 2 of four. Megabytes here are 10^6 bytes.
        return b.empty() ? 0 : static_cast<double>(b[b.size() / 2]) / 1e6;
    }
};

// Writes over the first and the last byte of a file, in place.
void change(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char byte = 0;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // For an empty file the second offset is -1 and is skipped, and the read at 0 returns no byte,
    // so nothing is written. The file never grows.
    for (const off_t at : {off_t{0}, size - 1}) {
        if (at < 0 || ::pread(fd, &byte, 1, at) != 1)
            continue;
        // The new byte depends on the old one, so a write always differs from what it replaces,
        // and flipping the same place again in a later run puts the old value back.
        byte ^= 0x5a;
        if (::pwrite(fd, &byte, 1, at) != 1)
            std::perror(path.c_str());
    }
    ::close(fd);
}

// The files of a tree, in name order.
std::vector<std::string> filesOf(const std::string &tree)
{
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(tree))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    // Directory iteration has no fixed order; sorting makes the pick of every hundredth file in
    // runTree the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// A file is recorded only once its change time has settled; the rounds
// start that long after the last change.
void letChangesSettle()
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(gravlin::ContentCache::Options{}.settleNs + 500'000'000));
}

void runTree(const Options &o, const std::string &name, const std::string &tree, const std::string &cacheFolder)
{
    const std::vector<std::string> files = filesOf(tree);
    uint64_t total = 0;
    for (const std::string &f : files)
        total += fs::file_size(f);
    std::printf("\n== %s tree: %s, %zu files, %.1f MB; %u processors, %d reader threads\n", name.c_str(), tree.c_str(),
                files.size(), static_cast<double>(total) / 1e6, std::thread::hardware_concurrency(),
                gravlin::defaultContentThreads());
    Series plain, first, second, sameSize, changed;
    // One session serves every search of the tree; only its cache is exchanged.
    gravlin::ResultSession session(gravlin::noTick);
    bool agree = true;
    for (int round = 0; round < o.rounds; ++round) {
        letChangesSettle();
        // Without a cache, as before there was one.
        session.setContentCache(nullptr);
        // Runs ahead of the cached searches in every round, so those find whatever file data it
        // left in the system's page cache.
        const Sample none = search(session, tree, true);
        // The session holds no cache at this point, and the emptied folder makes the next search a
        // true first one.
        gravlin::bench::removeFolder(cacheFolder);
        // The first search fills an empty cache; it is written aside and
        // closed, as at the end of the program.
        session.setContentCache(std::make_shared<gravlin::ContentCache>(cacheFolder));
        const Sample one = search(session, tree, true);
        const auto flushStart = Clock::now();
        // Timed apart from the search: the cost of writing the cache is printed in the round's
        // line but is not part of the first search's seconds.
        session.contentCache()->flush();
        const double flushed = secondsSince(flushStart);
        // runTree keeps no pointer of its own, so the session lets go of the old cache before a
        // second one is opened on the same folder.
        session.setContentCache(nullptr);
        // The next run of the program opens it again: the read of the
        // records overlaps the scan, and any wait for it is timed.
        session.setContentCache(std::make_shared<gravlin::ContentCache>(cacheFolder));
        const Sample two = search(session, tree, true);
        const Sample size = search(session, tree, false);
        // One round with differing counts turns this off for the rest of the tree.
        agree = agree && one.grouped == two.grouped && none.grouped == one.grouped;
        // 1 % of the files changed, other ones each round.
        for (std::size_t i = static_cast<std::size_t>(round); i < files.size(); i += 100)
            change(files[i]);
        // Round 0 changed files 0, 100, 200 and so on, round 1 files 1, 101, 201; with 200000
        // files that is 2000 a round. The writes lie outside the timed part.
        const Sample three = search(session, tree, true);
        session.setContentCache(nullptr);
        plain.samples.push_back(none);
        first.samples.push_back(one);
        second.samples.push_back(two);
        sameSize.samples.push_back(size);
        changed.samples.push_back(three);
        std::printf("round %d: without a cache %.3f s, first %.3f s (%.1f MB read, %d grouped; cache written in %.3f s more), second %.3f s "
                    "(%.1f MB, %d grouped), 同一サイズ %.3f s (%.1f MB), 1 %% changed %.3f s (%.1f MB, %d grouped)\n",
                    round + 1, none.seconds, one.seconds, static_cast<double>(one.bytes) / 1e6, one.grouped, flushed, two.seconds,
                    static_cast<double>(two.bytes) / 1e6, two.grouped, size.seconds,
                    static_cast<double>(size.bytes) / 1e6, three.seconds, static_cast<double>(three.bytes) / 1e6,
                    three.grouped);
    }
    const auto line = [](const char *what, const Series &s) {
        std::printf("%-34s %8.3f s [%.3f–%.3f]  %10.1f MB read (median)\n", what, s.median(), s.lowest(), s.highest(),
                    s.medianMegabytes());
    };
    std::printf("-- %s tree, medians of %d rounds [lowest–highest]\n", name.c_str(), o.rounds);
    line("同一内容 search without a cache", plain);
    line("first 同一内容 search", first);
    line("second, unchanged tree", second);
    line("同一サイズ search", sameSize);
    line("second, 1 % of the files changed", changed);
    // Ratios of medians: 10 s for the first search and 0.8 s for the second print 0.080, within
    // the goal of 0.1. The goals are only printed and don't affect the exit status.
    std::printf("second / first %.3f (goal <= 0.1), second / 同一サイズ %.3f (goal <= 1.3), changed / first %.3f "
                "(goal <= 0.15)\n",
                second.median() / first.median(), second.median() / sameSize.median(),
                changed.median() / first.median());
    std::printf("first / without a cache %.3f\n", first.median() / plain.median());
    std::printf("first and second search grouped the same files: %s\n", agree ? "yes" : "NO");
}

void usage()
{
    std::fprintf(stderr, "usage: content_cache_bench [--tree small|large|both] [--dir DIR] [--rounds R] "
                         "[--small-files N] [--keep]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering shows each round as it ends, even when the output goes to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it. When there is none, usage() ends the
        // program, so the empty string only gives the expression its type.
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : (usage(), std::string()); };
        if (a == "--tree")
            o.tree = value();
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--rounds")
            o.rounds = std::max(1, std::stoi(value()));
        else if (a == "--small-files")
            o.smallFiles = std::max(10, std::stoi(value()));
        else if (a == "--keep")
            o.keep = true;
        else
            usage();
    }
    if (o.tree != "small" && o.tree != "large" && o.tree != "both")
        usage();
    // Stays empty when --dir is given; at the end this decides whether the base folder itself is
    // removed.
    std::string fresh;
    if (o.dir.empty()) {
        fresh = gravlin::bench::freshFolder("content-cache-bench");
        o.dir = fresh;
    }
    fs::create_directories(o.dir);
    const std::string cacheFolder = o.dir + "/cache";
    // A std::string, so that the comparisons below compare text and not pointers.
    for (const std::string name : {"small", "large"}) {
        if (o.tree != "both" && o.tree != name)
            continue;
        const std::string tree = o.dir + "/" + name;
        // A tree is reused only with --keep, and then as it lies: --small-files has no effect on
        // it, and bytes changed by earlier rounds remain. Without --keep, a folder of that name
        // under --dir is deleted and built anew.
        if (!(o.keep && fs::exists(tree))) {
            fs::remove_all(tree);
            const auto built = Clock::now();
            // The names refer to file size, not to the total: 200000 files of up to 64 KiB come to
            // about 6.5 GB, more than the roughly 3000 MiB of the large tree.
            if (name == "small")
                gravlin::bench::buildSmallTree(tree, o.smallFiles, 64 * 1024, 30);
            else
                gravlin::bench::buildTree(tree, 20000, 3000);
            std::printf("%s tree built in %.1f s\n", name.c_str(), secondsSince(built));
        } else {
            std::printf("%s tree kept from an earlier run\n", name.c_str());
        }
        // Both trees use the same cache folder; this works because runTree empties it in every
        // round before opening a cache.
        runTree(o, name, tree, cacheFolder);
    }
    if (o.keep) {
        std::printf("the trees are kept under %s (--dir %s --keep reuses them)\n", o.dir.c_str(), o.dir.c_str());
    } else {
        // A folder given with --dir stays, but these three subfolders go.
        fs::remove_all(o.dir + "/small");
        fs::remove_all(o.dir + "/large");
        fs::remove_all(cacheFolder);
        if (!fresh.empty())
            gravlin::bench::removeFolder(fresh);
    }
    return 0;
}
