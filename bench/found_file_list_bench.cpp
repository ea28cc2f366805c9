// Times the found-file list's sort (each key, both directions) and its export
// (text and CSV) on N random entries.
//
//   build/bench/found_file_list_bench [N]      (N defaults to 1000000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <QLocale>

#include "common/dos_time.h"
#include "search/found_file_list.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TFile randomList(int n)
{
    std::mt19937 rng(42);
    static const char *stems[] = {"report", "IMG_", "readme", "data", "Backup", "notes", "setup", "index"};
    static const char *exts[] = {".txt", ".JPG", ".doc", ".csv", ".lzh", ".html", "", ".c"};
    TFile list;
    for (int i = 0; i < n; ++i) {
        std::string name = std::string(stems[rng() % 8]) + std::to_string(rng() % (n / 4 + 1)) + exts[rng() % 8];
        std::string path = "/home/user/archive/" + std::to_string(rng() % 2000) + "/sub" + std::to_string(rng() % 20) + "/";
        const int64_t size = static_cast<int64_t>(rng() % 5'000'000);
        const uint32_t date = gravlin::packDosDateTime({1990 + static_cast<int>(rng() % 35), 1 + static_cast<int>(rng() % 12),
                                                        1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                                                        static_cast<int>(rng() % 60), static_cast<int>(rng() % 60)});
        list.AddFile(std::move(name), std::move(path), size, date);
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    std::printf("entries: %d\n", n);

    static const char *keys[] = {"name", "size", "date", "path"};
    for (int key = 0; key < 4; ++key) {
        for (bool ascending : {true, false}) {
            TFile list = randomList(n);
            list.SortKey = static_cast<gravlin::SortBy>(key);
            list.Ascending = ascending;
            const auto start = std::chrono::steady_clock::now();
            list.Sort();
            std::printf("sort %-4s %-10s %8.3f s\n", keys[key], ascending ? "ascending" : "descending", secondsSince(start));
        }
    }

    const TFile list = randomList(n);
    for (const char *name : {"/tmp/gravlin-bench-list.txt", "/tmp/gravlin-bench-list.csv"}) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = list.SaveToFile(name);
        std::printf("save %-30s %8.3f s%s\n", name, secondsSince(start), ok ? "" : "  FAILED");
        std::remove(name);
    }
    return 0;
}
