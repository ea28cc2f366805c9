// content_bench: Gravlin's content comparison against the Debian content
// hashers (jdupes, rdfind, fdupes, rmlint) on one synthetic tree, with a warm
// cache and (as root) with a cold one. See README.md.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "content_tree.h"
#include "search/folder_scan.h"
#include "selection/content_identity.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;
using gravlin::bench::cpuSeconds;
using gravlin::bench::installed;
using gravlin::bench::secondsSince;
using gravlin::bench::splitmix;

namespace {

// The command line's settings. An empty dir makes main choose a fresh folder, and files and
// megabytes matter only when a tree is built, not when a kept one is reused.
struct Options {
    int files = 20000;
    uint64_t megabytes = 3000;
    std::string dir;
    int rounds = 3;
    int coldRounds = -1;   // -1: as many as rounds
    int threads = 0;
    bool keep = false;
    bool peers = true;
};

// The outcome of one Gravlin run. The twins are full paths, the same form as buildTree's list and
// the peers' parsed output, so main can compare the sets directly.
struct Run {
    double seconds = 0;
    std::set<std::string> twins;
    bool ok = true;
};

// Gravlin: the folder scan, the same-size candidates and the content
// comparison, as a search with "同一内容" does them.
Run runGravlin(const Options &o, gravlin::ContentResult *last)
{
    Run run;
    const auto start = Clock::now();
    TFile list;
    gravlin::FolderScanner scanner(list, {.subfolders = true, .archives = false});
    scanner.scan(o.dir + "/");
    gravlin::ContentSettings settings;
    settings.threads = o.threads;
    const gravlin::ContentResult result =
        gravlin::compareContents(list, gravlin::sameSizeCandidates(list), settings);
    // The clock stops before the twins are collected, so building that set is not part of the
    // measured time.
    run.seconds = secondsSince(start);
    // The groups are indexed like the list, and a group number other than 0 marks a file with a
    // twin. Which group it is does not matter here, only that there is one.
    for (int i = 0; i < list.Count(); ++i)
        if (result.group[static_cast<std::size_t>(i)] != 0)
            run.twins.insert(list.Items(i).Path + list.Items(i).Name);
    if (last)
        *last = result;
    return run;
}

// Waits until the command has ended. The processor time of children depends on that, since
// RUSAGE_CHILDREN counts only children that have been waited for.
int shell(const std::string &command)
{
    return std::system(command.c_str());
}

// Lines that name files, in the fdupes form (groups of paths, blank lines
// between groups), as jdupes, fdupes and rmlint's fdupes output print them.
std::set<std::string> readPathLines(const std::string &file)
{
    std::set<std::string> paths;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Taking only lines that begin with "/" drops the blank lines between groups, so all
        // groups merge into one set of paths.
        if (!line.empty() && line[0] == '/')
            paths.insert(line);
    }
    return paths;
}

// rdfind's results file: "duptype id depth size device inode priority name".
std::set<std::string> readRdfind(const std::string &file)
{
    std::set<std::string> paths;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t at = 0;
        // Moves past seven blanks to the start of the eighth field and takes the rest of the line
        // as the name, blanks included: "X 1 0 5 8 77 1 /t/a b.jpg" gives "/t/a b.jpg". A line
        // with fewer than seven blanks ends at npos and is passed over.
        for (int field = 0; field < 7 && at != std::string::npos; ++field)
            at = line.find(' ', at) == std::string::npos ? std::string::npos : line.find(' ', at) + 1;
        if (at != std::string::npos)
            paths.insert(line.substr(at));
    }
    return paths;
}

// A tool to compare with. Its name is also the executable looked up along PATH, the stem of its
// output file and its key in the figures; parse reads back the file that command had the tool
// write.
struct Peer {
    std::string name;
    std::function<std::string(const std::string &dir, const std::string &out)> command;
    std::function<std::set<std::string>(const std::string &out)> parse;
};

