// dedupe_bench: gives the space of duplicate files back on a loop-mounted
// btrfs image, by Gravlin's "共有コピーに置き換え" (search by content, keep one
// of each group, share the marked copies' data with the kept one) and by
// jdupes -B, duperemove -d and rmlint's clone script, each on the same tree
// laid anew before its run, the order turning each round. See README.md.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "fileops/link_replace.h"
#include "search/folder_scan.h"
#include "selection/content_rules.h"
#include "selection/rule_steps.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;
using gravlin::bench::cpuSeconds;
using gravlin::bench::installed;
using gravlin::bench::secondsSince;
using gravlin::bench::splitmix;

namespace {

struct Options {
    uint64_t megabytes = 1024;
    int rounds = 3;
    int threads = 0;
    bool keep = false;
    bool peers = true;
    bool verify = true;
    // The tools to run ("gravlin" and the peers' names); empty: all.
    std::vector<std::string> tools;

    bool runs(const std::string &tool) const
    {
        return tools.empty() || std::find(tools.begin(), tools.end(), tool) != tools.end();
    }
};

// One content of the tree and the paths (relative to the tree) that hold it:
// one path for a file without a twin, two or five for a duplicate group.
struct Content {
    uint64_t size = 0;
    uint64_t seed = 0;
    // -1, or the value of the last byte (files of one size that differ only
    // at their end, which a comparison has to read whole).
    int lastByte = -1;
    std::vector<std::string> paths;
};

struct Tree {
    std::vector<Content> contents;
    uint64_t bytes = 0;
    int files = 0;
    int groups = 0;
    int duplicates = 0;
    // The space sharing can give back at most: every copy but one, in whole
    // 4 KiB blocks.
    uint64_t sharable = 0;
};

// Fills a buffer with bytes that depend only on the content.
void fill(std::vector<char> &buffer, const Content &content)
{
    buffer.resize(content.size);
    uint64_t state = content.seed;
    std::size_t i = 0;
    for (; i + 8 <= content.size; i += 8) {
        const uint64_t v = splitmix(state);
        std::memcpy(buffer.data() + i, &v, 8);
    }
    for (; i < content.size; ++i)
        buffer[i] = static_cast<char>(splitmix(state));
    if (content.lastByte >= 0 && !buffer.empty())
        buffer.back() = static_cast<char>(content.lastByte);
}

// The copies of a group lie in folders of their own, as backups and copied
// cards do, some under the same name, some named as copies.
const char *const kTops[] = {"元データ", "バックアップ/2023", "古いPC/デスクトップ", "USBメモリ", "ダウンロード"};
const char *const kKinds[][2] = {
    {"写真/旅行_", ".jpg"}, {"書類/報告書", ".pdf"}, {"music/track", ".flac"},
    {"動画/クリップ", ".mp4"}, {"proj/src/module", ".cpp"}, {"データ/測定", ".csv"},
};

std::string copyName(const std::string &stem, const std::string &extension, int copy)
{
    switch (copy) {
    case 2: return stem + " (1)" + extension;
    case 3: return stem + "のコピー" + extension;
    case 4: return stem + "_2" + extension;
    default: return stem + extension;
    }
}

// A tree of about @p megabytes: a few large duplicate groups (a quarter of
// the bytes), files of several MiB (a third), many small files of 1 KiB to
// 128 KiB (a quarter), each in groups of two and, every third group, of
// five; the rest files without a twin, half of them in same-size pairs that
// differ only in their last byte.
Tree planTree(uint64_t megabytes)
{
    Tree tree;
    uint64_t rng = 20261217;
    const uint64_t total = megabytes << 20;
    int serial = 0;
    const auto addGroup = [&](uint64_t size, int copies) {
        Content content;
        content.size = size;
        content.seed = splitmix(rng);
        const int n = serial++;
        const auto &kind = kKinds[n % std::size(kKinds)];
        const std::string folder = std::string(kind[0]).substr(0, std::string(kind[0]).find('/') + 1);
        const std::string stem = std::string(kind[0]).substr(folder.size()) + std::to_string(n);
        for (int copy = 0; copy < copies; ++copy)
            content.paths.push_back(std::string(kTops[copy]) + "/" + folder + "d" + std::to_string(n / 100) + "/"
                                    + copyName(stem, kind[1], copy));
        tree.bytes += size * static_cast<uint64_t>(copies);
        tree.files += copies;
        if (copies > 1) {
            tree.groups += 1;
            tree.duplicates += copies - 1;
            tree.sharable += ((size + 4095) & ~uint64_t{4095}) * static_cast<uint64_t>(copies - 1);
        }
        tree.contents.push_back(std::move(content));
        return &tree.contents.back();
    };
    const auto groupsUpTo = [&](uint64_t budget, uint64_t low, uint64_t high) {
        for (uint64_t spent = 0, i = 0; spent < budget; ++i) {
            const uint64_t size = low + splitmix(rng) % (high - low);
            const int copies = i % 3 == 2 ? 5 : 2;
            addGroup(size, copies);
            spent += size * static_cast<uint64_t>(copies);
        }
    };

    const uint64_t large = std::max<uint64_t>(total / 24, 1 << 20);
    for (int i = 0; i < 3; ++i)
        addGroup(large + static_cast<uint64_t>(i) * 4097, 2);
    groupsUpTo(total / 3, 1 << 20, 8 << 20);
    groupsUpTo(total / 4, 1 << 10, 128 << 10);
    for (uint64_t spent = 0; tree.bytes < total && spent < total; ) {
        const uint64_t size = 4096 + splitmix(rng) % (2 << 20);
        Content *first = addGroup(size, 1);
        if (serial % 2 == 0) {
            first->lastByte = 0;
            addGroup(size, 1)->lastByte = 1;
        }
        spent += size;
    }
    return tree;
}

bool writeAll(const std::string &path, const std::vector<char> &data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == data.size();
}

void syncFileSystem(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

int64_t freeBytes(const std::string &folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return 0;
    return static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
}

// Lays the tree anew under @p root: every file written fresh, so that no two
// share a block, and written out. @return false when a file could not be
// written (the error is printed)
bool layTree(const Tree &tree, const std::string &root)
{
    fs::remove_all(root);
    syncFileSystem(fs::path(root).parent_path());
    std::vector<char> data;
    for (const Content &content : tree.contents) {
        fill(data, content);
        for (const std::string &relative : content.paths) {
            const std::string path = root + "/" + relative;
            fs::create_directories(fs::path(path).parent_path());
            if (!writeAll(path, data)) {
                std::perror(path.c_str());
                return false;
            }
        }
    }
    syncFileSystem(root);
    return true;
}

// Reads every file back: the paths that are missing or hold other bytes.
int wrongFiles(const Tree &tree, const std::string &root)
{
    int wrong = 0;
    std::vector<char> expected;
    std::vector<char> read;
    for (const Content &content : tree.contents) {
        fill(expected, content);
        for (const std::string &relative : content.paths) {
            std::ifstream in(root + "/" + relative, std::ios::binary);
            read.assign(expected.size() + 1, 0);
            in.read(read.data(), static_cast<std::streamsize>(read.size()));
            if (static_cast<std::size_t>(in.gcount()) != expected.size()
                || std::memcmp(read.data(), expected.data(), expected.size()) != 0)
                ++wrong;
        }
    }
    return wrong;
}

int shell(const std::string &command, std::string *output = nullptr)
{
    if (!output)
        return std::system(command.c_str());
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char line[512];
    output->clear();
    while (std::fgets(line, sizeof line, pipe))
        *output += line;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const std::string &text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A btrfs file system on an image file, loop-mounted; unmounted at its end
// unless kept.
class BtrfsImage {
public:
    BtrfsImage(const std::string &folder, uint64_t megabytes)
        : m_image(folder + "/btrfs.img")
        , m_mount(folder + "/mnt")
    {
        std::string output;
        if (::geteuid() != 0) {
            m_why = "not running as root (mkfs and a loop mount need it)";
            return;
        }
        if (!installed("mkfs.btrfs")) {
            m_why = "mkfs.btrfs is not installed (scripts/deps.sh test installs btrfs-progs)";
            return;
        }
        fs::create_directories(m_mount);
        if (shell("truncate -s " + std::to_string(megabytes) + "M " + shellQuoted(m_image), &output) != 0
            || shell("mkfs.btrfs -q -f " + shellQuoted(m_image), &output) != 0) {
            m_why = "cannot make a btrfs image: " + output;
            return;
        }
        if (shell("mount -o loop " + shellQuoted(m_image) + " " + shellQuoted(m_mount), &output) != 0) {
            m_why = "cannot loop-mount a btrfs image here: " + output;
            return;
        }
        m_mounted = true;
    }
    BtrfsImage(const BtrfsImage &) = delete;
    BtrfsImage &operator=(const BtrfsImage &) = delete;
    ~BtrfsImage()
    {
        if (m_mounted && !m_kept && ::umount(m_mount.c_str()) != 0)
            ::umount2(m_mount.c_str(), MNT_DETACH);
    }

    bool ok() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    const std::string &mountPoint() const { return m_mount; }
    void keep() { m_kept = true; }

private:
    std::string m_image;
    std::string m_mount;
    std::string m_why;
    bool m_mounted = false;
    bool m_kept = false;
};

// Wall and processor seconds of Gravlin's stages.
struct Stages {
    double scan = 0, compare = 0, mark = 0, replace = 0;
    double compareCpu = 0, replaceCpu = 0;
};

// Gravlin: the folder scan, the content search as "同一内容" runs it (groups,
// prune, sort, numbers), keep one of each group, and the marked copies
// replaced by shared copies of the kept one.
Stages runGravlin(const Options &o, const std::string &tree, std::string *note)
{
    Stages stages;
    auto start = Clock::now();
    TFile list;
    gravlin::FolderScanner scanner(list, {.subfolders = true, .archives = false});
    scanner.scan(tree + "/");
    stages.scan = secondsSince(start);

    start = Clock::now();
    double cpu = cpuSeconds(RUSAGE_SELF);
    gravlin::Condition condition;
    condition.sameContent = true;
    gravlin::ContentRun content;
    content.settings.threads = o.threads;
    gravlin::applyCondition(list, condition, gravlin::ApplyPhase::AfterSearch, gravlin::noTick, &content);
    stages.compare = secondsSince(start);
    stages.compareCpu = cpuSeconds(RUSAGE_SELF) - cpu;

    start = Clock::now();
    const int marked = gravlin::keepOneOfEachContent(list);
    stages.mark = secondsSince(start);

    start = Clock::now();
    cpu = cpuSeconds(RUSAGE_SELF);
    const gravlin::ReplaceResult result = gravlin::replaceMarked(list, gravlin::ReplaceMode::SharedCopy);
    stages.replace = secondsSince(start);
    stages.replaceCpu = cpuSeconds(RUSAGE_SELF) - cpu;

    char text[160];
    std::snprintf(text, sizeof text, "%d in groups, %d marked, %d replaced, %zu left", list.Count(), marked,
                  result.replaced, result.left.size());
    *note = text;
    if (!result.left.empty()) {
        const gravlin::LeftFile &first = result.left.front();
        *note += " (first: " + first.shownPath + ", reason " + std::to_string(static_cast<int>(first.reason)) + " "
               + first.status.message() + ")";
    }
    return stages;
}

struct Peer {
    std::string name;
    std::string program;
    // The shell command that dedupes DIR, run in OUT, its outputs there too.
    std::function<std::string(const std::string &dir, const std::string &out)> command;
};

std::vector<Peer> peers()
{
    const auto in = [](const std::string &out) { return "cd " + shellQuoted(out) + " && "; };
    return {
        {"jdupes", "jdupes",
         [in](const std::string &d, const std::string &out) {
             return in(out) + "jdupes -r -B -q " + shellQuoted(d) + " >jdupes.txt 2>&1";
         }},
        // Its defaults: whole files first, then extents found by hashes of
        // 128 KiB blocks, kept in memory; files smaller than a block are not
        // looked at.
        {"duperemove", "duperemove",
         [in](const std::string &d, const std::string &out) {
             return in(out) + "duperemove -d -r -q " + shellQuoted(d) + " >duperemove.txt 2>&1";
         }},
        // Blocks of 4 KiB, so that small files are shared too.
        {"duperemove-b4k", "duperemove",
         [in](const std::string &d, const std::string &out) {
             return in(out) + "duperemove -d -r -q -b 4096 " + shellQuoted(d) + " >duperemove-b4k.txt 2>&1";
         }},
        // Its clone script: rmlint finds the duplicates and writes a shell
        // script whose clone handler calls `rmlint --dedupe` for each.
        {"rmlint", "rmlint",
         [in](const std::string &d, const std::string &out) {
             return in(out) + "rm -f rmlint.sh && rmlint -T df -o sh:rmlint.sh -c sh:clone " + shellQuoted(d)
                  + " >rmlint.txt 2>&1 && sh rmlint.sh -d -q >>rmlint.txt 2>&1";
         }},
    };
}

struct Figures {
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<double> freedMib;
    std::vector<Stages> stages;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double lowest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double highest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void usage()
{
    std::fprintf(stderr, "usage: dedupe_bench [--mb MB] [--rounds R] [--threads T] [--keep] [--no-peers] [--no-verify]\n"
                         "                    [--tools gravlin,jdupes,duperemove,duperemove-b4k,rmlint]\n");
    std::exit(2);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : (usage(), std::string()); };
        if (a == "--mb")
            o.megabytes = std::max<uint64_t>(16, std::stoull(value()));
        else if (a == "--rounds")
            o.rounds = std::max(1, std::stoi(value()));
        else if (a == "--threads")
            o.threads = std::stoi(value());
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--no-peers")
            o.peers = false;
        else if (a == "--no-verify")
            o.verify = false;
        else if (a == "--tools") {
            std::stringstream names(value());
            for (std::string name; std::getline(names, name, ',');)
                o.tools.push_back(name);
        }
        else
            usage();
    }

    const std::string base = gravlin::bench::freshFolder("dedupe-bench");
    const gravlin::bench::RemovedAtEnd removal(o.keep ? std::string() : base);
    // Room for the tree twice over: a tool's run never fills the image.
    BtrfsImage image(base, std::max<uint64_t>(2 * o.megabytes, o.megabytes + 1024) + 512);
    if (!image.ok()) {
        std::printf("dedupe_bench: skipped: %s\n", image.why().c_str());
        return 0;
    }
    const std::string tree = image.mountPoint() + "/tree";
    const std::string outDir = base + "/out";
    fs::create_directories(outDir);

    const Tree plan = planTree(o.megabytes);
    std::printf("tree: %s on a loop-mounted btrfs image, %d files, %.1f MiB, %d duplicate groups "
                "(%d copies beyond the first), at most %.1f MiB to share\n",
                tree.c_str(), plan.files, static_cast<double>(plan.bytes) / (1 << 20), plan.groups, plan.duplicates,
                static_cast<double>(plan.sharable) / (1 << 20));
    std::printf("load average at the start: %s\n", loadAverage().c_str());

    std::vector<Peer> tools;
    for (const Peer &p : peers()) {
        if (!o.peers)
            break;
        if (!o.runs(p.name))
            continue;
        if (installed(p.program))
            tools.push_back(p);
        else
            std::printf("note: %s is not installed; %s skipped (scripts/deps.sh bench installs it)\n",
                        p.program.c_str(), p.name.c_str());
    }

    std::map<std::string, Figures> figures;
    int wrongTotal = 0;
    for (int round = 0; round < o.rounds; ++round) {
        // Alternate the order so that no tool always runs right after another.
        std::vector<std::string> order;
        if (o.runs("gravlin"))
            order.push_back("gravlin");
        for (const Peer &p : tools)
            order.push_back(p.name);
        if (order.empty())
            break;
        std::rotate(order.begin(), order.begin() + (round % static_cast<int>(order.size())), order.end());
        for (const std::string &name : order) {
            const auto laid = Clock::now();
            if (!layTree(plan, tree))
                return 2;
            const double layingSeconds = secondsSince(laid);
            const int64_t before = freeBytes(tree);
            std::string note;
            Stages stages;
            const int who = name == "gravlin" ? RUSAGE_SELF : RUSAGE_CHILDREN;
            const double cpuBefore = cpuSeconds(who);
            const auto start = Clock::now();
            if (name == "gravlin") {
                stages = runGravlin(o, tree, &note);
            } else {
                for (const Peer &p : tools)
                    if (p.name == name && shell(p.command(tree, outDir)) != 0)
                        note = "exit status not 0";
            }
            // Every tool's time holds the commit of what it changed.
            syncFileSystem(tree);
            const double seconds = secondsSince(start);
            const double cpu = cpuSeconds(who) - cpuBefore;
            const double freed = static_cast<double>(freeBytes(tree) - before) / (1 << 20);
            const int wrong = o.verify ? wrongFiles(plan, tree) : 0;
            wrongTotal += wrong;
            figures[name].seconds.push_back(seconds);
            figures[name].cpu.push_back(cpu);
            figures[name].freedMib.push_back(freed);
            figures[name].stages.push_back(stages);
            std::printf("round %d %-14s %8.3f s (processor %.3f s)  freed %8.1f MiB%s  (tree laid in %.1f s)%s%s\n", round + 1,
                        name.c_str(), seconds, cpu, freed,
                        o.verify ? (wrong ? ("  " + std::to_string(wrong) + " FILES WRONG").c_str() : "  all files intact")
                                 : "",
                        layingSeconds, note.empty() ? "" : "  ", note.c_str());
        }
    }

    std::printf("\n%-14s %10s %21s %14s %12s %16s\n", "tool", "median s", "[lowest-highest] s", "processor s",
                "freed MiB", "vs fastest peer");
    // The peer to beat: the fastest of those that gave back as much space
    // as Gravlin (all of them when Gravlin did not run).
    const auto gravlinFreed = figures.count("gravlin") ? median(figures["gravlin"].freedMib) : 0.0;
    double fastestPeer = 0;
    std::string fastestName;
    for (const Peer &p : tools) {
        const double m = median(figures[p.name].seconds);
        if (median(figures[p.name].freedMib) < gravlinFreed * 0.99)
            continue;
        if (fastestName.empty() || m < fastestPeer) {
            fastestPeer = m;
            fastestName = p.name;
        }
    }
    for (const auto &[name, f] : figures) {
        std::printf("%-14s %10.3f %9.3f-%-11.3f %14.3f %12.1f %16.2f\n", name.c_str(), median(f.seconds),
                    lowest(f.seconds), highest(f.seconds), median(f.cpu), median(f.freedMib),
                    fastestPeer > 0 ? median(f.seconds) / fastestPeer : 0.0);
    }
    if (const auto gravlin = figures.find("gravlin"); gravlin != figures.end()) {
        std::vector<double> scan, compare, mark, replace, compareCpu, replaceCpu;
        for (const Stages &s : gravlin->second.stages) {
            scan.push_back(s.scan);
            compare.push_back(s.compare);
            mark.push_back(s.mark);
            replace.push_back(s.replace);
            compareCpu.push_back(s.compareCpu);
            replaceCpu.push_back(s.replaceCpu);
        }
        std::printf("gravlin's stages (medians): scan %.3f s, content search %.3f s (processor %.3f s), "
                    "keep one %.3f s, shared copies %.3f s (processor %.3f s)\n",
                    median(scan), median(compare), median(compareCpu), median(mark), median(replace),
                    median(replaceCpu));
        if (!fastestName.empty())
            std::printf("gravlin / fastest peer that freed as much (%s), medians of %d rounds: %.2f, "
                        "processor time %.2f (goal 0.5 or less)\n",
                        fastestName.c_str(), o.rounds, median(gravlin->second.seconds) / fastestPeer,
                        median(gravlin->second.cpu) / median(figures[fastestName].cpu));
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    if (o.keep) {
        image.keep();
        std::printf("kept: the image stays mounted at %s (umount it, then remove %s)\n",
                    image.mountPoint().c_str(), base.c_str());
    }
    return wrongTotal == 0 ? 0 : 1;
}
