#include "app/TfrmMain.h"

#include <functional>

#include <QCloseEvent>
#include <QCollator>
#include <QFile>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/TAboutBox.h"
#include "archiver/archiver_library.h"
#include "common/event_pump.h"
#include "common/help_window.h"
#include "common/message_dialog.h"
#include "results/TfrmList.h"
#include "search/TfrmSearch.h"
#include "search/archive_listing.h"
#include "search/messages.h"
#include "selection/TfrmCondition.h"
#include "selection/messages.h"
#include "selection/search_run.h"
#include "ui_TfrmMain.h"

namespace {
constexpr int kClientWidth = 553;
constexpr int kClientHeight = 273;
constexpr int kFolderRole = Qt::UserRole + 1;

QString displayPath(const std::string &bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}
} // namespace

TfrmMain::TfrmMain(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::TfrmMain>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/gravlin-64.png")));

    // The folder tree: every folder from the root down, hidden ones too,
    // loaded a level at a time as the user opens it.
    m_folders = new QFileSystemModel(this);
    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    m_folders->setReadOnly(true);
    m_folders->setRootPath(QStringLiteral("/"));
    m_ui->DirectoryListBox1->setModel(m_folders);
    for (int column = 1; column < m_folders->columnCount(); ++column)
        m_ui->DirectoryListBox1->hideColumn(column);
    m_ui->DirectoryListBox1->expand(m_folders->index(QStringLiteral("/")));

    connect(m_ui->DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmMain::DirectoryListBox1Change);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);
    connect(m_ui->SelectList, &QListWidget::itemDoubleClicked, this, &TfrmMain::SelectListDblClick);
    connect(m_ui->btOK, &QPushButton::clicked, this, &TfrmMain::btOKClick);
    connect(m_ui->btHelp, &QPushButton::clicked, this, &TfrmMain::btHelpClick);
    connect(m_ui->btEnd, &QPushButton::clicked, this, &TfrmMain::btEndClick);
    connect(m_ui->mnuEnd, &QAction::triggered, this, &TfrmMain::btEndClick);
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
    // Without the archiver library there is no archive search and no
    // compression; once switched off they stay off for the run.
    if (gravlin::archiverLibraryLoadable())
        return;
    m_ui->chkLZH->setChecked(false);
    m_ui->chkLZH->setEnabled(false);
    if (m_list)
        m_list->disableCompression();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (m_list)
        m_list->FileList.Clear();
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
    // A tree item without a folder keeps the last folder shown.
    const QModelIndex current = m_ui->DirectoryListBox1->currentIndex();
    if (current.isValid()) {
        const QString path = m_folders->filePath(current);
        if (!path.isEmpty())
            m_currentFolder = QFile::encodeName(path).toStdString();
    }
    m_ui->CurrentSelect->setText(displayPath(m_currentFolder));
    // Nothing to add until the tree has reported a folder.
    m_ui->Button1->setEnabled(!m_currentFolder.empty());
}

void TfrmMain::selectFolderInTree(const QString &path)
{
    const QModelIndex index = m_folders->index(path);
    m_ui->DirectoryListBox1->setCurrentIndex(index);
    m_ui->DirectoryListBox1->scrollTo(index);
}

void TfrmMain::addFolderSorted(const std::string &folder)
{
    // The list stays in alphabetical order without regard to case, by the
    // user's locale, as a sorted list box keeps it.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QString text = displayPath(folder);
    int row = 0;
    while (row < m_ui->SelectList->count() && collator.compare(m_ui->SelectList->item(row)->text(), text) <= 0)
        ++row;
    auto *item = new QListWidgetItem(text);
    item->setData(kFolderRole, QByteArray::fromStdString(folder));
    m_ui->SelectList->insertItem(row, item);
}

void TfrmMain::Button1Click()
{
    if (m_currentFolder.empty())
        return;
    addFolderSorted(m_currentFolder);
    CheckFindButton();
}

