// Times the result list window's grid fill (SetDataTofrmList: clear every
// mark, refresh the model, recount) and a recount after select-all, on N
// entries, with real widgets on the offscreen platform; then, on M real
// files of a fresh folder, the status line of the space a delete of the
// marks frees: the count itself (spaceFreedByDelete, an lstat per marked
// file) and, for select-all, how long the windows' thread is kept and how
// long until the line shows the new count.
//
//   build/bench/result_list_window_bench [N] [--marked M] [--rounds R]
//   (N defaults to 1000000, M to 100000, R to 7; M 0 leaves the second part out)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>

#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "bench_support.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "common/dos_time.h"
#include "results/messages.h"
#include "selection/freed_space.h"

namespace {
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Range {
    double median = 0, low = 0, high = 0;
};

Range rangeOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values[values.size() / 2], values.front(), values.back()};
}

void printRange(const char *what, const std::vector<double> &seconds)
{
    const Range r = rangeOf(seconds);
    std::printf("%-52s %8.1f ms [%.1f-%.1f]\n", what, r.median * 1e3, r.low * 1e3, r.high * 1e3);
}

// M files of 1 to 4096 bytes in folders of 1,000 under a fresh folder; every
// tenth file has a second name in the list (a hard link), so that the count
// by inode has links to look at. All of them go into the list, marked.
void freedSpaceFigures(int files, int rounds)
{
    const std::string root = gravlin::bench::freshFolder("bench-freed");
    const gravlin::bench::RemovedAtEnd removal(root);
    TFile &list = frmList->session().list();
    list.Clear();
    const uint32_t date = gravlin::packDosDateTime({2024, 1, 2, 3, 4, 6});
    std::string folder;
    std::vector<char> bytes(4096, 'x');
    int64_t expected = 0;
    const auto made = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
        if (i % 1000 == 0) {
            folder = root + "/d" + std::to_string(i / 1000) + "/";
            ::mkdir(folder.c_str(), 0755);
        }
        const std::string name = "f" + std::to_string(i);
        const int64_t size = 1 + i % 4096;
        const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), static_cast<size_t>(size)) != size) {
            std::perror((folder + name).c_str());
            std::exit(2);
        }
        ::close(fd);
        list.AddFile(name, folder, size, date);
        if (i % 10 == 0 && i + 1 < files) {
            ++i;
            const std::string link = "f" + std::to_string(i);
            if (::link((folder + name).c_str(), (folder + link).c_str()) != 0) {
                std::perror(link.c_str());
                std::exit(2);
            }
            list.AddFile(link, folder, size, date);
        }
        expected += size;
    }
    std::printf("\nmarked files: %d real files in %s (made in %.1f s)\n", list.Count(), root.c_str(),
                secondsSince(made));
    frmList->SetDataTofrmList();
    QApplication::processEvents();

    std::vector<double> apart, count, held, shown;
    auto *selectAll = frmList->findChild<QAction *>(QStringLiteral("SetSelect"));
    auto *clearAll = frmList->findChild<QAction *>(QStringLiteral("ResetSelect"));
    auto *line = frmList->findChild<QLabel *>(QStringLiteral("lblFreedSpace"));
    const QString wanted = gravlin::results_messages::freedByDelete(static_cast<double>(expected));
    for (int round = 0; round < rounds; ++round) {
        for (TAFile &file : list)
            file.Selected = true;
        auto start = std::chrono::steady_clock::now();
        const std::vector<TAFile> marked = gravlin::markedFiles(list);
        apart.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        const gravlin::FreedSpace freed = gravlin::spaceFreedByDelete(list);
        count.push_back(secondsSince(start));
        if (freed.bytes != expected) {
            std::fprintf(stderr, "counted %lld bytes, expected %lld\n", static_cast<long long>(freed.bytes),
                         static_cast<long long>(expected));
            std::exit(1);
        }

        clearAll->trigger();
        while (line->text() != gravlin::results_messages::freedByDelete(0))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        start = std::chrono::steady_clock::now();
        selectAll->trigger();
        held.push_back(secondsSince(start));
        while (line->text() != wanted)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        shown.push_back(secondsSince(start));
    }
    printRange("the marks taken apart (markedFiles)", apart);
    printRange("spaceFreedByDelete over the marks", count);
    printRange("select-all: windows' thread kept", held);
    printRange("select-all: until the status line shows the count", shown);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int n = 1'000'000;
    int marked = 100'000;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--marked") == 0 && i + 1 < argc)
            marked = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            n = std::atoi(argv[i]);
    }
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The settings file goes into a fresh folder of its own.
    const std::string settings = gravlin::bench::freshFolder("bench-settings");
    const gravlin::bench::RemovedAtEnd removal(settings);
    gravlin::setSettingsFilePath(settings + "/bench.INI");
    gravlin::createStandingForms();

    std::mt19937 rng(7);
    TFile &list = frmList->session().list();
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

    if (marked > 0)
        freedSpaceFigures(marked, rounds);

    frmList->hide();
    gravlin::destroyStandingForms();
    return 0;
}
