// Times the kept result through the program's real windows (offscreen): the
// last result opened from the main window ("前回の結果を開く") until the
// filled list is painted, the check of every entry against the disk
// included, beside the search of the same tree that kept it (from the
// condition dialog's OK to the list painted); then, on the list opened, the
// windows' thread's time for single marks by hand and for select-all, and
// the wait until the store's writer has committed them.
//
//   build/bench/search_tree_bench 1000000 --dir DIR --keep      (makes DIR/tree once)
//   build/bench/kept_result_window_bench [--dir DIR/tree | --files N] [--rounds R] [--marks M]
//   (without --dir a plain tree of N empty files, default 1,000,000, is made
//   in TMPDIR and removed at the end; R 5; M single marks, default 10,000)
//
// Every run is a program process of its own, started from this one as the
// program is started (standing windows made, main window shown, the session
// kept in the state folder): a search ("同一ファイル名", subfolders on) that
// keeps its result, then a program that opens it. One untimed search warms
// the caches and keeps the first result; then each round opens the kept
// result, then searches again. The state, configuration and data folders
// (XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME) and the settings file are
// those of a fresh folder of the benchmark's own, removed at the end: the
// user's own session and settings are never touched.
//
// In the opened program, once the list is painted:
// - M single marks, spread over the list, each as a click on the mark
//   column gives it (the grid's cellSelected) on a row scrolled to and
//   painted first (once the list has settled): the call (session, store
//   queue, model, counts) and the call with the events it leaves (the
//   repaint of the row and the counts), each timed on the windows' thread;
//   then the wait for the writer to commit the last one (flush);
// - "全て選択" and then "全て解除" from the pop-up's actions: the call; the
//   longest gap between the ticks of a 1 ms timer from the call until 0.5 s
//   after the commit (the window's freeze); the time until the store has
//   committed every mark (flush, asked from another thread so that the
//   windows' thread stays free); and until the status line shows the space
//   the marks free (worked out aside).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "bench_support.h"
#include "window_support.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "results/messages.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "search/folder_scan.h"
#include "selection/TfrmCondition.h"
#include "session/session_store.h"
#include "ui_TfrmMain.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;
using gravlin::bench::secondsSince;

