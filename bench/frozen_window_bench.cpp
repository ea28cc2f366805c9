// Measures, on the real windows (offscreen), how long the program goes
// without handling events in each phase of a search, of a refinement and of
// delete, copy and move, and how long an abort pressed at the start of a
// phase takes to be seen.
//
//   build/bench/search_tree_bench 1000000 --dir DIR --keep   (makes DIR/tree once)
//   build/bench/frozen_window_bench DIR/tree [--rounds R] [--files N]
//                                   [--only-fileops]
//
// The search runs from the condition dialog's OK to the filled result list,
// the refinement from its OK to the list shown again; delete (to a trash in
// a temporary XDG_DATA_HOME), copy and move act on N marked files (100,000
// by default) of a tree of small files made in a temporary folder.
// --only-fileops leaves the search and the refinement of the tree out (the
// tree is then not read at all).
//
// Each turn of the event loop is seen from outside, by the event
// dispatcher's signals (awake, aboutToBlock); a stretch is the time between
// two turns (a wait for events, which starts at aboutToBlock, is no
// stretch). The phases are told apart by the hooks the windows offer: the
// main window's scan observer, the rule steps of the result list (a subclass
// that only notes the time and goes on), and the showing and hiding of the
// progress window, the result list and the message boxes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "app/TfrmMain.h"
#include "app/standing_forms.h"
#include "bench_support.h"
#include "window_support.h"
#include "results/TfrmList.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "selection/TfrmCondition.h"
#include "ui_TfrmMain.h"

namespace fs = std::filesystem;
using gravlin::bench::Clock;

namespace {

using gravlin::bench::setCheck;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Mark {
    Clock::time_point at;
    bool blocking = false; // aboutToBlock: the loop waits for events next
};

// Everything one run records: the turns of the event loop and the phases.
struct Recording {
    std::vector<Mark> turns;
    // Phase name -> start; the phases follow each other in time.
    std::vector<std::pair<std::string, Clock::time_point>> phases;
    Clock::time_point end;

    void begin(const std::string &phase)
    {
        if (phases.empty() || phases.back().first != phase)
            phases.emplace_back(phase, Clock::now());
    }
    std::string current() const { return phases.empty() ? std::string() : phases.back().first; }
};

Recording *g_recording = nullptr;
// Pressed at the first turn of the loop inside this phase; empty: never.
std::string g_abortIn;
Clock::time_point g_abortPressed{};
Clock::time_point g_progressHidden{};
std::string g_runPrefix; // "search." or "refine." while a run is recorded
bool g_scanBegun = false;

// The stretches of one phase: every gap between turns, cut at the phase's
// bounds.
std::map<std::string, std::vector<double>> stretches(const Recording &r)
{
    std::map<std::string, std::vector<double>> out;
    for (std::size_t p = 0; p < r.phases.size(); ++p) {
        const auto from = r.phases[p].second;
        const auto to = p + 1 < r.phases.size() ? r.phases[p + 1].second : r.end;
        std::vector<double> &gaps = out[r.phases[p].first];
        Clock::time_point last = from;
        bool waiting = false; // the loop is waiting for events, not busy
        bool reachedEnd = false;
        for (const Mark &m : r.turns) {
            if (m.at <= from) {
                waiting = m.blocking;
                continue;
            }
            const auto at = std::min(m.at, to);
            if (!waiting)
                gaps.push_back(ms(at - last));
            last = at;
            waiting = m.blocking;
            if (m.at >= to) {
                reachedEnd = true;
                break;
            }
        }
        if (!reachedEnd && !waiting && last < to)
            gaps.push_back(ms(to - last));
    }
    return out;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
    return v[at];
}

std::string medianRange(std::vector<double> v)
{
    if (v.empty())
        return "-";
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.0f [%.0f-%.0f]", v[v.size() / 2], v.front(), v.back());
    return text;
}

// What the condition dialog is answered with next.
std::function<void()> g_conditionSetup;
// What runs once the result list is shown and waiting.
std::function<void()> g_whenListShown;
// The destination folder the folder dialog is answered with.
QString g_destination;
// The message boxes seen, last first.
std::vector<QString> g_messages;
std::function<void(const QString &)> g_onMessage;

class ModalAnswers : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && watched == frmSearch) {
            g_progressHidden = Clock::now();
            if (g_recording && (g_runPrefix == "search." || g_runPrefix == "refine."))
                g_recording->begin(g_runPrefix + "fill");
        }
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow())
            return false;
        if (widget == frmCondition) {
            QTimer::singleShot(0, frmCondition, [] {
                if (g_conditionSetup)
                    g_conditionSetup();
                // A search clears the abort flag after the dialog closed:
                // its scan phase begins with the scan's first entry.
                g_scanBegun = false;
                if (g_recording)
                    g_recording->begin(g_runPrefix + (g_runPrefix == "search." ? "start" : "rules"));
                frmCondition->accept();
            });
        } else if (widget == frmList) {
            if (g_whenListShown) {
                // The first turn after the list shows ends the run's last phase.
                QTimer::singleShot(0, frmList, [] {
                    auto next = std::move(g_whenListShown);
                    g_whenListShown = nullptr;
                    next();
                });
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            const QString text = box->text();
            g_messages.push_back(text);
            if (g_onMessage)
                g_onMessage(text);
            QTimer::singleShot(0, box, [box] {
                QAbstractButton *button = box->button(QMessageBox::Yes);
                if (!button)
                    button = box->button(QMessageBox::Ok);
                if (button)
                    button->click();
                else
                    box->accept();
            });
        } else if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            QTimer::singleShot(0, dialog, [dialog] {
                dialog->setDirectory(g_destination);
                if (g_recording)
                    g_recording->begin(g_runPrefix);
                QMetaObject::invokeMethod(dialog, "accept");
            });
        }
        return false;
    }
};

