// Times a search through the program's real windows, as a user runs it:
// from the condition dialog's OK ("同一ファイル名", subfolders on) to the
// result list shown and painted, against find on the same tree, in the same
// rounds and in a turning order.
//
//   build/bench/search_tree_bench 1000000 --dir DIR --keep      (makes the tree once)
//   build/bench/window_search_bench DIR/tree [--rounds R] [--bridge | --listener]
//
// Each search runs in a process of its own, started from this one as the
// program is started: a fresh program with its standing windows, the main
// window shown, OK pressed, the condition dialog answered. Its wall time and
// its processor time (user + system of the whole process, its threads
// included) are taken from the dialog's OK to the first paint of the filled
// grid; find's from its start to its end (of the child, by wait4).
//
// The windows go to the platform QT_QPA_PLATFORM names, offscreen when it
// is not set. With --bridge each round also runs the search with Qt's
// accessibility bridge switched on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1),
// which needs a real X server and an at-spi bus (bench/window_search_xvfb.sh
// sets both up). With --listener a stand-in for a screen reader asks the
// accessibility registry for the events a screen reader follows, so that
// the bridge sends them over the bus instead of dropping them unasked.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#ifdef GRAVLIN_BENCH_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "bench_support.h"
#include "window_support.h"
#include "results/TfrmList.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "search/folder_scan.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;

namespace {

using gravlin::bench::setCheck;

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double processorSeconds(const rusage &usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ownProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return processorSeconds(usage);
}

// ---------------------------------------------------------------------------
// The search in its own process.

struct SearchWatch : QObject {
    Clock::time_point wallStart, wallEnd;
    double processorStart = 0, processorEnd = 0;
    long long found = -1;
    bool listShown = false;
    bool ended = false;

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
                processorStart = ownProcessorSeconds();
                wallStart = Clock::now();
                ok->click();
            });
        } else if (auto *box = qobject_cast<QMessageBox *>(watched); box && event->type() == QEvent::Show) {
            // A message ends the run without a list (nothing found, folders
            // not read): say it and go on.
            std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
            QTimer::singleShot(0, box, [box] { box->accept(); });
        } else if (watched == frmSearch && event->type() == QEvent::Hide) {
            // The progress window shows the scan's final count to the end.
            QString digits = frmSearch->foundLabel()->text();
            digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
            found = digits.toLongLong();
        } else if (watched == frmList && event->type() == QEvent::Show) {
            listShown = true;
        } else if (listShown && !ended && watched == frmList->ResultList()->viewport()
                   && event->type() == QEvent::Paint) {
            // The grid is painted once this event is handled: the next turn
            // of the loop ends the search.
            ended = true;
            QTimer::singleShot(0, frmList, [this] {
                wallEnd = Clock::now();
                processorEnd = ownProcessorSeconds();
                frmList->findChild<QAction *>(QStringLiteral("Cansel1"))->trigger();
            });
        }
        return false;
    }
};

int searchOnce(int argc, char **argv, const std::string &tree)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string settings = gravlin::bench::freshFolder("window-search");
    gravlin::raiseOpenFileLimit();
    QApplication app(argc, argv);
    gravlin::setSettingsFilePath(settings + "/bench.INI");
    gravlin::createStandingForms();
    SearchWatch watch;
    app.installEventFilter(&watch);
    frmMain->show();
    // The main window is up and idle before OK is pressed.
    while (!frmMain->windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();

    frmMain->setSearchFolders({tree});
    if (!frmMain->ui()->chkUnder->isChecked())
        frmMain->ui()->chkUnder->click();
    frmMain->ui()->btOK->click();

    app.removeEventFilter(&watch);
    const int listed = frmList->session().list().Count();
    const bool accessible = QAccessible::isActive();
    frmMain->hide();
    gravlin::destroyStandingForms();
    std::error_code ignored;
    fs::remove_all(settings, ignored);
    if (!watch.ended) {
        std::fprintf(stderr, "the result list was never painted\n");
        return 2;
    }
    std::printf("result %.6f %.6f %lld %d %d\n", std::chrono::duration<double>(watch.wallEnd - watch.wallStart).count(),
                watch.processorEnd - watch.processorStart, watch.found, listed, accessible ? 1 : 0);
    return 0;
}