namespace {

using gravlin::bench::setCheck;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double ownProcessorSeconds()
{
    return gravlin::bench::cpuSeconds(RUSAGE_SELF);
}

// What a program run says back: "result NAME VALUE" lines.
using Figures = std::map<std::string, double>;

void say(const char *name, double value)
{
    std::printf("result %s %.9f\n", name, value);
}

// ---------------------------------------------------------------------------
// The program runs.

QAction *listAction(const char *name)
{
    auto *found = frmList->findChild<QAction *>(QString::fromLatin1(name));
    if (!found) {
        std::fprintf(stderr, "no action %s\n", name);
        std::exit(2);
    }
    return found;
}

// Starts the program as main() does, with the session kept.
void startProgram()
{
    // The settings file would be beside the program where that folder is
    // writable: it goes into the benchmark's configuration folder instead.
    gravlin::setSettingsFilePath(std::string(std::getenv("XDG_CONFIG_HOME")) + "/bench.INI");
    gravlin::createStandingForms();
    frmMain->show();
    while (!frmMain->windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto start = Clock::now();
    gravlin::keepResults();
    say("startup_store", secondsSince(start));
    if (!frmList->session().store()) {
        std::fprintf(stderr, "the session could not be kept\n");
        std::exit(2);
    }
    QApplication::processEvents();
}

// Watches one run: answers the condition dialog and every message box, and
// notes the first paint of the filled grid once the list is shown; then
// runs `whenPainted` in the list's modal wait (it must close the list).
struct Watch : QObject {
    Clock::time_point wallStart, wallEnd;
    // The progress window hid: the scan and the rules ended, or the result
    // was read and checked against the disk.
    Clock::time_point progressHidden;
    double processorStart = 0, processorEnd = 0;
    bool listShown = false;
    bool painted = false;
    std::function<void()> whenPainted;

    void start()
    {
        processorStart = ownProcessorSeconds();
        wallStart = Clock::now();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == frmCondition && event->type() == QEvent::Show) {
            QTimer::singleShot(0, frmCondition, [this] {
                setCheck("chkSameName", true);
                for (const char *name : {"chkAndSize", "chkAndDate", "chkSameSize", "chkSameDate"})
                    setCheck(name, false);
                auto *ok = frmCondition->findChild<QPushButton *>(QStringLiteral("bitOK"));
                if (!ok) {
                    std::fprintf(stderr, "no OK button in the condition dialog\n");
                    std::exit(2);
                }
                start();
                ok->click();
            });
        } else if (auto *box = qobject_cast<QMessageBox *>(watched); box && event->type() == QEvent::Show) {
            std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
            QTimer::singleShot(0, box, [box] { box->accept(); });
        } else if (watched == frmSearch && event->type() == QEvent::Hide) {
            progressHidden = Clock::now();
        } else if (watched == frmList && event->type() == QEvent::Show) {
            listShown = true;
        } else if (listShown && !painted && watched == frmList->ResultList()->viewport()
                   && event->type() == QEvent::Paint) {
            // The grid is painted once this event is handled.
            painted = true;
            QTimer::singleShot(0, frmList, [this] {
                wallEnd = Clock::now();
                processorEnd = ownProcessorSeconds();
                if (whenPainted)
                    whenPainted();
                else
                    listAction("Cansel1")->trigger();
            });
        }
        return false;
    }
};

void endProgram(QApplication &app, Watch &watch)
{
    app.removeEventFilter(&watch);
    frmMain->hide();
    gravlin::destroyStandingForms();
    if (!watch.painted) {
        std::fprintf(stderr, "the result list was never painted\n");
        std::exit(2);
    }
}

int searchOnce(int argc, char **argv, const std::string &tree)
{
    gravlin::raiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    startProgram();
    Watch watch;
    app.installEventFilter(&watch);
    frmMain->setSearchFolders({tree});
    if (!frmMain->ui()->chkUnder->isChecked())
        frmMain->ui()->chkUnder->click();
    frmMain->ui()->btOK->click();
    say("listed", frmList->session().list().Count());
    endProgram(app, watch);
    say("wall", seconds(watch.wallEnd - watch.wallStart));
    say("processor", watch.processorEnd - watch.processorStart);
    say("progress", seconds(watch.progressHidden - watch.wallStart));
    return 0;
}

// The longest gap between the ticks of a 1 ms timer from now until `until`
// answers true, and then for `after` longer.
template <class Done>
double longestGapUntil(Done &&until, std::chrono::milliseconds after)
{
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, seconds(now - last));
        last = now;
    });
    ticks.start();
    Clock::time_point doneAt{};
    while (doneAt == Clock::time_point{} || Clock::now() - doneAt < after) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (doneAt == Clock::time_point{} && until())
            doneAt = Clock::now();
    }
    ticks.stop();
    return std::max(longest, seconds(Clock::now() - last));
}

// Select-all or clear-all from the pop-up's action, with the window live.
void allMarks(const char *name, const char *action)
{
    auto *line = frmList->findChild<QLabel *>(QStringLiteral("lblFreedSpace"));
    const QString pending = gravlin::results_messages::freedByDeletePending();
    gravlin::SessionStore *store = frmList->session().store();
    std::atomic<bool> committed{false};
    Clock::time_point committedAt{};
    Clock::time_point lineAt{};

    const auto start = Clock::now();
    listAction(action)->trigger();
    const double call = secondsSince(start);
    std::thread waiter([&] {
        store->flush();
        committedAt = Clock::now();
        committed = true;
    });
    const double gap = longestGapUntil(
        [&] {
            if (lineAt == Clock::time_point{} && line->text() != pending)
                lineAt = Clock::now();
            return committed.load() && lineAt != Clock::time_point{};
        },
        std::chrono::milliseconds(500));
    waiter.join();
    const std::string prefix(name);
    say((prefix + "_call").c_str(), call);
    say((prefix + "_hold").c_str(), std::max(call, gap));
    say((prefix + "_committed").c_str(), seconds(committedAt - start));
    say((prefix + "_line").c_str(), seconds(lineAt - start));
}