void onTurn(bool blocking)
{
    const auto now = Clock::now();
    if (!g_recording)
        return;
    g_recording->turns.push_back({now, blocking});
    if (!g_abortIn.empty() && g_abortPressed == Clock::time_point{} && g_recording->current() == g_abortIn) {
        g_abortPressed = Clock::now();
        frmSearch->btnAbort()->click();
    }
}

QAction *action(const char *name)
{
    auto *found = frmList->findChild<QAction *>(name);
    if (!found) {
        std::fprintf(stderr, "no action %s\n", name);
        std::exit(2);
    }
    return found;
}

// Runs a search of `folder` from OK to the list; `whenShown` runs in the
// list's modal wait and must close it in the end.
void search(const std::string &folder, const std::function<void()> &setup, std::function<void()> whenShown)
{
    frmMain->setSearchFolders({folder});
    if (!frmMain->ui()->chkUnder->isChecked())
        frmMain->ui()->chkUnder->click();
    g_conditionSetup = setup;
    g_whenListShown = std::move(whenShown);
    frmMain->ui()->btOK->click();
    g_whenListShown = nullptr;
}

void sameName()
{
    setCheck("chkSameName", true);
    setCheck("chkAndSize", false);
    setCheck("chkAndDate", false);
    setCheck("chkSameSize", false);
    setCheck("chkSameDate", false);
}

void sameSizeOnly()
{
    setCheck("chkSameName", false);
    setCheck("chkAndSize", false);
    setCheck("chkAndDate", false);
    setCheck("chkSameSize", true);
    setCheck("chkSameDate", false);
}

// The refinement: same name and same size.
void nameAndSize()
{
    setCheck("chkSameName", true);
    setCheck("chkAndSize", true);
    setCheck("chkAndDate", false);
    setCheck("chkSameSize", false);
    setCheck("chkSameDate", false);
}

void closeList()
{
    action("Cansel1")->trigger();
}

struct PhaseStats {
    std::vector<double> longest, p99, length;
};
std::map<std::string, PhaseStats> g_stats;
std::vector<std::string> g_order;
std::map<std::string, std::vector<double>> g_abortSeen;
std::map<std::string, int> g_abortMissed;

// How long each phase of a run lasted, from its start to the next one's
// (the last one's to the run's end).
std::map<std::string, double> lengths(const Recording &r)
{
    std::map<std::string, double> out;
    for (std::size_t p = 0; p < r.phases.size(); ++p) {
        const auto to = p + 1 < r.phases.size() ? r.phases[p + 1].second : r.end;
        out[r.phases[p].first] += ms(to - r.phases[p].second);
    }
    return out;
}

void collect(Recording &r)
{
    const std::map<std::string, double> lasted = lengths(r);
    for (auto &[phase, gaps] : stretches(r)) {
        if (phase.empty() || phase.back() == '.')
            continue;
        if (std::find(g_order.begin(), g_order.end(), phase) == g_order.end())
            g_order.push_back(phase);
        g_stats[phase].longest.push_back(gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()));
        g_stats[phase].p99.push_back(percentile(gaps, 0.99));
        g_stats[phase].length.push_back(lasted.at(phase));
    }
}

