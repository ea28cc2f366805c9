// Times the whole search as the program runs it after OK, without the
// dialogs: scan of a tree (subfolders on), the same-name rule, removal of the
// unmarked files, sort by name, and the fill of the real result list window
// (offscreen) - with the scan's reader threads (T, default one per
// processor) and the stage after the walk on S threads (default one per
// processor) and on one thread, side by side with find and with a bare
// parallel walker (one thread per processor) on the same tree, with the
// processor times, peak memory and the longest time the progress window
// would have waited for a redraw.
//
//   build/bench/search_tree_bench 1000000 --dir DIR --keep      (makes the tree once)
//   build/bench/whole_search_window_bench DIR/tree [--rounds R] [--threads T] [--stage-threads S]

#include <algorithm>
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
#include "common/parallel_parts.h"
#include "bench_support.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "search/folder_scan.h"
#include "selection/rule_steps.h"

namespace {

using gravlin::bench::Clock;
using gravlin::bench::runFind;
using gravlin::bench::secondsSince;

double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run {
    double scan = 0, rules = 0, fill = 0, total = 0, longestWait = 0, longestScanWait = 0, processor = 0;
    long peakAfterScanKib = 0;
    // Resident as the scan starts (the last list let go), after the scan,
    // after the rules and the sort, and once the list shows.
    long startKib = 0, scannedKib = 0, sortedKib = 0, shownKib = 0;
    // Of the last, the pages of mapped files (libraries, fonts).
    long shownFileKib = 0;
    int scanned = 0, shown = 0;
};

Run wholeSearch(const std::string &tree, unsigned threads, unsigned stageThreads)
{
    Run run;
    TFile &list = frmList->session().list();
    // As in the program: the result list is hidden while the search runs.
    frmList->hide();
    frmList->dropListForSearch();
    run.startKib = gravlin::bench::residentKib();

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
        return !frmList->session().abortFlag();
    };

    const double processorBefore = processorSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    gravlin::FolderScanner scanner(list, {.subfolders = true, .archives = false, .threads = threads}, {}, tick);
    scanner.scan(tree.back() == '/' ? tree : tree + "/");
    run.scanned = list.Count();
    run.scan = secondsSince(start);
    run.peakAfterScanKib = gravlin::bench::peakKib();
    run.scannedKib = gravlin::bench::residentKib();
    run.longestScanWait = std::max(run.longestWait, std::chrono::duration<double>(Clock::now() - lastEvents).count());

    auto phase = Clock::now();
    gravlin::Condition condition;
    condition.sameName = true;
    gravlin::applyCondition(list, condition, gravlin::ApplyPhase::AfterSearch, tick, nullptr, stageThreads);
    run.rules = secondsSince(phase);
    run.sortedKib = gravlin::bench::residentKib();