// The paths stand between single quotes in a shell line, so neither may hold a single quote.
// jdupes and fdupes print their groups to standard output, which is redirected to the file; rdfind
// and rmlint write the file themselves, so their standard output is discarded.
std::vector<Peer> peers()
{
    return {
        {"jdupes", [](const std::string &d, const std::string &out) { return "jdupes -r -q '" + d + "' >'" + out + "' 2>/dev/null"; },
         readPathLines},
        {"rdfind",
         [](const std::string &d, const std::string &out) {
             return "rdfind -outputname '" + out + "' '" + d + "' >/dev/null 2>&1";
         },
         readRdfind},
        {"fdupes", [](const std::string &d, const std::string &out) { return "fdupes -r -q '" + d + "' >'" + out + "' 2>/dev/null"; },
         readPathLines},
        {"rmlint",
         [](const std::string &d, const std::string &out) {
             return "rmlint -T df -o fdupes:'" + out + "' '" + d + "' >/dev/null 2>&1";
         },
         readPathLines},
    };
}

// One tool's measurements, with one value a round in each list.
struct Figures {
    std::vector<double> seconds;
    std::vector<double> cpu;
    double median() const
    {
        // Sorts a copy, so the values stay in the order of the rounds. An even count takes the
        // mean of the middle two: 1, 2, 4 and 10 give 3.
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : (s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2);
    }
    double min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

// Does not return. Its exit code 2 stays apart from the 1 that main returns when the tools
// disagree.
void usage()
{
    std::fprintf(stderr, "usage: content_bench [--files N] [--mb MB] [--dir DIR] [--rounds R] [--cold-rounds C]"
                         " [--threads T] [--keep] [--no-peers]\n");
    std::exit(2);
}

// Writes the dirty pages out and drops the page cache, the dentries and the
// inodes, so that the next run reads everything from the disk.
// @return an empty text, or why it could not be done
std::string dropCaches()
{
    if (::geteuid() != 0)
        return "not running as root";
    ::sync();
    // The sync comes before this because the kernel drops only clean pages; pages still dirty
    // would stay in memory and make the next run partly warm.
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
    const bool written = ::write(fd, "3", 1) == 1;
    // The reason is taken before close, which may change errno.
    const std::string why = written ? std::string() : std::string("/proc/sys/vm/drop_caches: ") + std::strerror(errno);
    ::close(fd);
    return why;
}

// Runs every tool the given number of rounds, the order turning each round;
// with cold, the caches are dropped before each run (outside its time).
// @return false when the caches could not be dropped (then nothing ran)
bool runRounds(const Options &o, const std::vector<Peer> &tools, const std::string &outDir, int rounds, bool cold,
               std::map<std::string, Figures> &figures)
{
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so that no tool always runs right after another.
        std::vector<std::string> order{"gravlin"};
        for (const Peer &p : tools)
            order.push_back(p.name);
        // With tools A and B the rounds run gravlin A B, then A B gravlin, then B gravlin A, and
        // the fourth round starts over.
        std::rotate(order.begin(), order.begin() + (round % static_cast<int>(order.size())), order.end());
        for (const std::string &name : order) {
            if (cold) {
                const std::string why = dropCaches();
                if (!why.empty()) {
                    std::printf("cold cache: the cold-cache rounds are skipped (cannot drop the caches: %s)\n",
                                why.c_str());
                    return false;
                }
            }
            if (name == "gravlin") {
                // The processor time is a running total for the whole process, so each run is the
                // difference of two readings. Gravlin runs inside this process, hence RUSAGE_SELF.
                const double cpu = cpuSeconds(RUSAGE_SELF);
                figures[name].seconds.push_back(runGravlin(o, nullptr).seconds);
                // This figure also includes collecting the twins, which runGravlin leaves out of
                // its wall time.
                figures[name].cpu.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
                continue;
            }
            for (const Peer &p : tools) {
                if (p.name != name)
                    continue;
                const std::string out = outDir + "/" + p.name + ".txt";
                const double cpu = cpuSeconds(RUSAGE_CHILDREN);
                // A peer's wall time includes starting the shell and the tool and writing its
                // output file.
                const auto start = Clock::now();
                shell(p.command(o.dir, out));
                figures[name].seconds.push_back(secondsSince(start));
                figures[name].cpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpu);
            }
        }
    }
    return true;
}