void hookSteps()
{
    // The steps of the condition set, as the result session runs them.
    frmList->session().ruleStepObserver = [](gravlin::RuleStep step, bool ended) {
        if (!g_recording || g_runPrefix.empty())
            return;
        switch (step) {
        case gravlin::RuleStep::SameName:
        case gravlin::RuleStep::SameSize:
        case gravlin::RuleStep::SameDateTime:
        case gravlin::RuleStep::WantedName:
        case gravlin::RuleStep::WantedSize:
        case gravlin::RuleStep::WantedDay:
            if (!ended)
                g_recording->begin(g_runPrefix + "rules");
            break;
        case gravlin::RuleStep::DeleteFalse:
            if (!ended)
                g_recording->begin(g_runPrefix + "prune");
            else
                g_recording->begin(g_runPrefix + (g_runPrefix == "search." ? "sort" : "fill"));
            break;
        default:
            break;
        }
    };
    frmMain->scanObserver = [] {
        if (!g_scanBegun && g_recording && g_runPrefix == "search.") {
            g_scanBegun = true;
            g_recording->begin("search.scan");
        }
    };
}

// One measured search and refinement of the tree.
void measureSearch(const std::string &tree)
{
    Recording search1;
    g_recording = &search1;
    g_runPrefix = "search.";
    search(tree, sameName, [&] {
        search1.end = Clock::now();
        g_recording = nullptr;
        const int found = frmList->session().list().Count();
        // The refinement runs within the command; it has ended when the
        // command returns.
        Recording refine;
        g_recording = &refine;
        g_runPrefix = "refine.";
        g_conditionSetup = nameAndSize;
        action("Find1")->trigger();
        refine.end = Clock::now();
        g_recording = nullptr;
        g_runPrefix.clear();
        collect(refine);
        std::printf("  search found %d, refinement left %d\n", found, frmList->session().list().Count());
        std::fflush(stdout);
        if (frmList->isVisible())
            closeList();
    });
    collect(search1);
}

// A search aborted at the start of `phase`: counted as missed when no turn
// of the loop came in that phase (the abort could not be pressed there).
void abortSearchIn(const std::string &tree, const std::string &phase)
{
    Recording r;
    g_recording = &r;
    g_runPrefix = "search.";
    g_abortIn = "search." + phase;
    g_abortPressed = {};
    g_progressHidden = {};
    search(tree, sameName, [&] { closeList(); });
    g_recording = nullptr;
    g_runPrefix.clear();
    if (g_abortPressed == Clock::time_point{} || g_progressHidden < g_abortPressed)
        ++g_abortMissed["search." + phase];
    else
        g_abortSeen["search." + phase].push_back(ms(g_progressHidden - g_abortPressed));
    g_abortIn.clear();
}

void abortRefinementIn(const std::string &tree, const std::string &phase)
{
    search(tree, sameName, [&] {
        Recording r;
        g_recording = &r;
        g_runPrefix = "refine.";
        g_abortIn = "refine." + phase;
        g_abortPressed = {};
        g_progressHidden = {};
        g_conditionSetup = nameAndSize;
        action("Find1")->trigger();
        g_recording = nullptr;
        g_runPrefix.clear();
        if (g_abortPressed == Clock::time_point{} || g_progressHidden < g_abortPressed)
            ++g_abortMissed["refine." + phase];
        else
            g_abortSeen["refine." + phase].push_back(ms(g_progressHidden - g_abortPressed));
        g_abortIn.clear();
        if (frmList->isVisible())
            closeList();
    });
}

// A tree of small files, all of one size, each of its own name.
void makeSmallTree(const std::string &root, int files)
{
    fs::create_directories(root);
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / 100);
        if (i % 100 == 0)
            fs::create_directories(folder);
        const std::string path = folder + "/f" + std::to_string(1000000 + i) + ".txt";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "0123456789abcdef", 16) != 16) {
            std::perror(path.c_str());
            std::exit(2);
        }
        ::close(fd);
    }
}

// Runs a file command on the whole list (every file marked first), noting
// the command's phase from the answer of its dialog to its report, and what
// follows the report (the list drops the files and is filled anew) until the
// command returns.
void fileCommand(const char *name, const char *actionName)
{
    action("SetSelect")->trigger();
    Recording r;
    g_recording = &r;
    g_runPrefix = std::string(name);
    // Delete asks first; copy and move ask for the folder (the answer
    // starts the phase there).
    if (std::strcmp(name, "delete") == 0)
        g_onMessage = [&](const QString &) {
            if (r.phases.empty())
                r.begin(name);
            else
                r.begin(std::string(name) + " after");
        };
    else
        g_onMessage = [&](const QString &) { r.begin(std::string(name) + " after"); };
    action(actionName)->trigger();
    r.end = Clock::now();
    g_onMessage = nullptr;
    g_recording = nullptr;
    g_runPrefix.clear();
    collect(r);
}

