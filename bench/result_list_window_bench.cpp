// Times the result list window's grid fill (SetDataTofrmList: clear every
// mark, refresh the model, recount) and a recount after select-all, on N
// entries, with real widgets on the offscreen platform.
//
//   build/bench/result_list_window_bench [N]      (N defaults to 1000000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <QApplication>
#include <QLocale>

#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "bench_support.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "common/dos_time.h"

namespace {
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The settings file goes into a fresh folder of its own.
    const std::string settings = gravlin::bench::freshFolder("bench-settings");
    const gravlin::bench::RemovedAtEnd removal(settings);
    gravlin::setSettingsFilePath(settings + "/bench.INI");
    gravlin::createStandingForms();

    std::mt19937 rng(7);
    TFile &list = frmList->FileList;
    for (int i = 0; i < n; ++i) {
        list.AddFile("file" + std::to_string(rng() % 100000) + ".txt", "/home/user/data/" + std::to_string(i / 50) + "/",
                     static_cast<int64_t>(rng() % 10'000'000),
                     gravlin::packDosDateTime({2000 + static_cast<int>(rng() % 20), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28), 12, 0, 0}));
        list.Items(i).Selected = (i % 3) == 0;
    }
    frmList->show();
    QApplication::processEvents();

    auto start = std::chrono::steady_clock::now();
    const double total = frmList->SetDataTofrmList();
    QApplication::processEvents(); // the view lays out and paints the first screen
    std::printf("entries: %d\nfill (SetDataTofrmList + first paint) %8.3f s   total %.0f bytes\n", n,
                secondsSince(start), total);

    for (TAFile &file : list)
        file.Selected = true;
    start = std::chrono::steady_clock::now();
    frmList->CountSelectFiles();
    std::printf("recount (CountSelectFiles)          %8.3f s\n", secondsSince(start));

    frmList->hide();
    gravlin::destroyStandingForms();
    return 0;
}