void TfrmMain::Button2Click()
{
    QListWidgetItem *item = m_ui->SelectList->currentItem();
    if (item && item->isSelected())
        delete item;
    CheckFindButton();
}

void TfrmMain::SelectListDblClick()
{
    const QListWidgetItem *item = m_ui->SelectList->currentItem();
    if (!item || !item->isSelected())
        return;
    gravlin::showPlainMessage(this, item->text());
}

void TfrmMain::CheckFindButton()
{
    m_ui->btOK->setEnabled(m_ui->SelectList->count() > 0);
}

std::vector<std::string> TfrmMain::searchFolders() const
{
    std::vector<std::string> folders;
    for (int row = 0; row < m_ui->SelectList->count(); ++row)
        folders.push_back(m_ui->SelectList->item(row)->data(kFolderRole).toByteArray().toStdString());
    return folders;
}

void TfrmMain::setSearchFolders(const std::vector<std::string> &folders)
{
    m_ui->SelectList->clear();
    for (const std::string &folder : folders)
        addFolderSorted(folder);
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
    m_progress = progress;
    m_conditionDialog = conditionDialog;
}

void TfrmMain::SearchLZH(const std::string &archivePath)
{
    TFile &files = m_list->FileList;
    gravlin::searchLzh(m_list->Unlha1, archivePath, files,
                       [this, &files](const std::string &message, const std::string &archive, const std::string &reason) {
                           // The count in the progress window is brought up to date
                           // first: the box halts the scan for as long as it shows.
                           m_progress->setFoundCount(files.Count());
                           QString details = QFile::decodeName(QByteArray::fromStdString(archive));
                           if (!reason.empty())
                               details += QStringLiteral("\n") + QString::fromStdString(reason);
                           gravlin::showPlainMessage(m_progress, QString::fromStdString(message), details);
                       });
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

    m_progress->ShowMode = gravlin::ProgressMode::Searching;
    m_progress->show();
    m_list->AbortSearch = false;
    m_list->SetSearchFileName();
    TFile &files = m_list->FileList;

    // The scan's tick lets events through every ~15 ms, showing how many
    // files were found so far, and stops when the user aborts.
    const gravlin::Tick pump = gravlin::eventPumpTick(m_list->AbortSearch,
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
    const gravlin::SearchOutcome outcome = gravlin::runSearch(
        files, request, condition, *m_list, [this](const std::string &archive) { SearchLZH(archive); }, tick,
        [this, &files] { m_progress->setFoundCount(files.Count()); });
    // The folders dropped as redundant are gone from the list for good.
    setSearchFolders(request.folders);
    m_progress->hide();
    const int notCompared = m_list->takeContentNotCompared();

    // Missed folders are told once, whatever comes next: the user must not
    // take the list for complete. Every window is hidden now, so each note
    // belongs to this one: a box of its own would be the last window, and
    // closing it would end the program.
    if (outcome.foldersNotRead > 0)
        gravlin::showPlainMessage(this, gravlin::search_messages::foldersNotRead(outcome.foldersNotRead,
                                                                                 outcome.foldersNotReadNamed));

    if (outcome.ended == gravlin::RunOutcome::Failed) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::selection_messages::kContentFailed));
        show();
        return;
    }
    if (outcome.ended == gravlin::RunOutcome::Aborted || m_list->AbortSearch) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::search_messages::kSearchAborted));
        show();
        return;
    }
    // So are the files the content rule could not read: the user must not
    // take the groups for complete.
    if (notCompared > 0)
        gravlin::showPlainMessage(this, gravlin::selection_messages::contentNotCompared(notCompared));
    const int found = files.Count();
    const double total = found > 0 ? m_list->SetDataTofrmList() : 0;
    if (found == 0) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::search_messages::kNothingFound));
        show();
        return;
    }
    m_list->showFoundTotals(found, total);
    if (condition.autoSelect != gravlin::AutoSelectMode::None)
        m_list->AutoSelect();
    m_list->ShowModal();
    show();
}
