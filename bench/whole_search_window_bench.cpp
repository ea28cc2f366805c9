// Times the whole search as the program runs it after OK, without the
// dialogs: scan of a tree (subfolders on), the same-name rule, removal of the
// unmarked files, sort by name, and the fill of the real result list window
// (offscreen) - side by side with find on the same tree, with peak memory and
// the longest time the progress window would have waited for a redraw.
//
//   build/bench/search_tree_bench 1000000 --keep      (makes the tree once)
//   build/bench/whole_search_window_bench /tmp/gravlin-bench-tree-1000000 [--rounds R]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include <QApplication>
#include <QLocale>

#include "app/standing_forms.h"
#include "bench_support.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "search/folder_scan.h"
#include "selection/selection_rules.h"

namespace {

using gravlin::bench::Clock;
using gravlin::bench::runFind;
using gravlin::bench::secondsSince;

struct Run {
    double scan = 0, rules = 0, fill = 0, total = 0, longestWait = 0, longestScanWait = 0;
    long peakAfterScanKib = 0;
    int scanned = 0, shown = 0;
};

Run wholeSearch(const std::string &tree)
{
    Run run;
    TFile &list = frmList->FileList;
    // As in the program: the result list is hidden while the search runs.
    frmList->hide();
    list.Clear();

    // The progress window's tick: a clock read per item, events through every
    // 15 ms; the longest stretch without events is what the user would see.
    auto lastEvents = Clock::now();
    const auto tick = [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double>(now - lastEvents).count();
        if (gap >= 0.015) {
            run.longestWait = std::max(run.longestWait, gap);
            QCoreApplication::processEvents();
            lastEvents = Clock::now();
        }
        return !frmList->AbortSearch;
    };

    const auto start = Clock::now();
    gravlin::FolderScanner scanner(list, {.subfolders = true, .archives = false}, {}, tick);
    scanner.scan(tree.back() == '/' ? tree : tree + "/");
    run.scanned = list.Count();
    run.scan = secondsSince(start);
    run.peakAfterScanKib = gravlin::bench::peakKib();
    run.longestScanWait = std::max(run.longestWait, std::chrono::duration<double>(Clock::now() - lastEvents).count());

    auto phase = Clock::now();
    gravlin::Condition condition;
    condition.sameName = true;
    gravlin::SearchPattern pattern;
    gravlin::applyConditionAfterSearch(list, condition, pattern, tick);
    run.rules = secondsSince(phase);

    phase = Clock::now();
    if (list.Count() > 0)
        frmList->SetDataTofrmList();
    frmList->show();
    QCoreApplication::processEvents();
    run.fill = secondsSince(phase);
    run.total = secondsSince(start);
    run.shown = list.Count();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [--rounds R]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    int rounds = 3;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    gravlin::setSettingsFilePath("/tmp/gravlin-bench-settings.INI");
    gravlin::createStandingForms();
    frmList->show();
    QApplication::processEvents();
    const long baseKiB = gravlin::bench::peakKib();

    runFind(tree); // warms the caches for both
    long firstScanPeakKib = 0;
    std::printf("round   find s   search s  (scan + rules/sort + fill)   ratio   longest wait: scan / whole\n");
    for (int round = 1; round <= rounds; ++round) {
        const double find = runFind(tree);
        const Run run = wholeSearch(tree);
        if (round == 1)
            firstScanPeakKib = run.peakAfterScanKib;
        std::printf("%5d %8.3f %10.3f  (%.3f + %.3f + %.3f) %7.2f %10.0f ms / %.0f ms\n", round, find, run.total,
                    run.scan, run.rules, run.fill, run.total / find, run.longestScanWait * 1000,
                    run.longestWait * 1000);
        if (round == rounds) {
            const long peak = gravlin::bench::peakKib();
            std::printf("files scanned %d, shown %d\n", run.scanned, run.shown);
            std::printf("peak memory %.1f MiB (%.1f MiB before the search): %.0f bytes per scanned file, "
                        "%.0f without what the program held before\n",
                        peak / 1024.0, baseKiB / 1024.0, peak * 1024.0 / run.scanned,
                        (peak - baseKiB) * 1024.0 / run.scanned);
            std::printf("peak by the end of the first scan %.1f MiB: %.0f bytes per scanned file\n",
                        firstScanPeakKib / 1024.0, firstScanPeakKib * 1024.0 / run.scanned);
        }
    }
    frmList->hide();
    gravlin::destroyStandingForms();
    std::remove("/tmp/gravlin-bench-settings.INI");
    return 0;
}
