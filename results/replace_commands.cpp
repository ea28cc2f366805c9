/*
 * Puts one pair of actions into two menus and wraps a replacement in its message boxes: ask comes
 * before it and must answer true, tell takes its result afterwards, and the replacing itself is
 * done elsewhere.
 */
#include "results/replace_commands.h"

#include <QAction>
#include <QMenu>

#include "common/message_dialog.h"
#include "fileops/messages.h"

namespace gravlin {

ReplaceCommands::ReplaceCommands(QMenu &fileMenu, QAction *before, QMenu &popup, QWidget *window)
    : m_window(window)
{
    m_hardLink = new QAction(QString::fromUtf8(messages::kHardLinkCommand), window);
    m_hardLink->setObjectName(QStringLiteral("ReplaceHardLink1"));
    m_sharedCopy = new QAction(QString::fromUtf8(messages::kSharedCopyCommand), window);
    m_sharedCopy->setObjectName(QStringLiteral("ReplaceSharedCopy1"));
    for (QAction *action : {m_hardLink, m_sharedCopy}) {
        // Both menus get the same action objects, so one call of enable switches the commands in
        // both.
        action->setEnabled(false);
        fileMenu.insertAction(before, action);
    }
    popup.addSeparator();
    popup.addAction(m_hardLink);
    popup.addAction(m_sharedCopy);
}

void ReplaceCommands::enable(bool on)
{
    m_hardLink->setEnabled(on);
    m_sharedCopy->setEnabled(on);
}

// The checks run from cheap to dear: sharing is not called when nothing is marked or when hard
// links are asked for.
bool ReplaceCommands::ask(ReplaceMode mode, int marked, const std::function<DataSharing()> &sharing)
{
    if (marked == 0) {
        showPlainMessage(m_window, QString::fromUtf8(messages::kNothingToReplace));
        return false;
    }
    // Nothing to agree to where no file system can share: the answer the
    // run would give, at once.
    if (mode == ReplaceMode::SharedCopy && sharing() == DataSharing::Impossible) {
        showWarning(m_window, QString::fromUtf8(messages::kSharedCopyCannot));
        return false;
    }
    return confirmWarning(m_window, messages::replaceQuestion(mode, marked));
}

void ReplaceCommands::tell(const ReplaceResult &result)
{
    const QString report = messages::replaceReport(result);
    // A hidden name that stayed is for the user to look at.
    if ((result.replaced == 0 && !result.left.empty()) || !result.strayNames.empty())
        showWarning(m_window, report);
    else
        showInformation(m_window, report);
}

} // namespace gravlin
