// Measures, on the real result list window (offscreen), how long the
// windows' thread goes without handling events while an arrow key runs
// through a list of a million rows, with the preview pane hidden and shown.
//
//   build/bench/preview_window_bench [--rows N] [--keys K]
//
// The rows name a few hundred real files (texts, pictures, bytes) in a
// temporary folder; every third file is in a content group of three, so the
// pane also shows group members. A held arrow key is a key press posted each
// turn of the event loop, K of them (5,000 by default) from the top, from
// the middle and up from the end of the list, and Ctrl+End / Ctrl+Home
// jumps across the whole list. A freeze is the time between two turns: the
// key's handling, the answers of the reader coming in, and the painting.
// Last, the key repeats as a keyboard repeats it (every 33 ms), so that the
// previews come in between the presses; a probe timer of 1 ms measures the
// freezes there (the gap between two of its timeouts, 1 ms when nothing
// holds the loop).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QTimer>

#include "app/standing_forms.h"
#include "bench_support.h"
#include "results/TfrmList.h"
#include "results/preview_pane.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"

using gravlin::bench::Clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void writeFile(const std::string &path, const QByteArray &bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out)
                    != static_cast<std::size_t>(bytes.size())) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fclose(out);
}

// A few hundred files of each kind the pane shows.
std::vector<std::pair<std::string, int64_t>> makeFiles(const std::string &folder)
{
    std::vector<std::pair<std::string, int64_t>> files;
    uint64_t seed = 7;
    for (int i = 0; i < 300; ++i) {
        QByteArray bytes;
        std::string name;
        switch (i % 3) {
        case 0: {
            QImage image(640, 480, QImage::Format_RGB32);
            image.fill(QColor::fromRgb(static_cast<QRgb>(gravlin::bench::splitmix(seed))));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG");
            name = "picture" + std::to_string(i) + ".jpg";
            break;
        }
        case 1:
            for (int line = 0; line < 200; ++line)
                bytes += "行 " + QByteArray::number(line) + " of text file " + QByteArray::number(i) + "\n";
            name = "text" + std::to_string(i) + ".txt";
            break;
        default:
            for (int k = 0; k < 64 * 1024; ++k)
                bytes.append(static_cast<char>(gravlin::bench::splitmix(seed)));
            name = "data" + std::to_string(i) + ".bin";
            break;
        }
        writeFile(folder + name, bytes);
        files.emplace_back(name, bytes.size());
    }
    return files;
}

struct Run {
    std::vector<double> gaps;
    int shown = 0;
};

// Posts @p keys key presses to the grid, one per turn of the event loop,
// and records the time between turns.
Run pressKeys(int keys, const std::function<QKeyEvent *(int)> &keyOf)
{
    Run run;
    auto *grid = frmList->ResultList();
    gravlin::PreviewPane *pane = frmList->previewPane();
    const QMetaObject::Connection counting =
        QObject::connect(pane, &gravlin::PreviewPane::rowShown, [&run](int) { ++run.shown; });
    QEventLoop loop;
    int sent = 0;
    Clock::time_point last = Clock::now();
    std::function<void()> step = [&] {
        const Clock::time_point now = Clock::now();
        run.gaps.push_back(ms(now - last));
        last = now;
        if (sent == keys) {
            loop.quit();
            return;
        }
        QApplication::postEvent(grid, keyOf(sent++));
        QTimer::singleShot(0, &loop, step);
    };
    QTimer::singleShot(0, &loop, step);
    loop.exec();
    QObject::disconnect(counting);
    run.gaps.erase(run.gaps.begin());
    return run;
}

// A key held as the keyboard repeats it: a press every @p intervalMs. The
// loop waits between presses; a probe timer of 1 ms sees each freeze (the
// press, or an answer of the reader) as a gap between its timeouts.
Run repeatKeys(int keys, int intervalMs, const std::function<QKeyEvent *(int)> &keyOf)
{
    Run run;
    auto *grid = frmList->ResultList();
    gravlin::PreviewPane *pane = frmList->previewPane();
    const QMetaObject::Connection counting =
        QObject::connect(pane, &gravlin::PreviewPane::rowShown, [&run](int) { ++run.shown; });
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    Clock::time_point last = Clock::now();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        run.gaps.push_back(ms(now - last));
        last = now;
    });
    QTimer timer;
    int sent = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (sent == keys) {
            timer.stop();
            // The last answer comes in after the last press.
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
            return;
        }
        QApplication::postEvent(grid, keyOf(sent++));
    });
    probe.start(1);
    timer.start(intervalMs);
    loop.exec();
    QObject::disconnect(counting);
    return run;
}