// Single marks by hand, spread over the list; then select-all and clear-all.
void marksOnList(int marks)
{
    gravlin::ResultGridView *grid = frmList->ResultList();
    const int count = frmList->session().list().Count();
    // The list has settled (the space its marks free is shown) before the
    // first click, as when a user starts marking.
    auto *line = frmList->findChild<QLabel *>(QStringLiteral("lblFreedSpace"));
    while (line->text() == gravlin::results_messages::freedByDeletePending())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    std::vector<double> calls, withEvents;
    calls.reserve(static_cast<std::size_t>(marks));
    withEvents.reserve(static_cast<std::size_t>(marks));
    for (int m = 0; m < marks; ++m) {
        const int row = static_cast<int>((static_cast<int64_t>(m) * 7919 + 13) % count);
        const QModelIndex cell = frmList->model()->index(row, gravlin::FileListModel::MarkColumn);
        // The row is on screen, as a row clicked is: scrolled to and painted
        // before the click (not timed).
        grid->scrollTo(cell);
        QApplication::processEvents();
        const auto start = Clock::now();
        emit grid->cellSelected(cell);
        calls.push_back(secondsSince(start));
        QApplication::processEvents();
        withEvents.push_back(secondsSince(start));
    }
    const auto start = Clock::now();
    frmList->session().store()->flush();
    say("marks_flush", secondsSince(start));
    const auto spread = [](const char *name, std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::string prefix(name);
        say((prefix + "_median").c_str(), values[values.size() / 2]);
        say((prefix + "_p999").c_str(), values[values.size() * 999 / 1000]);
        say((prefix + "_highest").c_str(), values.back());
    };
    spread("mark_call", calls);
    spread("mark_events", withEvents);

    allMarks("select_all", "SetSelect");
    allMarks("clear_all", "ResetSelect");
}

int openOnce(int argc, char **argv, int marks)
{
    gravlin::raiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    startProgram();
    Watch watch;
    app.installEventFilter(&watch);
    watch.whenPainted = [&] {
        say("opened", frmList->session().list().Count());
        if (marks > 0)
            marksOnList(marks);
        listAction("Cansel1")->trigger();
    };
    QAction *openLast = frmMain->findChild<QAction *>(QStringLiteral("mnuOpenLast"));
    if (!openLast || !openLast->isEnabled()) {
        std::fprintf(stderr, "no result kept to open\n");
        return 2;
    }
    watch.start();
    openLast->trigger();
    endProgram(app, watch);
    say("wall", seconds(watch.wallEnd - watch.wallStart));
    say("processor", watch.processorEnd - watch.processorStart);
    say("progress", seconds(watch.progressHidden - watch.wallStart));
    return 0;
}

// ---------------------------------------------------------------------------
// The rounds.

// Runs this program with @p args and reads the figures it says back.
Figures runProgram(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed (status %d):\n%s", argv[0], args[1].c_str(), status, output.c_str());
        std::exit(2);
    }
    Figures figures;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        char name[64];
        double value = 0;
        if (std::sscanf(line.c_str(), "result %63s %lf", name, &value) == 2)
            figures[name] = value;
    }
    return figures;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The figures of every round by name.
struct Rounds {
    std::map<std::string, std::vector<double>> of;
    void add(const std::string &prefix, const Figures &figures)
    {
        for (const auto &[name, value] : figures)
            of[prefix + name].push_back(value);
    }
    const std::vector<double> &at(const std::string &name) const
    {
        static const std::vector<double> none{0};
        const auto found = of.find(name);
        return found == of.end() || found->second.empty() ? none : found->second;
    }
    double med(const std::string &name) const { return median(at(name)); }
};

void printSeconds(const Rounds &r, const char *what, const std::string &name, const char *goal = "")
{
    const std::vector<double> &v = r.at(name);
    std::printf("%-58s %8.3f s [%.3f-%.3f]%s\n", what, median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()), goal);
}

void printMicroseconds(const Rounds &r, const char *what, const std::string &name, const char *goal = "")
{
    std::printf("%-58s median %.1f us, 99.9 %% %.1f us, highest %.1f us%s\n", what, r.med(name + "_median") * 1e6,
                r.med(name + "_p999") * 1e6, r.med(name + "_highest") * 1e6, goal);
}

} // namespace

