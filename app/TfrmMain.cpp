#include "app/TfrmMain.h"

#include <functional>

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/TAboutBox.h"
#include "app/messages.h"
#include "archiver/archiver_library.h"
#include "common/event_pump.h"
#include "common/folder_picker.h"
#include "common/help_window.h"
#include "common/message_dialog.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "search/messages.h"
#include "selection/TfrmCondition.h"
#include "selection/run_notes.h"
#include "session/result_session.h"
#include "ui_TfrmMain.h"

namespace {
constexpr int kClientWidth = 553;
constexpr int kClientHeight = 273;
} // namespace

TfrmMain::TfrmMain(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::TfrmMain>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/gravlin-64.png")));

    m_picker = new gravlin::FolderPicker(this, m_ui->DirectoryListBox1, m_ui->CurrentSelect, m_ui->SelectList);
    connect(m_ui->DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmMain::DirectoryListBox1Change);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);
    connect(m_ui->SelectList, &QListWidget::itemDoubleClicked, this, &TfrmMain::SelectListDblClick);
    connect(m_ui->btOK, &QPushButton::clicked, this, &TfrmMain::btOKClick);
    connect(m_ui->btHelp, &QPushButton::clicked, this, &TfrmMain::btHelpClick);
    connect(m_ui->btEnd, &QPushButton::clicked, this, &TfrmMain::btEndClick);
    connect(m_ui->mnuEnd, &QAction::triggered, this, &TfrmMain::btEndClick);
    m_openLast = new QAction(QString::fromUtf8(gravlin::app_messages::kOpenLastResult), this);
    m_openLast->setObjectName(QStringLiteral("mnuOpenLast"));
    m_openLast->setEnabled(false);
    m_ui->mnuFile->insertAction(m_ui->mnuEnd, m_openLast);
    m_ui->mnuFile->insertSeparator(m_ui->mnuEnd);
    connect(m_openLast, &QAction::triggered, this, &TfrmMain::OpenLastResultClick);
    m_ui->mnuClearContentCache->setText(QString::fromUtf8(gravlin::app_messages::kClearContentCache));
    connect(m_ui->mnuClearContentCache, &QAction::triggered, this, &TfrmMain::ClearContentCacheClick);
    connect(m_ui->mnuHelp, &QAction::triggered, this, &TfrmMain::mnuHelpClick);
    connect(m_ui->SearchforHelpon1, &QAction::triggered, this, &TfrmMain::SearchforHelpon1Click);
    connect(m_ui->mnuAbout, &QAction::triggered, this, &TfrmMain::spdAboutClick);

    // A fixed window: the client area keeps its size, whatever the menu takes.
    m_ui->centralWidget->setFixedSize(kClientWidth, kClientHeight);
    adjustSize();
    setFixedSize(sizeHint());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate()
{
    gravlin::HelpWindow::instance().setHelpFolder(QString::fromStdString(gravlin::programFolder())
                                                  + QStringLiteral("help/"));
    DirectoryListBox1Change();
    CheckFindButton();
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::FormShow()
{
    enableOpenLast();
    // Without the archiver library there is no archive search and no
    // compression; once switched off they stay off for the run.
    if (gravlin::archiverLibraryLoadable())
        return;
    m_ui->chkLZH->setChecked(false);
    m_ui->chkLZH->setEnabled(false);
    if (m_list)
        m_list->disableCompression();
}

void TfrmMain::ClearContentCacheClick()
{
    if (!m_session || m_session->busy())
        return;
    if (!m_session->contentCache()) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::app_messages::kNoContentCache));
        return;
    }
    if (gravlin::askQuestion(this, QString::fromUtf8(gravlin::app_messages::kClearContentCacheQuestion),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const bool cleared = m_session->clearContentCache();
    gravlin::showPlainMessage(this, QString::fromUtf8(cleared ? gravlin::app_messages::kContentCacheCleared
                                                              : gravlin::app_messages::kContentCacheNotCleared));
}

void TfrmMain::enableOpenLast()
{
    m_openLast->setEnabled(m_session && m_session->store() && m_session->storeHoldsResult());
}

void TfrmMain::OpenLastResultClick()
{
    if (!m_session || !m_session->store() || m_session->busy())
        return;
    hide();
    if (!m_list->openKeptResult(m_session->store()->path(), this)) {
        show();
        return;
    }
    // The window shows the search the result came from.
    setSearchFolders(m_session->folders());
    m_ui->chkUnder->setChecked(m_session->options().subfolders);
    if (m_ui->chkLZH->isEnabled())
        m_ui->chkLZH->setChecked(m_session->options().archives);
    m_list->ShowModal();
    show();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (m_session)
        m_session->list().Clear();
    gravlin::HelpWindow::quit();
    event->accept();
    // The program ends with this window, and only with it (see main.cpp).
    QCoreApplication::quit();
}

void TfrmMain::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        btHelpClick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmMain::DirectoryListBox1Change()
{
    m_picker->followTree();
    // Nothing to add until the tree has reported a folder.
    m_ui->Button1->setEnabled(!currentFolder().empty());
}

const std::string &TfrmMain::currentFolder() const
{
    return m_picker->currentFolder();
}

void TfrmMain::selectFolderInTree(const QString &path)
{
    m_picker->selectFolderInTree(path);
}

void TfrmMain::Button1Click()
{
    if (currentFolder().empty())
        return;
    m_picker->addSorted(currentFolder());
    CheckFindButton();
}

void TfrmMain::Button2Click()
{
    m_picker->removeSelected();
    CheckFindButton();
}

void TfrmMain::SelectListDblClick()
{
    m_picker->showSelected();
}

void TfrmMain::CheckFindButton()
{
    m_ui->btOK->setEnabled(m_ui->SelectList->count() > 0);
}

std::vector<std::string> TfrmMain::searchFolders() const
{
    return m_picker->folders();
}

void TfrmMain::setSearchFolders(const std::vector<std::string> &folders)
{
    m_picker->setFolders(folders);
    CheckFindButton();
}

void TfrmMain::btHelpClick()
{
    gravlin::HelpWindow::instance().showContext(gravlin::HelpWindow::MainWindowTopic);
}

void TfrmMain::mnuHelpClick()
{
    gravlin::HelpWindow::instance().showContents();
}

void TfrmMain::SearchforHelpon1Click()
{
    gravlin::HelpWindow::instance().showSearch();
}

void TfrmMain::spdAboutClick()
{
    TAboutBox box(this);
    box.exec();
}

void TfrmMain::btEndClick()
{
    close();
}

void TfrmMain::setStandingWindows(TfrmList *list, TfrmSearch *progress, TfrmCondition *conditionDialog)
{
    m_list = list;
    m_session = list ? &list->session() : nullptr;
    m_progress = progress;
    m_conditionDialog = conditionDialog;
}

// The search run: from the OK button through the condition, the scan of the
// chosen folders and the filter, to the result list.
void TfrmMain::btOKClick()
{
    hide();
    if (m_conditionDialog->exec() != QDialog::Accepted) {
        show();
        return;
    }
    const gravlin::Condition condition = m_conditionDialog->condition();

    m_progress->showIn(gravlin::ProgressMode::Searching);
    m_session->clearAbort();
    m_list->dropListForSearch();
    const TFile &files = m_session->list();

    // The scan's tick lets events through every ~15 ms, showing how many
    // files were found so far, and stops when the user aborts.
    const gravlin::Tick pump = gravlin::eventPumpTick(m_session->abortFlag(),
                                                      [this, &files] { m_progress->setFoundCount(files.Count()); });
    const gravlin::Tick tick = [this, &pump] {
        if (scanObserver)
            scanObserver();
        return pump();
    };
    gravlin::SearchRequest request;
    request.folders = searchFolders();
    request.options.subfolders = m_ui->chkUnder->isChecked();
    request.options.archives = m_ui->chkLZH->isChecked() && m_ui->chkLZH->isEnabled();
    // An archive the archiver cannot list is told over the progress window.
    const auto listingFailed = [this, &files](const std::string &message, const std::string &archive,
                                              const std::string &reason) {
        // The count in the progress window is brought up to date first: the
        // box halts the scan for as long as it shows.
        m_progress->setFoundCount(files.Count());
        QString details = QFile::decodeName(QByteArray::fromStdString(archive));
        if (!reason.empty())
            details += QStringLiteral("\n") + QString::fromStdString(reason);
        gravlin::showPlainMessage(m_progress, QString::fromStdString(message), details);
    };
    const gravlin::SearchOutcome outcome = m_session->search(
        request, condition, tick, listingFailed, [this, &files] { m_progress->setFoundCount(files.Count()); });
    // The folders dropped as redundant are gone from the list for good.
    setSearchFolders(m_session->folders());
    m_progress->hide();
    const QString notCompared = m_session->takeContentNotCompared();
    const QString cacheNote = m_session->takeContentCacheNote();

    // Missed folders are told once, whatever comes next: the user must not
    // take the list for complete. Every window is hidden now, so each note
    // belongs to this one: a box of its own would be the last window, and
    // closing it would end the program.
    if (outcome.foldersNotRead > 0)
        gravlin::showPlainMessage(this, gravlin::search_messages::foldersNotRead(outcome.foldersNotRead,
                                                                                 outcome.foldersNotReadNamed));
    // A content cache that could not be used as it was: the search read
    // every file instead, and the user may wonder why it took long.
    if (!cacheNote.isEmpty())
        gravlin::showPlainMessage(this, cacheNote);

    // A failed content comparison is told as such, anything else as an abort.
    if (outcome.ended != gravlin::RunOutcome::Complete || m_session->aborted()) {
        gravlin::showRunNotEnded(this, outcome.ended);
        show();
        return;
    }
    // So are the files the content rule could not read: the user must not
    // take the groups for complete.
    if (!notCompared.isEmpty())
        gravlin::showPlainMessage(this, notCompared);
    const int found = files.Count();
    const double total = found > 0 ? m_list->SetDataTofrmList() : 0;
    if (found == 0) {
        gravlin::showNothingFound(this);
        show();
        return;
    }
    m_list->showFoundTotals(found, total);
    if (condition.autoSelect != gravlin::AutoSelectMode::None)
        m_list->AutoSelect(condition);
    m_list->ShowModal();
    show();
}