// ---------------------------------------------------------------------------
// A stand-in for a screen reader: it asks the accessibility registry for the
// events a screen reader follows, so that the bridge of every program on the
// bus sends them, and keeps its connection (the registry drops a listener
// whose connection goes) until this process ends. It reads none of them.

bool listenLikeScreenReader()
{
#ifdef GRAVLIN_BENCH_DBUS
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        std::fprintf(stderr, "no accessibility bus on the session bus\n");
        return false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().first().toString(),
                                                        QStringLiteral("gravlin-bench-listener"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to the accessibility bus\n");
        return false;
    }
    for (const char *event : {"object:", "window:", "focus:"}) {
        QDBusMessage registerEvent = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registerEvent << QString::fromLatin1(event) << QStringList() << QString();
        const QDBusMessage reply = bus.call(registerEvent);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "the registry refused %s: %s\n", event, qPrintable(reply.errorMessage()));
            return false;
        }
    }
    return true;
#else
    std::fprintf(stderr, "built without Qt D-Bus: no listener\n");
    return false;
#endif
}

// ---------------------------------------------------------------------------
// The rounds.

struct Timing {
    double wall = 0, processor = 0;
    long long found = 0, listed = 0;
    bool accessible = false;
};

std::vector<std::string> childEnvironment(bool bridge)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=", 33) != 0)
            env.emplace_back(*e);
    }
    if (bridge)
        env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    return env;
}

// Runs argv with its output (both streams) read into `output`; times the child's wall and
// processor time.
Timing runChild(const std::vector<std::string> &args, const std::vector<std::string> &env, std::string *output)
{
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (::pipe(pipeFds) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        // What the child says on either stream is shown only when it fails.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            output->append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Timing t;
    t.wall = gravlin::bench::secondsSince(start);
    t.processor = processorSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n%s", argv[0], status, output ? output->c_str() : "");
        std::exit(2);
    }
    return t;
}

Timing runFind(const std::string &tree)
{
    return runChild({"/usr/bin/find", tree, "-printf", "%s %T@ %p\\n"}, childEnvironment(false), nullptr);
}

