#include "results/destination_dialogs.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "common/file_dialog.h"
#include "common/message_dialog.h"
#include "fileops/file_operations.h"
#include "fileops/messages.h"
#include "results/messages.h"

namespace gravlin {

namespace {

std::string fileSystemName(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

} // namespace

DestinationDialogs::DestinationDialogs(QWidget *window)
    : m_window(window)
{
}

QFileDialog *DestinationDialogs::saveDialog()
{
    if (!m_saveDialog) {
        m_saveDialog = newFileDialog(m_window);
        m_saveDialog->setObjectName(QStringLiteral("SaveDialog1"));
        m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_saveDialog->setFileMode(QFileDialog::AnyFile);
        m_saveDialog->setDefaultSuffix(QStringLiteral("txt"));
    }
    return m_saveDialog;
}

QFileDialog *DestinationDialogs::browseDialog()
{
    if (!m_browseDialog) {
        m_browseDialog = newFolderDialog(m_window);
        m_browseDialog->setObjectName(QStringLiteral("BrowseDialog1"));
    }
    return m_browseDialog;
}

std::optional<QString> DestinationDialogs::chooseListFile()
{
    QFileDialog *dialog = saveDialog();
    const QStringList filters = {QString::fromUtf8(results_messages::kTextFileFilter),
                                 QString::fromUtf8(results_messages::kCsvFileFilter),
                                 QString::fromUtf8(results_messages::kAnyFileFilter)};
    // The last confirmed file type is kept by its position in the list.
    const int lastType = std::max(0, static_cast<int>(dialog->nameFilters().indexOf(dialog->selectedNameFilter())));
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters[std::min(lastType, static_cast<int>(filters.size()) - 1)]);
    dialog->setWindowTitle(QString::fromUtf8(results_messages::kSaveListTitle));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

bool DestinationDialogs::chooseDestination(const QString &caption, std::string &folder)
{
    QFileDialog *dialog = browseDialog();
    dialog->setWindowTitle(caption);
    // Copy and move both open on the folder either of them chose last.
    dialog->setDirectory(m_lastDestination.isEmpty() ? QDir::homePath() : m_lastDestination);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    m_lastDestination = dialog->selectedFiles().constFirst();
    folder = destinationFolder(fileSystemName(m_lastDestination));
    return true;
}

bool DestinationDialogs::chooseArchive(std::string &archive)
{
    QFileDialog *dialog = saveDialog();
    // Only the file type changes; a cancelled compress leaves the dialog as
    // the last save confirmed it.
    const QStringList savedFilters = dialog->nameFilters();
    const QString savedFilter = dialog->selectedNameFilter();
    const QString savedSuffix = dialog->defaultSuffix();
    const QString filter = QString::fromUtf8(messages::kCompressFilter).section(u'|', 0, 0);
    dialog->setNameFilters({filter});
    dialog->selectNameFilter(filter);
    // A name typed without extension becomes an archive, not a ".txt".
    dialog->setDefaultSuffix(QStringLiteral("lzh"));
    // Files are added to an existing archive, which is never replaced: the
    // dialog must not ask whether to replace it.
    const bool savedConfirm = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    // An existing archive is asked about first; No opens the dialog again.
    bool chosen = false;
    do {
        chosen = dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
        // The name is read while the dialog still adds our extension to it.
        archive = chosen ? fileSystemName(dialog->selectedFiles().constFirst()) : std::string();
    } while (chosen && !confirmAddingTo(archive));
    dialog->setDefaultSuffix(savedSuffix);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !savedConfirm);
    if (!chosen) {
        dialog->setNameFilters(savedFilters);
        dialog->selectNameFilter(savedFilter);
    }
    return chosen;
}

bool DestinationDialogs::confirmAddingTo(const std::string &archive)
{
    if (!QFile::exists(QFile::decodeName(QByteArray::fromStdString(archive))))
        return true;   // a new archive
    return confirmQuestion(m_window, messages::addToArchiveQuestion(archive));
}

} // namespace gravlin