void measureFileOperations(const std::string &base, int files)
{
    const std::string source = base + "/source";
    const std::string copies = base + "/copies";
    const std::string moved = base + "/moved";
    makeSmallTree(source, files);
    fs::create_directories(copies);
    fs::create_directories(moved);
    action("Trash")->setChecked(true);

    // Copy the files, then delete them into the trash.
    search(source, sameSizeOnly, [&] {
        std::printf("  files listed for copy and delete: %d\n", frmList->session().list().Count());
        g_destination = QString::fromStdString(copies);
        fileCommand("copy", "Copy1");
        fileCommand("delete", "Delete1");
        if (frmList->isVisible())
            closeList();
    });
    // Move the copies.
    search(copies, sameSizeOnly, [&] {
        std::printf("  files listed for move: %d\n", frmList->session().list().Count());
        g_destination = QString::fromStdString(moved);
        fileCommand("move", "Move1");
        if (frmList->isVisible())
            closeList();
    });
    std::error_code ignored;
    fs::remove_all(source, ignored);
    fs::remove_all(copies, ignored);
    fs::remove_all(moved, ignored);
    fs::remove_all(base + "/data/Trash", ignored);
}

void createForms()
{
    frmMain = new TfrmMain;
    frmMain->setAttribute(Qt::WA_DeleteOnClose, false);
    frmList = new TfrmList;
    frmSearch = new TfrmSearch;
    frmSearch->setAbortFlag(&frmList->session().abortFlag());
    frmCondition = new TfrmCondition;
    frmMain->setStandingWindows(frmList, frmSearch, frmCondition);
    frmList->setStandingWindows(frmSearch, frmCondition);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [--rounds R] [--files N] [--only-fileops]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    int rounds = 3;
    int files = 100000;
    bool onlyFileOperations = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only-fileops") == 0)
            onlyFileOperations = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--files") == 0)
            files = std::atoi(argv[++i]);
    }
    std::string base = (fs::temp_directory_path() / "gravlin-frozen-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 2;
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    gravlin::setSettingsFilePath(base + "/bench.INI");
    Q_INIT_RESOURCE(icons);
    createForms();
    hookSteps();
    ModalAnswers answers;
    app.installEventFilter(&answers);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { onTurn(false); });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { onTurn(true); });
    frmMain->show();
    QApplication::processEvents();

    std::printf("load average at the start %.2f\n", loadAverage());
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d (load %.2f)\n", round, loadAverage());
        std::fflush(stdout);
        if (!onlyFileOperations)
            measureSearch(tree);
        // The aborts cost a search each: the first round only.
        if (round == 1 && !onlyFileOperations) {
            for (const char *phase : {"scan", "rules", "prune", "sort"})
                abortSearchIn(tree, phase);
            for (const char *phase : {"rules", "prune"})
                abortRefinementIn(tree, phase);
        }
        if (files > 0)
            measureFileOperations(base, files);
    }

    std::printf("\nlongest stretch without events, ms: median [lowest-highest] of %d rounds; "
                "99th percentile of the stretches; how long the whole phase took; load average at the end %.2f\n",
                rounds, loadAverage());
    std::printf("%-18s %-22s %-22s %-22s\n", "phase", "longest", "99th percentile", "whole phase");
    // In the order the phases come.
    static const std::vector<std::string> kOrder = {
        "search.start", "search.scan", "search.rules", "search.prune", "search.sort", "search.fill",
        "refine.rules", "refine.prune", "refine.fill",  "copy",         "copy after",  "delete",
        "delete after", "move",        "move after"};
    const auto rank = [](const std::string &phase) {
        return std::find(kOrder.begin(), kOrder.end(), phase) - kOrder.begin();
    };
    std::stable_sort(g_order.begin(), g_order.end(),
                     [&](const std::string &a, const std::string &b) { return rank(a) < rank(b); });
    for (const std::string &phase : g_order)
        std::printf("%-18s %-22s %-22s %-22s\n", phase.c_str(), medianRange(g_stats[phase].longest).c_str(),
                    medianRange(g_stats[phase].p99).c_str(), medianRange(g_stats[phase].length).c_str());
    if (onlyFileOperations) {
        std::printf("\nthe search and the refinement were left out.\n");
    } else {
        std::printf("\nabort pressed at the first turn of the loop in a phase, until the run stopped "
                    "(the progress window hid), ms\n");
        for (const char *phase : {"search.scan", "search.rules", "search.prune", "search.sort", "refine.rules",
                                  "refine.prune"}) {
            const int missed = g_abortMissed[phase];
            std::printf("%-18s %-22s%s\n", phase, medianRange(g_abortSeen[phase]).c_str(),
                        missed ? (" (" + std::to_string(missed)
                                  + " run: no event got through in the phase, no abort could be pressed)")
                                     .c_str()
                               : "");
        }
    }
    std::printf("delete, copy and move offer no abort.\n");

    app.removeEventFilter(&answers);
    frmMain->hide();
    gravlin::destroyStandingForms();
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
}
