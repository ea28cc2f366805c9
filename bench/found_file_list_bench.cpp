// Times the found-file list's sort (each key, both directions) against
// std::stable_sort of the same entries by the same key, and its export (text
// and CSV), on N random entries; several rounds, median and range.
//
//   build/bench/found_file_list_bench [N] [--rounds R] [--repeated PERCENT] [--key name|size|date|path] [--no-save]
//
// N defaults to 1000000, R to 5; PERCENT (default 30) of the entries carry a
// name that some other entry has too (in any letter case). --key times that
// key alone; --no-save leaves the export out.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <QLocale>

#include "bench_support.h"
#include "common/dos_time.h"
#include "common/names.h"
#include "search/found_file_list.h"

namespace {

using gravlin::bench::Clock;
using gravlin::bench::secondsSince;

// A name of the kinds a disk holds: photo series, documents, long names,
// Japanese names; `number` picks it, so equal numbers give equal names.
std::string nameOf(uint32_t number)
{
    static const char *stems[] = {"IMG_", "report-", "readme", "data", "Backup of ", "notes",
                                  "\xe5\x86\x99\xe7\x9c\x9f", "setup", "index", "a very long name of a file "};
    static const char *exts[] = {".txt", ".JPG", ".doc", ".csv", ".lzh", ".html", "", ".c"};
    return std::string(stems[number % 10]) + std::to_string(number / 10) + exts[(number / 7) % 8];
}

TFile randomList(int n, int repeatedPercent)
{
    std::mt19937 rng(42);
    // Distinct names for the rest; the repeated ones come from a pool a third
    // of their number, so each occurs about three times.
    const uint32_t pool = std::max(1u, static_cast<uint32_t>(n) / 100 * static_cast<uint32_t>(repeatedPercent) / 3);
    TFile list;
    for (int i = 0; i < n; ++i) {
        std::string name;
        if (static_cast<int>(rng() % 100) < repeatedPercent) {
            name = nameOf(rng() % pool);
            if (rng() % 4 == 0)
                std::transform(name.begin(), name.end(), name.begin(), [](char c) { return gravlin::foldAscii(c); });
        } else {
            name = nameOf(pool + static_cast<uint32_t>(i));
        }
        const std::string path = "/home/user/archive/" + std::to_string(i / 85 % 2000) + "/sub" + std::to_string(i / 85 % 20) + "/";
        const int64_t size = static_cast<int64_t>(rng() % 5'000'000);
        const uint32_t date = gravlin::packDosDateTime({1990 + static_cast<int>(rng() % 35), 1 + static_cast<int>(rng() % 12),
                                                        1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                                                        static_cast<int>(rng() % 60), static_cast<int>(rng() % 60)});
        list.AddFile(name, path, size, date);
    }
    return list;
}

// The same comparison the list's sort makes.
int compareBy(int key, const TAFile &a, const TAFile &b)
{
    switch (key) {
    case 1:
        return a.Size < b.Size ? -1 : (a.Size > b.Size ? 1 : 0);
    case 2:
        return a.Date < b.Date ? -1 : (a.Date > b.Date ? 1 : 0);
    case 3:
        return gravlin::compareAsciiFold(a.Path, b.Path);
    default:
        return gravlin::compareAsciiFold(a.Name, b.Name);
    }
}

// Processor time of this thread: on a machine shared with other work the
// wall time also holds the waits for a processor.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    std::vector<double> seconds;
    double median() const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double low() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double high() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

} // namespace

int main(int argc, char **argv)
{
    int n = 1'000'000;
    int rounds = 5;
    int repeated = 30;
    int onlyKey = -1;
    bool save = true;
    static const char *keys[] = {"name", "size", "date", "path"};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            ++i;
            for (int k = 0; k < 4; ++k) {
                if (std::strcmp(argv[i], keys[k]) == 0)
                    onlyKey = k;
            }
            if (onlyKey < 0) {
                std::fprintf(stderr, "unknown key %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--no-save") == 0)
            save = false;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--repeated") == 0 && i + 1 < argc)
            repeated = std::clamp(std::atoi(argv[++i]), 0, 100);
        else
            n = std::atoi(argv[i]);
    }
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    const TFile original = randomList(n, repeated);
    std::printf("entries: %d, %d %% with a repeated name, %d rounds (median [lowest - highest])\n", n, repeated, rounds);
    std::printf("%-4s %-10s %32s %32s %7s\n", "key", "direction", "TFile::Sort (exact ties)", "std::stable_sort", "ratio");

    for (int key = 0; key < 4; ++key) {
        if (onlyKey >= 0 && key != onlyKey)
            continue;
        for (bool ascending : {true, false}) {
            Figures sort;
            Figures reference;
            Figures sortCpu;
            Figures referenceCpu;
            for (int round = 0; round < rounds; ++round) {
                {
                    TFile list = original;
                    list.SortKey = static_cast<gravlin::SortBy>(key);
                    list.Ascending = ascending;
                    const auto start = Clock::now();
                    const double cpu = threadSeconds();
                    list.Sort();
                    sort.seconds.push_back(secondsSince(start));
                    sortCpu.seconds.push_back(threadSeconds() - cpu);
                }
                {
                    std::vector<TAFile> entries(original.begin(), original.end());
                    const auto start = Clock::now();
                    const double cpu = threadSeconds();
                    std::stable_sort(entries.begin(), entries.end(), [&](const TAFile &a, const TAFile &b) {
                        const int c = compareBy(key, a, b);
                        return ascending ? c < 0 : c > 0;
                    });
                    reference.seconds.push_back(secondsSince(start));
                    referenceCpu.seconds.push_back(threadSeconds() - cpu);
                }
            }
            std::printf("%-4s %-10s %8.3f s [%.3f - %.3f] %12.3f s [%.3f - %.3f] %7.2f\n", keys[key],
                        ascending ? "ascending" : "descending", sort.median(), sort.low(), sort.high(),
                        reference.median(), reference.low(), reference.high(), sort.median() / reference.median());
            std::printf("%-4s %-10s %8.3f s [%.3f - %.3f] %12.3f s [%.3f - %.3f] %7.2f  (processor time)\n", "", "",
                        sortCpu.median(), sortCpu.low(), sortCpu.high(), referenceCpu.median(), referenceCpu.low(),
                        referenceCpu.high(), sortCpu.median() / referenceCpu.median());
        }
    }

    // The exports go into a fresh folder of their own.
    const std::string exportFolder = save ? gravlin::bench::freshFolder("bench-list") : std::string();
    const gravlin::bench::RemovedAtEnd removal(exportFolder);
    for (const char *file : {"list.txt", "list.csv"}) {
        if (!save)
            break;
        const std::string path = exportFolder + "/" + file;
        const char *name = path.c_str();
        Figures saved;
        bool ok = true;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            ok = original.SaveToFile(name) && ok;
            saved.seconds.push_back(secondsSince(start));
            std::remove(name);
        }
        std::printf("save %-30s %8.3f s [%.3f - %.3f]%s\n", file, saved.median(), saved.low(), saved.high(),
                    ok ? "" : "  FAILED");
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