    phase = Clock::now();
    if (list.Count() > 0)
        frmList->SetDataTofrmList();
    frmList->show();
    QCoreApplication::processEvents();
    run.fill = secondsSince(phase);
    run.shownKib = gravlin::bench::residentKib();
    run.shownFileKib = gravlin::bench::residentFileKib();
    run.total = secondsSince(start);
    run.processor = processorSeconds(RUSAGE_SELF) - processorBefore;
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
    unsigned threads = 0;
    unsigned stageThreads = gravlin::processorCount();
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--threads") == 0)
            threads = static_cast<unsigned>(std::max(0, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--stage-threads") == 0)
            stageThreads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The settings file goes into a fresh folder of its own.
    const std::string settings = gravlin::bench::freshFolder("bench-settings");
    const gravlin::bench::RemovedAtEnd removal(settings);
    gravlin::setSettingsFilePath(settings + "/bench.INI");
    gravlin::createStandingForms();
    frmList->show();
    QApplication::processEvents();
    const long baseKiB = gravlin::bench::peakKib();
    const unsigned readers = gravlin::FolderScanner::readerThreads({.subfolders = true, .threads = threads});

    runFind(tree); // warms the caches for both
    const unsigned walkers = gravlin::processorCount();
    long firstScanPeakKib = 0;
    std::vector<double> findWall, findProcessor, walkWall, walkProcessor, manyWall, manyProcessor, manyStage, oneWall,
        oneProcessor, oneStage;
    Run last;
    uint64_t walked = 0;
    std::printf("%u processors, %u reader threads, the stage after the walk on %u threads or on 1\n",
                gravlin::processorCount(), readers, stageThreads);
    std::printf("round  what          wall s  (scan + rules/sort + fill)  processor s  longest wait: scan / whole\n");
    for (int round = 1; round <= rounds; ++round) {
        // Each round in another order, so that none always follows the same.
        for (int turn = 0; turn < 4; ++turn) {
            const int which = (round + turn) % 4;
            if (which == 0) {
                const double before = processorSeconds(RUSAGE_CHILDREN);
                const double find = runFind(tree);
                findWall.push_back(find);
                findProcessor.push_back(processorSeconds(RUSAGE_CHILDREN) - before);
                std::printf("%5d  find        %10.3f  %*s %10.3f\n", round, find, 26, "", findProcessor.back());
                continue;
            }
            if (which == 1) {
                const double before = processorSeconds(RUSAGE_SELF);
                const auto start = Clock::now();
                walked = gravlin::bench::bareWalk(tree, walkers);
                walkWall.push_back(secondsSince(start));
                walkProcessor.push_back(processorSeconds(RUSAGE_SELF) - before);
                std::printf("%5d  bare walk   %10.3f  %*s %10.3f\n", round, walkWall.back(), 26, "",
                            walkProcessor.back());
                continue;
            }
            const unsigned stage = which == 2 ? stageThreads : 1;
            const Run run = wholeSearch(tree, readers, stage);
            last = run;
            if (firstScanPeakKib == 0)
                firstScanPeakKib = run.peakAfterScanKib;
            (stage == 1 ? oneWall : manyWall).push_back(run.total);
            (stage == 1 ? oneProcessor : manyProcessor).push_back(run.processor);
            (stage == 1 ? oneStage : manyStage).push_back(run.rules + run.fill);
            std::printf("%5d  stage on %-3u%10.3f  (%.3f + %.3f + %.3f) %10.3f %10.0f ms / %.0f ms\n", round, stage,
                        run.total, run.scan, run.rules, run.fill, run.processor, run.longestScanWait * 1000,
                        run.longestWait * 1000);
            std::printf("       resident MiB: at the start %.1f, scanned %.1f, sorted %.1f, shown %.1f (%.0f bytes per "
                        "file); peak so far %.1f\n",
                        run.startKib / 1024.0, run.scannedKib / 1024.0, run.sortedKib / 1024.0, run.shownKib / 1024.0,
                        run.shownKib * 1024.0 / std::max(1, run.scanned), gravlin::bench::peakKib() / 1024.0);
        }
    }
    const auto range = [](const std::vector<double> &v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const auto line = [&](const char *what, const std::vector<double> &wall, const std::vector<double> &cpu) {
        std::printf("%-24s wall %.3f s [%.3f-%.3f], processor %.3f s [%.3f-%.3f]\n", what, median(wall),
                    range(wall).first, range(wall).second, median(cpu), range(cpu).first, range(cpu).second);
    };
    std::printf("%d rounds, median [lowest-highest]:\n", rounds);
    char name[64];
    std::snprintf(name, sizeof name, "search, stage on %u", stageThreads);
    line(name, manyWall, manyProcessor);
    line("search, stage on 1", oneWall, oneProcessor);
    line("bare walk", walkWall, walkProcessor);
    line("find", findWall, findProcessor);
    std::printf("stage after the walk (rules/sort + fill): on %u %.3f s [%.3f-%.3f], on 1 %.3f s [%.3f-%.3f]\n",
                stageThreads, median(manyStage), range(manyStage).first, range(manyStage).second, median(oneStage),
                range(oneStage).first, range(oneStage).second);
    std::vector<double> stageRatios;
    for (std::size_t k = 0; k < std::min(manyStage.size(), oneStage.size()); ++k)
        stageRatios.push_back(manyStage[k] / oneStage[k]);
    std::printf("ratios: stage on %u / on 1: %.2f (medians), %.2f [%.2f-%.2f] round by round; whole search (stage on "
                "%u) / bare walk: wall %.2f; / find: wall %.2f; bare walk entries %llu\n",
                stageThreads, median(manyStage) / median(oneStage), median(stageRatios), range(stageRatios).first,
                range(stageRatios).second, stageThreads, median(manyWall) / median(walkWall),
                median(manyWall) / median(findWall), static_cast<unsigned long long>(walked));
    const long peak = gravlin::bench::peakKib();
    std::printf("files scanned %d, shown %d\n", last.scanned, last.shown);
    std::printf("peak memory %.1f MiB (%.1f MiB before the search): %.0f bytes per scanned file, "
                "%.0f without what the program held before\n",
                peak / 1024.0, baseKiB / 1024.0, peak * 1024.0 / last.scanned, (peak - baseKiB) * 1024.0 / last.scanned);
    std::printf("peak by the end of the first scan %.1f MiB: %.0f bytes per scanned file\n",
                firstScanPeakKib / 1024.0, firstScanPeakKib * 1024.0 / last.scanned);
    std::printf("resident once the last list showed %.1f MiB: %.0f bytes per scanned file; of it %.1f MiB pages of "
                "mapped files (libraries, fonts), %.1f MiB the program's own\n",
                last.shownKib / 1024.0, last.shownKib * 1024.0 / last.scanned, last.shownFileKib / 1024.0,
                (last.shownKib - last.shownFileKib) / 1024.0);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    frmList->hide();
    gravlin::destroyStandingForms();
    return 0;
}