// Prints one table; @return Gravlin's median over the fastest peer's (0
// without peers).
double printFigures(const char *title, const std::vector<Peer> &tools, int rounds,
                    std::map<std::string, Figures> &figures)
{
    double fastestPeer = 0;
    std::string fastestName;
    for (const Peer &p : tools) {
        const double m = figures[p.name].median();
        // The empty name marks that no peer was looked at yet; without that test the starting 0
        // would count as the fastest time.
        if (fastestName.empty() || m < fastestPeer) {
            fastestPeer = m;
            fastestName = p.name;
        }
    }
    std::printf("\n%s\n%-8s %10s %10s %10s %16s %12s\n", title, "tool", "median s", "min s", "max s",
                "vs fastest peer", "median cpu s");
    for (const auto &[name, f] : figures) {
        // The processor times are put in the seconds of a second Figures so that the same median
        // serves both columns.
        Figures cpu;
        cpu.seconds = f.cpu;
        std::printf("%-8s %10.3f %10.3f %10.3f %16.2f %12.3f\n", name.c_str(), f.median(), f.min(), f.max(),
                    fastestPeer > 0 ? f.median() / fastestPeer : 0.0, cpu.median());
    }
    if (fastestName.empty())
        return 0;
    // Below 1 Gravlin is the faster one: medians of 1.5 s against 2.0 s give 0.75.
    const double ratio = figures["gravlin"].median() / fastestPeer;
    std::printf("%s: gravlin / fastest peer (%s), medians of %d rounds: %.2f\n", title, fastestName.c_str(), rounds,
                ratio);
    return ratio;
}

} // namespace