int main(int argc, char **argv)
{
    std::string tree;
    long files = 1'000'000;
    int rounds = 5;
    int marks = 10'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--one-search" && i + 1 < argc)
            return searchOnce(argc, argv, argv[i + 1]);
        if (arg == "--one-open" && i + 1 < argc)
            return openOnce(argc, argv, std::atoi(argv[i + 1]));
        if (arg == "--dir" && i + 1 < argc)
            tree = argv[++i];
        else if (arg == "--files" && i + 1 < argc)
            files = std::atol(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--marks" && i + 1 < argc)
            marks = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: kept_result_window_bench [--dir TREE | --files N] [--rounds R] [--marks M]\n");
            return 2;
        }
    }
    // The program's own folders, apart from the user's; the runs inherit them.
    const std::string base = gravlin::bench::freshFolder("kept-result");
    const gravlin::bench::RemovedAtEnd baseGoes(base);
    for (const char *folder : {"state", "config", "data"})
        fs::create_directories(base + "/" + folder);
    ::setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string builtTree;
    if (tree.empty()) {
        builtTree = gravlin::bench::freshFolder("kept-result-tree");
        tree = builtTree;
        std::printf("building %ld files under %s ...\n", files, tree.c_str());
        std::fflush(stdout);
        gravlin::bench::buildPlainTree(tree, files);
    }
    const gravlin::bench::RemovedAtEnd treeGoes(builtTree);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string marksText = std::to_string(marks);

    std::printf("kept_result_window_bench: %d processors, tree %s, state %s, %d rounds, %d single marks, "
                "platform %s; load average at the start %.2f\n",
                gravlin::bench::usableProcessors(), tree.c_str(), base.c_str(), rounds, marks,
                std::getenv("QT_QPA_PLATFORM"), loadAverage());
    std::fflush(stdout);
    // Warms the caches and keeps the first result.
    const Figures first = runProgram({self, "--one-search", tree});
    std::printf("warm-up search: %.0f entries listed and kept\n", first.count("listed") ? first.at("listed") : 0);

    Rounds r;
    std::printf("round  open: wall s  processor s  | search: wall s  processor s  | mark median / highest us  "
                "select-all hold / committed s  load\n");
    for (int round = 1; round <= rounds; ++round) {
        const Figures opened = runProgram({self, "--one-open", marksText});
        const Figures searched = runProgram({self, "--one-search", tree});
        r.add("open.", opened);
        r.add("search.", searched);
        const auto get = [](const Figures &f, const char *name) { return f.count(name) ? f.at(name) : 0.0; };
        std::printf("%5d  %12.3f  %11.3f  | %14.3f  %11.3f  | %10.1f / %-10.1f  %14.3f / %.3f  %.2f\n", round,
                    get(opened, "wall"), get(opened, "processor"), get(searched, "wall"), get(searched, "processor"),
                    get(opened, "mark_events_median") * 1e6, get(opened, "mark_events_highest") * 1e6,
                    get(opened, "select_all_hold"), get(opened, "select_all_committed"), loadAverage());
        std::fflush(stdout);
    }

    std::printf("\n%d rounds, median [lowest-highest]; %.0f entries opened, %.0f listed by the search\n", rounds,
                r.med("open.opened"), r.med("search.listed"));
    printSeconds(r, "reference: search, condition dialog's OK to the list painted", "search.wall");
    printSeconds(r, "  its processor time", "search.processor");
    printSeconds(r, "  of it: until the progress window hid (scan, rules, save)", "search.progress");
    printSeconds(r, "start-up: the store opened (lock, quick check)", "open.startup_store");
    printSeconds(r, "open the last result: click to the list painted", "open.wall", "   (goal <= 2 s)");
    printSeconds(r, "  its processor time", "open.processor");
    printSeconds(r, "  of it: until the progress window hid (read, check)", "open.progress");
    std::printf("  ratio of the medians to the search: wall %.2f, processor %.2f; start-up + open to the search %.2f\n",
                r.med("open.wall") / r.med("search.wall"), r.med("open.processor") / r.med("search.processor"),
                (r.med("open.startup_store") + r.med("open.wall")) / r.med("search.wall"));
    if (marks > 0) {
        printMicroseconds(r, "one mark by hand: the call", "open.mark_call");
        printMicroseconds(r, "one mark by hand: the call and its events", "open.mark_events", "   (goal <= 1 ms)");
        printSeconds(r, "the last single mark committed (flush)", "open.marks_flush");
        for (const char *all : {"select_all", "clear_all"}) {
            const std::string name(all);
            const char *shown = name == "select_all" ? "select all" : "clear all";
            printSeconds(r, (std::string(shown) + ": the call").c_str(), "open." + name + "_call");
            printSeconds(r, (std::string(shown) + ": the window's longest freeze (1 ms ticks)").c_str(),
                         "open." + name + "_hold");
            printSeconds(r, (std::string(shown) + ": every mark committed").c_str(), "open." + name + "_committed",
                         "   (goal <= 0.5 s)");
            printSeconds(r, (std::string(shown) + ": the space freed shown").c_str(), "open." + name + "_line");
        }
    }
    std::printf("load average at the end %.2f\n", loadAverage());
    return 0;
}