Timing runSearch(const std::string &self, const std::string &tree, bool bridge)
{
    std::string output;
    runChild({self, tree, "--one-search"}, childEnvironment(bridge), &output);
    Timing t;
    int accessible = 0;
    const std::size_t at = output.find("result ");
    if (at == std::string::npos
        || std::sscanf(output.c_str() + at, "result %lf %lf %lld %lld %d", &t.wall, &t.processor, &t.found,
                       &t.listed, &accessible)
               != 5) {
        std::fprintf(stderr, "no result from the search:\n%s\n", output.c_str());
        std::exit(2);
    }
    t.accessible = accessible != 0;
    return t;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string medianRange(const std::vector<double> &v)
{
    char text[80];
    std::snprintf(text, sizeof text, "%.3f s [%.3f-%.3f]", median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

struct Series {
    const char *name;
    std::vector<double> wall, processor;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [--rounds R] [--bridge | --listener]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    int rounds = 5;
    bool bridge = false;
    bool listener = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--one-search") == 0)
            return searchOnce(argc, argv, tree);
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--bridge") == 0)
            bridge = true;
        else if (std::strcmp(argv[i], "--listener") == 0)
            listener = bridge = true;
    }
    if (bridge && (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb") || !std::getenv("DISPLAY"))) {
        std::fprintf(stderr, "--bridge needs QT_QPA_PLATFORM=xcb and DISPLAY (see bench/window_search_xvfb.sh)\n");
        return 2;
    }
    // QtDBus wants an application object for its connection's thread.
    std::unique_ptr<QCoreApplication> listenerApp;
    if (listener) {
        listenerApp = std::make_unique<QCoreApplication>(argc, argv);
        if (!listenLikeScreenReader())
            return 2;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const QByteArray platform = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? QByteArray("offscreen")
                                                                                : qgetenv("QT_QPA_PLATFORM");

    std::printf("window_search_bench %s, %d rounds, platform %s%s; load average at the start %.2f\n",
                tree.c_str(), rounds, platform.constData(),
                listener ? ", a listener for object:, window: and focus: events on the accessibility bus" : "",
                loadAverage());
    runFind(tree); // warms the caches for every run

    std::vector<Series> series = {{"search", {}, {}}, {"find", {}, {}}};
    if (bridge)
        series.insert(series.begin() + 1, {"search+bridge", {}, {}});
    const int kinds = static_cast<int>(series.size());
    long long found = -1, listed = -1;
    bool sane = true;
    std::printf("round  run             wall s  processor s  found     listed   load\n");
    for (int round = 1; round <= rounds; ++round) {
        // Each round in another order, so that no run always follows the same.
        for (int turn = 0; turn < kinds; ++turn) {
            const int which = (round - 1 + turn) % kinds;
            Series &s = series[static_cast<std::size_t>(which)];
            const bool isFind = std::strcmp(s.name, "find") == 0;
            const bool withBridge = std::strcmp(s.name, "search+bridge") == 0;
            const Timing t = isFind ? runFind(tree) : runSearch(self, tree, withBridge);
            s.wall.push_back(t.wall);
            s.processor.push_back(t.processor);
            if (isFind) {
                std::printf("%5d  %-14s %7.3f  %11.3f  %-9s %-8s %.2f\n", round, s.name, t.wall, t.processor, "", "",
                            loadAverage());
            } else {
                std::printf("%5d  %-14s %7.3f  %11.3f  %-9lld %-8lld %.2f%s\n", round, s.name, t.wall, t.processor,
                            t.found, t.listed, loadAverage(),
                            t.accessible != withBridge ? (withBridge ? "  (bridge NOT active)" : "  (bridge active)")
                                                       : "");
                if (found < 0) {
                    found = t.found;
                    listed = t.listed;
                }
                sane = sane && t.found == found && t.listed == listed && t.accessible == withBridge;
            }
            std::fflush(stdout);
        }
    }

    std::printf("\n%d rounds, median [lowest-highest]:\n", rounds);
    for (const Series &s : series)
        std::printf("%-14s wall %s, processor %s\n", s.name, medianRange(s.wall).c_str(),
                    medianRange(s.processor).c_str());
    const Series &find = series.back();
    std::printf("ratios of the medians against find (goals: wall <= 0.80, processor <= 1.10):\n");
    for (const Series &s : series) {
        if (&s != &find)
            std::printf("  %-14s wall %.2f, processor %.2f\n", s.name, median(s.wall) / median(find.wall),
                        median(s.processor) / median(find.processor));
    }
    if (bridge) {
        // Within a round both ran under nearly the same load: the ratio of
        // each round's pair is steadier than the ratio of the medians.
        std::vector<double> wallPairs, processorPairs;
        for (std::size_t r = 0; r < series[0].wall.size(); ++r) {
            wallPairs.push_back(series[1].wall[r] / series[0].wall[r]);
            processorPairs.push_back(series[1].processor[r] / series[0].processor[r]);
        }
        std::printf("bridge on / off (goal: at most 1.10): ratio of the medians: wall %.2f, processor %.2f; "
                    "ratio within each round, median [lowest-highest]: wall %.2f [%.2f-%.2f], processor %.2f "
                    "[%.2f-%.2f]\n",
                    median(series[1].wall) / median(series[0].wall),
                    median(series[1].processor) / median(series[0].processor), median(wallPairs),
                    *std::min_element(wallPairs.begin(), wallPairs.end()),
                    *std::max_element(wallPairs.begin(), wallPairs.end()), median(processorPairs),
                    *std::min_element(processorPairs.begin(), processorPairs.end()),
                    *std::max_element(processorPairs.begin(), processorPairs.end()));
    }
    std::printf("files found %lld, listed %lld%s; load average at the end %.2f\n", found, listed,
                sane ? "" : " (the runs disagreed: see the rounds)", loadAverage());
    return sane ? 0 : 1;
}
