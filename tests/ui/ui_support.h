#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QDate>
#include <QMessageBox>
#include <QModelIndex>
#include <QString>

#include "common/progress.h"

class QAbstractItemView;
class TfrmKeepChoice;
class QCalendarWidget;
class QLabel;
class QWidget;

namespace gravlin::test {

// Answering modal windows
// -----------------------
// A modal window blocks the test in its own event loop (exec()), so a test
// plans its answer beforehand. The answer runs inside that event loop, once
// the window has been shown and has become the active window, so that focus
// and keys behave as for a user. Windows are noticed through their show
// events, not by polling: each showing of a window is answered at most once.
//
// A check that fails inside an answer (QVERIFY, QCOMPARE, ...) returns from
// the answer only; the window would stay open and exec() would never return.
// So whenever the running test has failed by the time an answer returns, the
// window is closed (rejected), and every modal window that shows after that
// failure is closed at once, unanswered. The test then ends at its next check
// instead of hanging until the watchdog.

/// Whether an answer has run to its end without a failed check.
class ModalAnswer {
public:
    struct State;
    explicit ModalAnswer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    /// True once the action returned and the test had not failed.
    bool answered() const;

private:
    std::shared_ptr<State> m_state;
};

/// Runs the action on the next modal window that shows.
ModalAnswer whenModalShows(std::function<void(QWidget *)> action);

/// The same for the next modal window the predicate accepts; others are
/// passed over (they go to later answers or stay unanswered).
ModalAnswer whenModalShows(std::function<bool(QWidget *)> wanted, std::function<void(QWidget *)> action);

/// Forgets every answer still waiting for its window (call between tests).
void cancelPendingAnswers();

/// Answers every modal window that no planned answer takes (of those the
/// predicate accepts, when given), for as long as it lives: a test's
/// catch-all for message boxes and file dialogs.
class AnswerEveryModal {
public:
    explicit AnswerEveryModal(std::function<void(QWidget *)> action);
    AnswerEveryModal(std::function<bool(QWidget *)> wanted, std::function<void(QWidget *)> action);
    ~AnswerEveryModal();
    AnswerEveryModal(const AnswerEveryModal &) = delete;
    AnswerEveryModal &operator=(const AnswerEveryModal &) = delete;
};

/// Waits until the window is the application's active window, the one that
/// gets focus and keys (at most the time given). Unlike
/// QTest::qWaitForWindowActive() this is not satisfied by an active parent
/// window: a dialog counts as active through its parent there.
bool waitUntilActive(QWidget *window, int timeoutMs = 30000);

/// How many modal windows have shown since the test program started (each
/// showing counts, answered or not). A test that expects no message box
/// compares this before and after the action.
int modalWindowsShown();

/// Lets every event already posted be handled (deferred calls included),
/// without waiting for timers. After a handler has returned and this has
/// run, a window the handler opened, directly or deferred, has shown.
void drainEvents();

/// What a message box that a test answered said.
struct SeenMessage {
    bool seen = false;
    QString title;
    QString text;
    QString details;   ///< the informative text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/// Answers the next message box with the button and records what it said.
/// The returned record lives until the end of the test program.
SeenMessage *answerNextMessageBox(QMessageBox::StandardButton button = QMessageBox::Ok);

/// Holds each long work the result list runs aside at its start, on the
/// work's thread, until the windows' thread has run a look at it: the look is
/// posted from the work's thread, so it runs only while the windows' thread
/// handles events during the work. One work may also be held until its tick
/// answers false, that is until the windows' thread has seen an abort.
/// Installs itself as TfrmList::workStarts for its lifetime.
class WorkGate {
public:
    /// @param look runs on the windows' thread with the number of the work
    ///        (1 for the first since the gate was made)
    explicit WorkGate(std::function<void(int work)> look);
    ~WorkGate();
    WorkGate(const WorkGate &) = delete;
    WorkGate &operator=(const WorkGate &) = delete;

    /// Keeps the work of this number waiting, after its look, until its tick
    /// answers false.
    void holdUntilAborted(int work) { m_holdUntilAborted = work; }
    /// How many works have started.
    int started() const { return m_started.load(); }
    /// Whether some work waited in vain for its look or its abort (for 30 s).
    bool timedOut() const { return m_timedOut.load(); }

private:
    void gate(const gravlin::Tick &tick);

    std::function<void(int)> m_look;
    std::atomic<int> m_started{0};
    std::atomic<bool> m_timedOut{false};
    int m_holdUntilAborted = 0;
};

/// Answers the next modal window, which must be the date dialog: moves its
/// calendar to @p day and closes it with OK, or (ok false) cancels it.
/// @param openedOn receives the day the dialog opened on, when given
ModalAnswer answerDateDialog(const QDate &day, bool ok, QDate *openedOn = nullptr);

/// Answers the next modal window, which must be the result list's choice of
/// the file that stays (what "各グループで1つを残して選択" asks): runs @p look
/// on it first, when given, then closes it with OK, or (ok false) cancels it.
ModalAnswer answerKeepChoice(bool ok, std::function<void(TfrmKeepChoice *)> look = {});

/// The grid cell of a day of the month a calendar shows (not a day of the
/// month before or after that stands in the same grid); @p view receives the
/// calendar's grid.
QModelIndex calendarDayIndex(QCalendarWidget *calendar, int day, QAbstractItemView **view);

/// Whether a label is wide enough for its whole text.
bool textFits(const QLabel *label);

/// The text of a label of the result list window.
QString listLabel(const char *name);

/// The result list's status line of the space a delete of the marks frees,
/// once its count (worked out beside the windows' thread) has come for the
/// marks as they are now; waits for it, handling events, at most 30 s.
QString freedSpaceLine();

/// The mark column's text of a row of the result list.
QString listMark(int row);

/// Points the program at an archiver library file that does not exist.
void withoutArchiver();

/// Loads the archiver library the build made; whether it can be loaded.
bool useBuiltArchiver();

/// Points the settings file at a fresh temporary folder (for the rest of the
/// test program) and returns its full name.
std::string useTemporarySettings();

/// Writes a file of a test tree, making its folders as needed.
void write(const QString &path, const std::string &content);

/// A path as the program's engine takes it: the file system's bytes.
std::string bytes(const QString &path);

} // namespace gravlin::test
