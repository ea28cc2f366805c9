// The result list window's delete, copy, move and compress: each asks the
// user, hands the marked entries to the engine and shows what became of them.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>

#include "app/file_dialog.h"
#include "app/message_dialog.h"
#include "app/standing_forms.h"
#include "fileops/file_operations.h"
#include "fileops/messages.h"
#include "fileops/unlha_archive_access.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "common/event_pump.h"
#include "selection/selection_rules.h"

namespace {

using gravlin::FileOperation;
using gravlin::FileOutcome;

// Each failure is shown at once, before the run goes on: the file's own
// failure in a warning naming it, the archiver's in a plain box.
gravlin::FailureReport showFailures(FileOperation operation, QWidget *parent)
{
    return [operation, parent](const FileOutcome &outcome) {
        const QString text = gravlin::failureMessage(operation, outcome);
        if (gravlin::namesFile(outcome.failedStep))
            gravlin::showWarning(parent, text);
        else
            gravlin::showPlainMessage(parent, text);
    };
}

std::string fileSystemName(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

} // namespace

void TfrmList::lockCommands(bool locked)
{
    m_busy = locked;
    for (QAction *action : {m_cansel, m_find, m_sort, m_saveAs, m_copy, m_move, m_delete, m_fontAction, m_help,
                            m_trash})
        action->setEnabled(!locked);
    m_compress->setEnabled(!locked && m_compressionEnabled);
    for (QAction *action : m_popup->actions())
        action->setEnabled(!locked);
}

void TfrmList::spdDelClick()
{
    const bool trash = useTrash();
    const QMessageBox::StandardButton answer = gravlin::askWarning(
        this, gravlin::messages::deleteQuestion(trash), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        Del();
        // Every marked entry leaves the list, also one that could not be
        // deleted: it was reported by name.
        DeleteTrue();
        AfterDelete();
    } else if (answer == QMessageBox::No) {
        gravlin::showPlainMessage(this, gravlin::messages::deleteNotDone(trash));
    }
}

void TfrmList::Del()
{
    const bool trash = useTrash();
    frmSearch->ShowMode = 2;
    frmSearch->show();
    hide();
    lockCommands(true);

    gravlin::UnlhaArchiveAccess archiver(Unlha1);
    // A delete cannot be stopped once it has begun: the progress window
    // offers no abort, whatever an earlier run left in AbortSearch.
    const bool neverAbort = false;
    gravlin::OperationContext context;
    context.archive = &archiver;
    context.onFailure = showFailures(FileOperation::Delete, frmSearch);
    context.tick = gravlin::eventPumpTick(neverAbort);
    const gravlin::OperationResult result = gravlin::deleteSelected(
        FileList, trash ? gravlin::DeleteMode::Trash : gravlin::DeleteMode::Permanent, context);

    lockCommands(false);
    frmSearch->hide();
    gravlin::showInformation(nullptr, gravlin::messages::deleteReport(trash, result.count, result.bytes));
    show();
}

void TfrmList::AfterDelete()
{
    const int left = FileList.Count();
    if (left > 0) {
        const double total = SetDataTofrmList();
        showFoundTotals(left, total);
        return;
    }
    gravlin::showPlainMessage(this, gravlin::messages::nothingLeft());
    close();
}

QFileDialog *TfrmList::browseDialog()
{
    if (!m_browseDialog) {
        m_browseDialog = gravlin::newFileDialog(this);
        m_browseDialog->setObjectName(QStringLiteral("BrowseDialog1"));
        m_browseDialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_browseDialog->setFileMode(QFileDialog::Directory);
        m_browseDialog->setOption(QFileDialog::ShowDirsOnly);
    }
    return m_browseDialog;
}

bool TfrmList::chooseDestination(const QString &caption, std::string &folder)
{
    QFileDialog *dialog = browseDialog();
    dialog->setWindowTitle(caption);
    // Copy and move both open on the folder either of them chose last.
    dialog->setDirectory(m_lastDestination.isEmpty() ? QDir::homePath() : m_lastDestination);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    m_lastDestination = dialog->selectedFiles().constFirst();
    folder = gravlin::destinationFolder(fileSystemName(m_lastDestination));
    return true;
}

void TfrmList::spdCopyClick()
{
    std::string destination;
    if (!chooseDestination(QString::fromUtf8(gravlin::messages::kCopyFolderCaption), destination))
        return;
    lockCommands(true);
    gravlin::UnlhaArchiveAccess archiver(Unlha1);
    gravlin::OperationContext context;
    context.archive = &archiver;
    context.onFailure = showFailures(FileOperation::Copy, this);
    const gravlin::OperationResult result = gravlin::copySelected(FileList, destination, context);
    lockCommands(false);
    gravlin::showInformation(this, gravlin::messages::copyReport(result.count));
}

void TfrmList::spdMoveClick()
{
    std::string destination;
    if (!chooseDestination(QString::fromUtf8(gravlin::messages::kMoveFolderCaption), destination))
        return;
    lockCommands(true);
    gravlin::UnlhaArchiveAccess archiver(Unlha1);
    gravlin::OperationContext context;
    context.archive = &archiver;
    context.onFailure = showFailures(FileOperation::Move, this);
    // A plain file that could not be moved comes back unmarked and stays.
    const gravlin::OperationResult result = gravlin::moveSelected(FileList, destination, context);
    lockCommands(false);
    gravlin::showInformation(this, gravlin::messages::moveReport(result.count));
    DeleteTrue();
    AfterDelete();
}

void TfrmList::spdLhaClick()
{
    if (!m_compressionEnabled)
        return;
    QFileDialog *dialog = saveDialog();
    // Only the file type changes; a cancelled compress leaves the dialog as
    // the last save confirmed it.
    const QStringList savedFilters = dialog->nameFilters();
    const QString savedFilter = dialog->selectedNameFilter();
    const QString savedSuffix = dialog->defaultSuffix();
    const QString filter = QString::fromUtf8(gravlin::messages::kCompressFilter).section(u'|', 0, 0);
    dialog->setNameFilters({filter});
    dialog->selectNameFilter(filter);
    // A name typed without extension becomes an archive, not a ".txt".
    dialog->setDefaultSuffix(QStringLiteral("lzh"));
    // Files are added to an existing archive, which is never replaced: the
    // dialog must not ask whether to replace it.
    const bool savedConfirm = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    const bool chosen = dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
    // The name is read while the dialog still adds our extension to it.
    const std::string archive = chosen ? fileSystemName(dialog->selectedFiles().constFirst()) : std::string();
    dialog->setDefaultSuffix(savedSuffix);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !savedConfirm);
    if (!chosen) {
        dialog->setNameFilters(savedFilters);
        dialog->selectNameFilter(savedFilter);
        return;
    }

    // The run lets events through so that the window stays live; meanwhile
    // nothing else may start or change the marks it reads.
    lockCommands(true);
    gravlin::UnlhaArchiveAccess archiver(Unlha1);
    const bool neverAbort = false;
    gravlin::OperationContext context;
    context.archive = &archiver;
    // A file that did not get into the archive is reported: the user must
    // not take the archive for complete.
    context.onFailure = showFailures(FileOperation::Compress, this);
    context.tick = gravlin::eventPumpTick(neverAbort);
    gravlin::compressSelected(FileList, archive, context);
    lockCommands(false);
}
