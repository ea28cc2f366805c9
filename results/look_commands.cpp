#include "results/look_commands.h"

#include <cerrno>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QUrl>

#include "archiver/messages.h"
#include "common/file_url.h"
#include "common/message_dialog.h"
#include "fileops/file_operations.h"
#include "fileops/view_copies.h"
#include "results/messages.h"
#include "results/result_grid_view.h"
#include "session/result_session.h"

namespace gravlin {

LookCommands::LookCommands(ResultSession &session, ResultGridView &grid, QMenu &popup,
                           const std::function<bool(const QUrl &)> &openUrl, QWidget *window)
    : m_session(session)
    , m_grid(grid)
    , m_openUrl(openUrl)
    , m_window(window)
{
    m_openFile = new QAction(QString::fromUtf8(results_messages::kOpenCommand), window);
    m_openFile->setObjectName(QStringLiteral("OpenFile1"));
    m_openFolder = new QAction(QString::fromUtf8(results_messages::kOpenFolderCommand), window);
    m_openFolder->setObjectName(QStringLiteral("OpenFolder1"));
    QAction *first = popup.actions().value(0);
    popup.insertAction(first, m_openFile);
    popup.insertAction(first, m_openFolder);
    popup.insertSeparator(first);
    m_openFile->setEnabled(false);
    m_openFolder->setEnabled(false);
    // Connected before the pop-up shows, so the row is known by then.
    QObject::connect(&grid, &QWidget::customContextMenuRequested, window,
                     [this](const QPoint &at) { rowRequested(at); });
}

LookCommands::~LookCommands() = default;

void LookCommands::rowRequested(const QPoint &at)
{
    // While a work runs, the rows may be about to change under the menu.
    const QModelIndex under = m_grid.indexAt(at);
    const int row = under.isValid() ? under.row() : m_grid.currentIndex().row();
    m_lookRow = !m_session.busy() && row >= 0 && row < m_session.list().Count() ? row : -1;
    m_openFile->setEnabled(m_lookRow >= 0);
    m_openFolder->setEnabled(m_lookRow >= 0);
}

const TAFile *LookCommands::lookFile() const
{
    if (m_session.busy() || m_lookRow < 0 || m_lookRow >= m_session.list().Count())
        return nullptr;
    return &m_session.list().Items(m_lookRow);
}

ViewCopies &LookCommands::viewCopies()
{
    if (!m_viewCopies)
        m_viewCopies = std::make_unique<ViewCopies>();
    return *m_viewCopies;
}

void LookCommands::openFile()
{
    const TAFile *file = lookFile();
    if (!file)
        return;
    std::string path = file->Path + file->Name;
    if (isArchiveEntry(*file) && !extractForLook(*file, path))
        return;
    openLookPath(path);
}

void LookCommands::openFolder()
{
    // An entry's folder is the one that holds its archive.
    const TAFile *file = lookFile();
    if (!file)
        return;
    openLookPath(isArchiveEntry(*file) ? archiveFolder(file->Path) : std::string(file->Path));
}

bool LookCommands::extractForLook(const TAFile &entry, std::string &copy)
{
    // A large entry takes a while: it is taken out beside the windows'
    // thread, the commands off meanwhile. The work reads only its own copy
    // of the entry's names, never the list.
    const std::string archive = entry.Path;
    // An entry whose bytes were compared comes out only from the archive
    // they were compared in.
    const ArchiverStatus status = m_session.extractCopy(viewCopies(), entry, copy);
    if (status.ok())
        return true;
    if (status.code() == ESTALE) {
        showWarning(m_window, results_messages::archiveChangedSinceCompared(QString::fromStdString(entry.Name),
                                                                            QFile::decodeName(archive.c_str())));
        return false;
    }
    showPlainMessage(m_window,
                     results_messages::entryNotExtracted(QString::fromStdString(entry.Name),
                                                         QFile::decodeName(archive.c_str())),
                     QString::fromStdString(archiver_messages::reasonFor(status.result())));
    return false;
}

void LookCommands::openLookPath(const std::string &path)
{
    if (!m_openUrl(fileUrl(path)))
        showWarning(m_window, results_messages::notOpened(QFile::decodeName(path.c_str())));
}

} // namespace gravlin
