#include "ui_support.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <deque>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "results/messages.h"
#include "results/settings_file.h"
#include "selection/TfSetDate.h"

namespace gravlin::test {

struct ModalAnswer::State {
    std::function<bool(QWidget *)> wanted;
    std::function<void(QWidget *)> action;
    bool answered = false;
};

bool ModalAnswer::answered() const
{
    return m_state->answered;
}

namespace {

// Planned answers, first planned first served.
std::deque<std::shared_ptr<ModalAnswer::State>> &pendingAnswers()
{
    static std::deque<std::shared_ptr<ModalAnswer::State>> pending;
    return pending;
}

// The catch-all answer, when a test has one.
ModalAnswer::State &everyModalAnswer()
{
    static ModalAnswer::State state;
    return state;
}

int shownModals = 0;

// Windows whose current showing has been taken by an answer.
std::vector<QPointer<QWidget>> &takenShowings()
{
    static std::vector<QPointer<QWidget>> taken;
    return taken;
}

bool isTaken(QWidget *window)
{
    auto &taken = takenShowings();
    return std::find(taken.begin(), taken.end(), window) != taken.end();
}

void forgetShowing(QWidget *window)
{
    auto &taken = takenShowings();
    taken.erase(std::remove_if(taken.begin(), taken.end(),
                               [window](const QPointer<QWidget> &w) { return w.isNull() || w == window; }),
                taken.end());
}

// Ends a window's modal wait the way a user's Cancel or close box would.
void closeWindow(QWidget *window)
{
    if (auto *dialog = qobject_cast<QDialog *>(window))
        dialog->reject();
    if (window->isVisible())
        window->close();
    if (window->isVisible())
        window->hide();
}

void answer(QPointer<QWidget> window)
{
    if (!window || !window->isVisible() || QApplication::activeModalWidget() != window || isTaken(window))
        return;
    takenShowings().push_back(window);

    // After a failed check nothing is answered any more: the test unwinds.
    if (QTest::currentTestFailed()) {
        closeWindow(window);
        return;
    }

    std::shared_ptr<ModalAnswer::State> planned;
    auto &pending = pendingAnswers();
    const auto found = std::find_if(pending.begin(), pending.end(),
                                    [&](const auto &state) { return !state->wanted || state->wanted(window); });
    if (found != pending.end()) {
        planned = *found;
        pending.erase(found);
    }
    const ModalAnswer::State &every = everyModalAnswer();
    std::function<void(QWidget *)> action;
    if (planned)
        action = planned->action;
    else if (every.action && (!every.wanted || every.wanted(window)))
        action = every.action;
    if (!action) {
        forgetShowing(window); // a later plan may take it
        return;
    }

    // Focus and keys work only in the active window.
    if (!waitUntilActive(window)) {
        // (Unless the program closed it meanwhile: then there is nothing to answer.)
        if (window && window->isVisible()) {
            QTest::qFail("the modal window did not become the active window", __FILE__, __LINE__);
            closeWindow(window);
        }
        return;
    }
    if (!window || !window->isVisible())
        return;

    action(window);

    if (QTest::currentTestFailed()) {
        if (window && window->isVisible())
            closeWindow(window);
    } else if (planned) {
        planned->answered = true;
    }
}

// Notices every window that shows and hands modal ones to their answers,
// from the event loop that runs once the window is up (its own, for exec()).
class ModalWatcher : public QObject {
public:
    static ModalWatcher *instance()
    {
        static QPointer<ModalWatcher> watcher;
        if (!watcher) {
            watcher = new ModalWatcher(qApp);
            qApp->installEventFilter(watcher);
        }
        return watcher;
    }