// Gets a tree with known twins, checks every tool's answer against them, times the warm and then
// the cold rounds, and cleans up. The exit code depends on the answers alone: 0 when they all
// match, 1 otherwise, however the times turn out.
int main(int argc, char **argv)
{
    // Line buffering lets each message appear as it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // With none left usage ends the program; the empty string after it only gives both
        // branches the same type.
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : (usage(), std::string()); };
        if (a == "--files")
            o.files = std::stoi(value());
        else if (a == "--mb")
            o.megabytes = std::stoull(value());
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--rounds")
            o.rounds = std::max(1, std::stoi(value()));
        else if (a == "--cold-rounds")
            o.coldRounds = std::max(0, std::stoi(value()));
        else if (a == "--threads")
            o.threads = std::stoi(value());
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--no-peers")
            o.peers = false;
        else
            usage();
    }
    // Without --dir the tree and the tools' outputs go into a fresh folder.
    std::string fresh;
    if (o.dir.empty()) {
        fresh = gravlin::bench::freshFolder("content-bench");
        o.dir = fresh + "/tree";
    }
    // The outputs lie beside the tree, not in it, so that no tool finds them while it scans.
    const std::string outDir = o.dir + ".out";
    fs::create_directories(outDir);

    // A tree kept by --keep is used again with the list of its twins.
    std::set<std::string> expected;
    const std::string twinsFile = outDir + "/twins.txt";
    const auto built = Clock::now();
    // Reuse needs the list of twins as well as the tree, since the answers could not be checked
    // without it. The kept tree is taken as it is, whatever --files and --mb say.
    if (o.keep && fs::exists(o.dir) && fs::exists(twinsFile)) {
        std::ifstream in(twinsFile);
        for (std::string line; std::getline(in, line);)
            expected.insert(line);
        std::printf("tree: %s, kept from an earlier run\n", o.dir.c_str());
    } else {
        // Whatever is already at this path is deleted, also when --dir named it, so --dir must
        // name a folder that the benchmark may replace.
        fs::remove_all(o.dir);
        expected = gravlin::bench::buildTree(o.dir, o.files, o.megabytes);
        // One path a line, the form in which a later run with --keep reads it back.
        std::ofstream out(twinsFile);
        for (const std::string &path : expected)
            out << path << "\n";
        std::printf("tree: %s, %d files, about %llu MB, built in %.1f s\n", o.dir.c_str(), o.files,
                    static_cast<unsigned long long>(o.megabytes), secondsSince(built));
    }
    std::printf("%zu files have an identical twin\n", expected.size());
    std::printf("reader threads: %d\n", o.threads > 0 ? o.threads : gravlin::defaultContentThreads());

    std::vector<Peer> tools;
    for (const Peer &p : peers()) {
        if (!o.peers)
            break;
        if (installed(p.name))
            tools.push_back(p);
        else
            std::printf("note: %s is not installed; skipped\n", p.name.c_str());
    }

    // One untimed run of every tool warms the cache and checks the answers.
    bool agree = true;
    gravlin::ContentResult result;
    const Run warm = runGravlin(o, &result);
    // Compares the paths and not just their number, so a mismatch can be reported even where the
    // two counts printed are equal.
    if (warm.twins != expected) {
        std::printf("MISMATCH: gravlin reports %zu files with a twin, the tree has %zu\n", warm.twins.size(),
                    expected.size());
        agree = false;
    }
    for (const Peer &p : tools) {
        const std::string out = outDir + "/" + p.name + ".txt";
        shell(p.command(o.dir, out));
        const std::set<std::string> twins = p.parse(out);
        if (twins != expected) {
            std::printf("MISMATCH: %s reports %zu files with a twin, the tree has %zu\n", p.name.c_str(),
                        twins.size(), expected.size());
            agree = false;
        }
    }
    std::printf("all tools report the same %zu files with a twin: %s\n", expected.size(), agree ? "yes" : "NO");
    // The figures come from the untimed run above. Without candidates the share is given as 0
    // instead of dividing by zero.
    std::printf("gravlin read %.1f MB of the candidates' %.1f MB (%.1f %%), %d unreadable\n",
                static_cast<double>(result.bytesRead) / 1e6, static_cast<double>(result.candidateBytes) / 1e6,
                result.candidateBytes ? 100.0 * static_cast<double>(result.bytesRead) / static_cast<double>(result.candidateBytes) : 0.0,
                result.unreadable);

    std::map<std::string, Figures> warmFigures;
    runRounds(o, tools, outDir, o.rounds, false, warmFigures);
    const double warmRatio = printFigures("warm cache", tools, o.rounds, warmFigures);

    // A --cold-rounds 0 is kept as 0 and skips the cold part; only the default of -1 takes over
    // the number of warm rounds.
    const int coldRounds = o.coldRounds < 0 ? o.rounds : o.coldRounds;
    double coldRatio = 0;
    if (coldRounds == 0) {
        std::printf("\ncold cache: the cold-cache rounds are skipped (--cold-rounds 0)\n");
    } else {
        std::map<std::string, Figures> coldFigures;
        // When the caches cannot be dropped, coldRatio stays 0 and the closing line says
        // "skipped".
        if (runRounds(o, tools, outDir, coldRounds, true, coldFigures))
            coldRatio = printFigures("cold cache", tools, coldRounds, coldFigures);
    }
    // The ratio is 0 when there was no peer to compare with, and the closing line is then left
    // out.
    if (warmRatio > 0) {
        char cold[32] = "skipped";
        if (coldRatio > 0)
            std::snprintf(cold, sizeof cold, "%.2f", coldRatio);
        std::printf("\ngravlin / fastest peer: warm cache %.2f, cold cache %s\n", warmRatio, cold);
    }

    // The output folder stays too, because it holds the list of twins that the next run with
    // --keep needs.
    if (o.keep) {
        std::printf("the tree is kept under %s (--dir %s --keep reuses it)\n", o.dir.c_str(), o.dir.c_str());
    } else {
        // The tree and the outputs go first, wherever --dir put them; a fresh folder made for this
        // run is their parent and goes last.
        fs::remove_all(o.dir);
        fs::remove_all(outDir);
        if (!fresh.empty())
            gravlin::bench::removeFolder(fresh);
    }
    return agree ? 0 : 1;
}
