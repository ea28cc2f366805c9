#include "app/TfrmMain.h"

#include <QCloseEvent>
#include <QCollator>
#include <QFile>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/TAboutBox.h"
#include "app/help_window.h"
#include "app/message_dialog.h"
#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "results/TfrmList.h"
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
    if (frmList)
        frmList->disableCompression();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (frmList)
        frmList->FileList.Clear();
    gravlin::HelpWindow::quit();
    event->accept();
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