void report(const char *what, const Run &run)
{
    std::printf("%-34s turns %6zu  median %6.2f ms  p99 %6.2f ms  max %7.2f ms  previews shown %d\n", what,
                run.gaps.size(), percentile(run.gaps, 0.5), percentile(run.gaps, 0.99),
                run.gaps.empty() ? 0.0 : *std::max_element(run.gaps.begin(), run.gaps.end()), run.shown);
    std::fflush(stdout);
}

QKeyEvent *key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A held key repeats: the same press again and again.
    return new QKeyEvent(QEvent::KeyPress, code, modifiers, QString(), true);
}

void goTo(int row)
{
    auto *grid = frmList->ResultList();
    grid->setCurrentIndex(grid->model()->index(row, 1));
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    int rows = 1'000'000;
    int keys = 5000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0)
            rows = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keys") == 0)
            keys = std::atoi(argv[++i]);
    }
    const std::string base = gravlin::bench::freshFolder("preview");
    gravlin::bench::RemovedAtEnd removed(base);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    gravlin::setSettingsFilePath(base + "/bench.INI");
    const std::string folder = base + "/files/";
    std::filesystem::create_directories(folder);
    const auto files = makeFiles(folder);

    gravlin::createStandingForms();
    TFile &list = frmList->session().list();
    for (int i = 0; i < rows; ++i) {
        const auto &[name, size] = files[static_cast<std::size_t>(i) % files.size()];
        list.AddFile(name, folder, size, 0x5A214C00);
        // Rows 3k, 3k+1, 3k+2 of every other block of three form a group.
        if ((i / 3) % 2 == 0)
            list.Items(i).ContentGroup = static_cast<uint32_t>(i / 6 + 1);
    }
    list.HasContentGroups = true;
    frmList->resize(1280, 800);
    frmList->show();
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(list.Count(), total);
    QApplication::processEvents();
    frmList->ResultList()->setFocus();
    std::printf("%d rows over %zu files; %d key presses a run\n", rows, files.size(), keys);

    const auto down = [](int) { return key(Qt::Key_Down); };
    const auto up = [](int) { return key(Qt::Key_Up); };
    const auto jumps = [](int i) { return key(i % 2 ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier); };
    goTo(0);
    report("pane hidden, down from the top", pressKeys(keys, down));
    goTo(rows / 2);
    report("pane hidden, down from the middle", pressKeys(keys, down));
    report("pane hidden, Ctrl+End / Ctrl+Home", pressKeys(200, jumps));

    frmList->showPreviewAction()->trigger();
    goTo(0);
    report("pane shown, down from the top", pressKeys(keys, down));
    goTo(rows / 2);
    report("pane shown, down from the middle", pressKeys(keys, down));
    goTo(rows - 1);
    report("pane shown, up from the end", pressKeys(keys, up));
    report("pane shown, Ctrl+End / Ctrl+Home", pressKeys(200, jumps));
    goTo(rows / 2);
    report("pane shown, key repeat every 33 ms", repeatKeys(300, 33, down));
    report("pane shown, key repeat again", repeatKeys(300, 33, down));
    if (std::getenv("GRAVLIN_BENCH_JUMPS_ONLY"))
        report("pane shown, Ctrl+End / Ctrl+Home", pressKeys(3000, jumps));
    // The first row of a group after the list changed looks up the rows of
    // every group once.
    std::vector<double> lookups;
    for (int i = 0; i < 5; ++i) {
        goTo(4);
        frmList->previewPane()->listChanged();
        const Clock::time_point start = Clock::now();
        goTo(1);
        lookups.push_back(ms(Clock::now() - start));
    }
    std::printf("%-34s median %6.2f ms  max %7.2f ms\n", "first group row after a change", percentile(lookups, 0.5),
                *std::max_element(lookups.begin(), lookups.end()));
    gravlin::destroyStandingForms();
    return 0;
}
