/*
 * Adds three commands to a menu and shows the dialogs and messages around saving, opening and
 * comparing a result again. The session does the saving; chooseNamed() only gives a path, and the
 * outcome of opening it comes back through opened() and tellChecked(), whose bool tells the caller
 * whether there is a list to go on with. Nothing here listens to the session, so enable() has to
 * be called again whenever its busy state or its count of changed entries may have moved.
 */
#include "results/kept_result_commands.h"

#include <vector>

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

#include "common/message_dialog.h"
#include "results/messages.h"
#include "selection/messages.h"
#include "selection/run_notes.h"
#include "session/messages.h"
#include "session/result_session.h"
#include "session/session_paths.h"

namespace gravlin {

KeptResultCommands::KeptResultCommands(ResultSession &session, QMenu &menu, QAction *before, QWidget *window)
    : m_session(session)
    , m_window(window)
{
    m_saveResult = new QAction(QString::fromUtf8(results_messages::kSaveResultCommand), window);
    m_saveResult->setObjectName(QStringLiteral("SaveResultAs1"));
    m_openResult = new QAction(QString::fromUtf8(results_messages::kOpenResultCommand), window);
    m_openResult->setObjectName(QStringLiteral("OpenResult1"));
    m_recompare = new QAction(QString::fromUtf8(results_messages::kRecompareCommand), window);
    m_recompare->setObjectName(QStringLiteral("Recompare1"));
    m_recompare->setEnabled(false);
    // Each insert goes directly before the same action, so the menu reads save, open, recompare,
    // separator, then that action.
    menu.insertAction(before, m_saveResult);
    menu.insertAction(before, m_openResult);
    menu.insertAction(before, m_recompare);
    menu.insertSeparator(before);
}

void KeptResultCommands::enable()
{
    m_saveResult->setEnabled(!m_session.busy());
    m_openResult->setEnabled(!m_session.busy());
    // The count of changed entries is asked for only when the session is idle, as && stops at a
    // busy one.
    m_recompare->setEnabled(!m_session.busy() && m_session.changedCount() > 0);
}

void KeptResultCommands::saveAs()
{
    bool ok = false;
    const QString name =
        QInputDialog::getText(m_window, QString::fromUtf8(results_messages::kSaveResultTitle),
                              QString::fromUtf8(results_messages::kResultNameLabel), QLineEdit::Normal, QString(), &ok)
            .trimmed();
    // The name is trimmed first, so one of blanks alone ends here silently, just as Cancel does.
    if (!ok || name.isEmpty())
        return;
    const std::string path = namedSessionPath(name.toStdString());
    const SessionOpen saved = m_session.saveCopyAs(path);
    if (saved != SessionOpen::Opened)
        showPlainMessage(m_window, session_messages::openRefused(saved, path));
}

std::string KeptResultCommands::chooseNamed()
{
    const std::vector<std::string> names = namedSessions();
    if (names.empty()) {
        showPlainMessage(m_window, QString::fromUtf8(results_messages::kNoNamedResult));
        return {};
    }
    QStringList shown;
    for (const std::string &name : names)
        shown << QString::fromStdString(name);
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(m_window, QString::fromUtf8(results_messages::kOpenResultTitle),
                              QString::fromUtf8(results_messages::kResultNameLabel), shown, 0, false, &ok);
    if (!ok || !shown.contains(chosen))
        return {};
    // The shown list was filled in the order of names, so a position in one fits the other:
    // picking the second entry gives index 1 and names[1]. The path is thus built from the stored
    // name, not from the converted text.
    return namedSessionPath(names[static_cast<std::size_t>(shown.indexOf(chosen))]);
}

bool KeptResultCommands::opened(const StoredResult &opened, const std::string &path, QWidget *boxParent)
{
    // The open is judged before the load, so a refused open is told with its own reason and path,
    // whatever the load field holds.
    if (opened.open != SessionOpen::Opened) {
        showPlainMessage(boxParent, session_messages::openRefused(opened.open, path));
        return false;
    }
    if (opened.load != SessionLoad::Loaded) {
        showPlainMessage(boxParent, QString::fromUtf8(opened.load == SessionLoad::Empty
                                                          ? session_messages::kNothingKept
                                                          : session_messages::kNotRead));
        return false;
    }
    return true;
}

bool KeptResultCommands::tellChecked(const DiskCheck &check, int left, QWidget *boxParent)
{
    const QString report = session_messages::checkReport(check);
    if (!report.isEmpty())
        showPlainMessage(boxParent, report);
    // The report comes first even when nothing is left, so the user may see two boxes in a row.
    if (left > 0)
        return true;
    showNothingFound(boxParent);
    return false;
}

void KeptResultCommands::tellRecompared(const Recompared &recompared)
{
    // Memory or threads that ran out leave every entry as it was, flagged.
    showPlainMessage(m_window, recompared.complete
                                   ? session_messages::recompared(recompared.confirmed, recompared.leftGroup)
                                   : QString::fromUtf8(selection_messages::kContentFailed));
}

} // namespace gravlin