    void lookAt(QWidget *window)
    {
        QMetaObject::invokeMethod(this, [window = QPointer<QWidget>(window)] { answer(window); }, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide) || !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        if (!widget->isWindow())
            return false;
        if (type == QEvent::Hide) {
            forgetShowing(widget);
        } else if (widget->isModal()) {
            ++shownModals;
            lookAt(widget);
        }
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace

void cancelPendingAnswers()
{
    pendingAnswers().clear();
}

ModalAnswer whenModalShows(std::function<void(QWidget *)> action)
{
    return whenModalShows(nullptr, std::move(action));
}

ModalAnswer whenModalShows(std::function<bool(QWidget *)> wanted, std::function<void(QWidget *)> action)
{
    auto state = std::make_shared<ModalAnswer::State>();
    state->wanted = std::move(wanted);
    state->action = std::move(action);
    pendingAnswers().push_back(state);
    // A window that is up already and not answered yet is taken too.
    ModalWatcher *watcher = ModalWatcher::instance();
    if (QWidget *modal = QApplication::activeModalWidget())
        watcher->lookAt(modal);
    return ModalAnswer(state);
}

AnswerEveryModal::AnswerEveryModal(std::function<void(QWidget *)> action)
    : AnswerEveryModal(nullptr, std::move(action))
{
}

AnswerEveryModal::AnswerEveryModal(std::function<bool(QWidget *)> wanted, std::function<void(QWidget *)> action)
{
    everyModalAnswer().wanted = std::move(wanted);
    everyModalAnswer().action = std::move(action);
    ModalWatcher *watcher = ModalWatcher::instance();
    if (QWidget *modal = QApplication::activeModalWidget())
        watcher->lookAt(modal);
}

AnswerEveryModal::~AnswerEveryModal()
{
    everyModalAnswer() = {};
}

bool waitUntilActive(QWidget *window, int timeoutMs)
{
    const QPointer<QWidget> watched(window);
    // A shown window asks the platform for activation; once granted, the
    // platform's focus window is the window's own.
    const bool focused = QTest::qWaitFor(
        [&] { return !watched || QGuiApplication::focusWindow() == watched->windowHandle(); }, timeoutMs);
    if (!watched || !focused)
        return false;
    // A window shown again after hiding was never unfocused on the offscreen
    // platform, so no activation follows its showing: it is made the active
    // window here, as a desktop would make it.
    if (QApplication::activeWindow() != watched) {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(watched);
        QT_WARNING_POP
    }
    return QApplication::activeWindow() == watched;
}

int modalWindowsShown()
{
    ModalWatcher::instance();
    return shownModals;
}

void drainEvents()
{
    // A deferred call may post another; three rounds cover the program's
    // deepest chain (a queued call that opens a window that posts its answer).
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

SeenMessage *answerNextMessageBox(QMessageBox::StandardButton button)
{
    // Kept for the whole program: tests read them after their answer ran.
    static std::deque<std::unique_ptr<SeenMessage>> records;
    SeenMessage *seen = records.emplace_back(std::make_unique<SeenMessage>()).get();
    // Other modal windows (a progress window, the result list) are left be.
    const auto isMessageBox = [](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; };
    whenModalShows(isMessageBox, [seen, button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->details = box->informativeText();
        seen->icon = box->icon();
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->reject();
    });
    return seen;
}

std::string useTemporarySettings()
{
    static QTemporaryDir folder;
    const std::string name = QFile::encodeName(folder.filePath(QStringLiteral("gravlin.INI"))).toStdString();
    QFile::remove(QString::fromStdString(name));
    setSettingsFilePath(name);
    // The kept results too stay out of the user's own state folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("state"))));
    // And the content cache out of the user's cache folder.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(QStringLiteral("cache"))));
    return name;
}

void withoutArchiver()
{
    setArchiverLibraryPath("/nonexistent/libgravlin_lha.so");
}

bool useBuiltArchiver()
{
    setArchiverLibraryPath(GRAVLIN_BIN_DIR "/libgravlin_lha.so");
    return archiverLibraryLoadable();
}

void write(const QString &path, const std::string &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    out << content;
}

std::string bytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace gravlin::test

namespace gravlin::test {

namespace {
constexpr auto kGateTimeOut = std::chrono::seconds(30);
} // namespace

WorkGate::WorkGate(std::function<void(int)> look)
    : m_look(std::move(look))
{
    frmList->session().workStarts = [this](const gravlin::Tick &tick) { gate(tick); };
}

WorkGate::~WorkGate()
{
    frmList->session().workStarts = nullptr;
}

void WorkGate::gate(const gravlin::Tick &tick)
{
    const int work = ++m_started;
    // Shared with the posted look: on a time-out it may run after this
    // work has gone on.
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto seen = std::make_shared<Seen>();
    QMetaObject::invokeMethod(
        qApp,
        [look = m_look, work, seen] {
            look(work);
            const std::lock_guard<std::mutex> lock(seen->mutex);
            seen->done = true;
            seen->changed.notify_all();
        },
        Qt::QueuedConnection);
    {
        std::unique_lock<std::mutex> lock(seen->mutex);
        if (!seen->changed.wait_for(lock, kGateTimeOut, [&] { return seen->done; }))
            m_timedOut = true;
    }
    if (work != m_holdUntilAborted)
        return;
    // The tick only reads a flag the windows' thread sets; nothing signals
    // it, so it is polled gently.
    const auto deadline = std::chrono::steady_clock::now() + kGateTimeOut;
    while (tick()) {
        if (std::chrono::steady_clock::now() > deadline) {
            m_timedOut = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ModalAnswer answerDateDialog(const QDate &day, bool ok, QDate *openedOn)
{
    return whenModalShows([=](QWidget *modal) {
        auto *dialog = qobject_cast<TfSetDate *>(modal);
        QVERIFY(dialog);
        if (openedOn)
            *openedOn = dialog->date();
        dialog->setDay(1);
        dialog->setYear(day.year());
        dialog->setMonth(day.month());
        dialog->setDay(day.day());
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    });
}

ModalAnswer answerKeepChoice(bool ok, std::function<void(TfrmKeepChoice *)> look)
{
    return whenModalShows([ok, look = std::move(look)](QWidget *modal) {
        auto *dialog = qobject_cast<TfrmKeepChoice *>(modal);
        QVERIFY(dialog);
        if (look) {
            look(dialog);
            // A failed check in the look: the window is closed unanswered.
            if (QTest::currentTestFailed())
                return;
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("Buttons"));
        QVERIFY(buttons);
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

QModelIndex calendarDayIndex(QCalendarWidget *calendar, int day, QAbstractItemView **view)
{
    *view = calendar->findChild<QAbstractItemView *>(QStringLiteral("qt_calendar_calendarview"));
    QAbstractItemModel *model = (*view)->model();
    // Row 0 names the days of the week. Days of the month before stand only
    // in the first week (the 22nd and later), days of the month after only
    // in the last two (the 14th and earlier).
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const bool ownMonth = day < 15 ? (row >= 1 && row <= 3) : row >= 2;
            if (ownMonth && model->data(index).toString() == QString::number(day))
                return index;
        }
    }
    return {};
}

bool textFits(const QLabel *label)
{
    return label->width() >= label->fontMetrics().horizontalAdvance(label->text());
}

QString listLabel(const char *name)
{
    return frmList->findChild<QLabel *>(name)->text();
}

QString freedSpaceLine()
{
    const QString pending = results_messages::freedByDeletePending();
    if (!QTest::qWaitFor([&] { return listLabel("lblFreedSpace") != pending; }, 30000))
        qWarning("the space the marks free was not counted within 30 s");
    return listLabel("lblFreedSpace");
}

QString listMark(int row)
{
    return frmList->model()->data(frmList->model()->index(row, 0)).toString();
}

} // namespace gravlin::test
