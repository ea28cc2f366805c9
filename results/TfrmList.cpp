#include "results/TfrmList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "archiver/messages.h"
#include "common/display_format.h"
#include "common/file_url.h"
#include "common/file_dialog.h"
#include "common/help_window.h"
#include "common/latest_aside.h"
#include "common/message_dialog.h"
#include "fileops/file_operations.h"
#include "fileops/link_replace.h"
#include "fileops/messages.h"
#include "fileops/operation_progress.h"
#include "fileops/view_copies.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmOperationProgress.h"
#include "results/TfrmSortCondition.h"
#include "results/file_list_model.h"
#include "results/longest_names.h"
#include "results/messages.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "search/messages.h"
#include "selection/TfrmCondition.h"
#include "selection/freed_space.h"
#include "selection/messages.h"
#include "session/messages.h"
#include "session/session_paths.h"
#include "ui_TfrmList.h"

namespace {

constexpr int kColumnsWithWidth = 5;
constexpr int kGridMargin = 8;
// The name column, fitted to its longest names, takes at most this share (in
// percent) of the grid; the names measured for it are this many of the
// widest by character count.
constexpr int kNameColumnShare = 30;
constexpr std::size_t kNamesMeasured = 32;

// The first character of a format that is no letter of a date or time field:
// the locale's separator ("/" in 1996/09/15, "." in 15.09.96).
QString separatorOf(const QString &format, const QString &fallback)
{
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetter() && !c.isSpace())
            return QString(c);
    }
    return fallback;
}

// The grid's font by its name in the settings. "Terminal", the grid's font
// where the program began, is no font here: the system's fixed-width font
// stands in for it. Other names the system lacks get a fixed-pitch font
// that resembles them.
QFont gridFontNamed(const std::string &name)
{
    const QString family = QString::fromStdString(name);
    if (family.compare(QStringLiteral("Terminal"), Qt::CaseInsensitive) == 0) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFontMetrics metrics(fixed);
        if (metrics.horizontalAdvance(QStringLiteral("iiii")) != metrics.horizontalAdvance(QStringLiteral("WWWW"))) {
            // A desktop whose theme names no fixed-width font.
            fixed.setFamilies({QStringLiteral("monospace")});
            fixed.setStyleHint(QFont::TypeWriter);
        }
        return fixed;
    }
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// The family's style that draws a font's weight and slant: the font
// dialog opens on a font's style by its name, and a family whose regular
// face is called "Book" (or "Medium", ...) has no style called "Normal",
// where the dialog fell back to its first style, which may be "Bold". A
// family without a slanted face gets its upright style of the nearest
// weight: the grid draws that face slanted.
QString styleDrawing(const QString &family, const QFont &font)
{
    // Weights run from 1 to 1000: any weight is nearer than the other slant.
    constexpr int kOtherSlant = 1000;
    QString best;
    int bestDistance = std::numeric_limits<int>::max();
    for (const QString &style : QFontDatabase::styles(family)) {
        // Oblique slants as italic does (QFontDatabase::italic() tells
        // italic only).
        const QFont face = QFontDatabase::font(family, style, font.pointSize());
        const int distance =
            std::abs(face.weight() - font.weight()) + (face.italic() != font.italic() ? kOtherSlant : 0);
        if (distance < bestDistance) {
            best = style;
            bestDistance = distance;
        }
    }
    return best;
}

QEventLoop *&modalLoop()
{
    static QEventLoop *loop = nullptr;
    return loop;
}

} // namespace

TfrmList::TfrmList(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::TfrmList>())
{
    m_ui->setupUi(this);
    // The command code reaches the form's parts through these.
    m_cansel = m_ui->Cansel1;
    m_find = m_ui->Find1;
    m_sort = m_ui->Sort1;
    m_saveAs = m_ui->SaveAs1;
    m_copy = m_ui->Copy1;
    m_move = m_ui->Move1;
    m_delete = m_ui->Delete1;
    m_compress = m_ui->Compress1;
    m_fontAction = m_ui->Font1;
    m_help = m_ui->Help1;
    m_trash = m_ui->Trash;
    m_keepOne = m_ui->KeepOneOfEach1;
    m_toolBar = m_ui->ToolBar;
    m_lblFindNum = m_ui->lblFindNum;
    m_lblFindSize = m_ui->lblFindSize;
    m_lblSelectNum = m_ui->lblSelectNum;
    m_lblSelectSize = m_ui->lblSelectSize;
    m_gridGroup = m_ui->GroupBox3;

    // Each tool bar button has its menu item; both run one handler. The
    // buttons are named and described after their commands.
    for (QAction *action : m_toolBar->actions()) {
        QWidget *button = m_toolBar->widgetForAction(action);
        button->setObjectName(action->property("buttonName").toString());
        button->setToolTip(action->toolTip());
        button->setAccessibleName(action->toolTip());
    }

    // The grid over the found files, in the font the settings name. It is
    // made here and then put into its frame: made by the form, its column
    // titles were seen to keep the window's font instead of the grid's.
    m_model = new gravlin::FileListModel(m_session.list(), this);
    m_grid = new gravlin::ResultGridView;
    m_grid->setObjectName(QStringLiteral("ResultList"));
    m_grid->setAccessibleName(QString::fromUtf8(gravlin::results_messages::kResultGridName));
    m_grid->setModel(m_model);
    m_grid->setShowGrid(true);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    m_grid->horizontalHeader()->setSectionsClickable(false);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setMinimumSectionSize(8);
    m_grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->installEventFilter(this);
    m_grid->horizontalHeader()->viewport()->installEventFilter(this);
    m_grid->viewport()->installEventFilter(this);
    m_ui->gridLayout->addWidget(m_grid);

    m_popup = new QMenu(this);
    m_popup->addAction(m_ui->ResetSelect);
    m_popup->addAction(m_ui->SetSelect);
    m_popup->addSeparator();
    m_popup->addAction(m_keepOne);
    createLookCommands();
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_popup->popup(m_grid->viewport()->mapToGlobal(at)); });
    connect(m_ui->ResetSelect, &QAction::triggered, this, &TfrmList::ResetSelectClick);
    connect(m_ui->SetSelect, &QAction::triggered, this, &TfrmList::SetSelectClick);

    // The clock fills the status bar.
    m_clock = new QLabel;
    m_clock->setObjectName(QStringLiteral("PrtNow"));
    m_clock->setAccessibleDescription(QStringLiteral("PrtNow"));
    statusBar()->addWidget(m_clock, 1);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TfrmList::Timer1Timer);

    connect(m_grid, &gravlin::ResultGridView::cellSelected, this, &TfrmList::ResultListSelectCell);
    connect(m_cansel, &QAction::triggered, this, &TfrmList::spdCanClick);
    connect(m_find, &QAction::triggered, this, &TfrmList::spdFindClick);
    connect(m_sort, &QAction::triggered, this, &TfrmList::spdSortClick);
    connect(m_saveAs, &QAction::triggered, this, &TfrmList::spdSaveAsClick);
    connect(m_fontAction, &QAction::triggered, this, &TfrmList::spdFontClick);
    connect(m_help, &QAction::triggered, this, &TfrmList::spdHelpClick);
    connect(m_delete, &QAction::triggered, this, &TfrmList::spdDelClick);
    connect(m_copy, &QAction::triggered, this, &TfrmList::spdCopyClick);
    connect(m_move, &QAction::triggered, this, &TfrmList::spdMoveClick);
    connect(m_compress, &QAction::triggered, this, &TfrmList::spdLhaClick);
    connect(m_keepOne, &QAction::triggered, this, &TfrmList::KeepOneOfEachClick);
    // The space the marks free shows in the status line; the replace
    // commands follow in their own part of the menus.
    setUpFreedSpaceLine();
    createReplaceCommands();
    createKeptResultCommands();

    // The content comparison tells how far it has come in the progress
    // window, in place of the found count.
    m_session.content()->progress = [this](const QString &text) {
        if (m_progress)
            m_progress->setProgressText(text);
    };
    // While a work of the session runs, the commands are off and the grid
    // is kept from a list that changes.
    m_session.workStarting = [this](gravlin::WorkEffect effect) { workStarting(effect); };
    m_session.workEnded = [this](gravlin::WorkEffect effect) { workEnded(effect); };

    FormCreate();
}

TfrmList::~TfrmList() = default;

void TfrmList::FormCreate()
{
    m_settings = gravlin::readListSettings(gravlin::settingsFilePath());
    const gravlin::ListSettings &settings = m_settings;
    m_session.content()->settings.threads = settings.contentThreads;
    m_contentWidth = settings.contentColumnWidth;
    QFont font = gridFontNamed(settings.fontName);
    font.setPointSize(settings.fontSize > 0 ? settings.fontSize : gravlin::ListSettings{}.fontSize);
    font.setBold(settings.fontBold);
    font.setItalic(settings.fontItalic);
    setGridFont(font);
    m_settingsFontName = settings.fontName;
    m_settingsFontFamily = QFontInfo(font).family();
    m_trash->setChecked(settings.useTrash);
    // Widths are set once the font is, as the fitting ones are measured in it.
    for (int column = 0; column < kColumnsWithWidth; ++column) {
        int width = settings.columnWidths[static_cast<std::size_t>(column)];
        if (column == gravlin::FileListModel::NameColumn) {
            m_nameFits = width == gravlin::kFittingWidth;
            if (m_nameFits)
                continue; // fitted to the names once there are some
        }
        if (width == gravlin::kFittingWidth) {
            const auto which = static_cast<gravlin::FileListModel::Column>(column);
            width = m_grid->widthShowingWhole(column, gravlin::FileListModel::widestTexts(which));
        }
        m_grid->horizontalHeader()->resizeSection(column, width);
    }
    FormResize();
}

void TfrmList::setGridFont(const QFont &font)
{
    m_grid->setFont(font);
    m_grid->verticalHeader()->setMinimumSectionSize(1);
    m_grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 2);
}

void TfrmList::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    showMaximized();
    QEventLoop loop;
    modalLoop() = &loop;
    loop.exec(QEventLoop::DialogExec);
    modalLoop() = nullptr;
}

void TfrmList::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmList::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        FormHide();
}

void TfrmList::FormShow()
{
    CountSelectFiles();
    Timer1Timer();
    m_timer->start();
    FormResize();
}

void TfrmList::FormHide()
{
    m_timer->stop();
}

void TfrmList::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfrmList::FormResize()
{
    fitNameColumn();
    QHeaderView *header = m_grid->horizontalHeader();
    int used = 0;
    for (int column = 0; column < kColumnsWithWidth; ++column)
        used += header->sectionSize(column);
    if (m_model->showsContent())
        used += header->sectionSize(gravlin::FileListModel::ContentColumn);
    const int rest = m_grid->viewport()->width() - used - kGridMargin;
    header->resizeSection(gravlin::FileListModel::PathColumn, std::max(rest, header->minimumSectionSize()));
}

bool TfrmList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::Resize) {
        FormResize();
    } else if (event->type() == QEvent::MouseButtonRelease
               && (watched == m_grid->horizontalHeader()->viewport() || watched == m_grid->viewport())) {
        // A column border dragged by the user: column 5 follows on release.
        QTimer::singleShot(0, this, &TfrmList::FormResize);
    }
    return QMainWindow::eventFilter(watched, event);
}

double TfrmList::SetDataTofrmList()
{
    return fillGrid(true);
}

double TfrmList::fillGrid(bool abortable, bool keepMarks)
{
    // The grid always shows the list as it is now. The content column's
    // width is kept while the column is away. The model is reset before the
    // pass over the list: a reset over a million rows takes a while, and the
    // windows' thread handles its events between the two.
    QHeaderView *header = m_grid->horizontalHeader();
    if (m_model->showsContent())
        m_contentWidth = header->sectionSize(gravlin::FileListModel::ContentColumn);
    m_model->reload();
    contentColumnChanged();
    std::vector<std::string> widest;
    const bool fitNames = m_nameFits;
    const auto measure = [&] {
        if (fitNames)
            widest = gravlin::longestNames(m_session.list(), kNamesMeasured);
    };
    gravlin::ClearedMarks cleared;
    if (keepMarks) {
        m_session.runWork(
            [&](const gravlin::Tick &) {
                for (const TAFile &file : m_session.list())
                    cleared.bytes += static_cast<double>(file.Size);
                measure();
                return true;
            },
            gravlin::WorkEffect::ReadsList);
        cleared.complete = true;
    } else {
        cleared = m_session.clearMarks(abortable, measure);
    }
    const bool complete = cleared.complete;
    const double total = cleared.bytes;
    if (complete && fitNames) {
        m_widestNames.clear();
        for (const std::string &name : widest)
            m_widestNames << QFile::decodeName(QByteArray::fromStdString(name));
        FormResize();
    }
    // Every mark was just cleared.
    if (complete && !keepMarks)
        showSelectionCounts(0, 0);
    else if (keepMarks)
        CountSelectFiles();
    enableContentCommands();
    return total;
}

bool TfrmList::nameColumnFits() const
{
    // A width other than the one last fitted was set by the user (a dragged
    // border, a double click on it).
    return m_nameFits
        && (m_fittedNameWidth == 0
            || m_grid->horizontalHeader()->sectionSize(gravlin::FileListModel::NameColumn) == m_fittedNameWidth);
}

void TfrmList::fitNameColumn()
{
    m_nameFits = nameColumnFits();
    if (!m_nameFits)
        return;
    const int column = gravlin::FileListModel::NameColumn;
    // The title shows whole in any case; the names as far as the share goes.
    const int title = m_grid->widthShowingWhole(column, {});
    const int names = m_grid->widthShowingWhole(column, m_widestNames);
    const int share = m_grid->viewport()->width() * kNameColumnShare / 100;
    m_fittedNameWidth = std::max(title, std::min(names, share));
    m_grid->horizontalHeader()->resizeSection(column, m_fittedNameWidth);
}

void TfrmList::contentColumnChanged()
{
    if (m_model->showsContent()) {
        QHeaderView *header = m_grid->horizontalHeader();
        const int column = gravlin::FileListModel::ContentColumn;
        if (m_contentWidth == gravlin::kFittingWidth)
            m_contentWidth = m_grid->widthShowingWhole(column, gravlin::FileListModel::widestTexts(
                                                                   gravlin::FileListModel::ContentColumn));
        header->resizeSection(column, m_contentWidth);
    }
    FormResize();
    enableContentCommands();
}

void TfrmList::enableContentCommands()
{
    m_keepOne->setEnabled(!m_session.busy() && m_session.hasContentGroups());
    enableReplaceCommands();
    if (m_recompare) {
        m_saveResult->setEnabled(!m_session.busy());
        m_openResult->setEnabled(!m_session.busy());
        m_recompare->setEnabled(!m_session.busy() && m_session.changedCount() > 0);
    }
}

void TfrmList::KeepOneOfEachClick()
{
    // A running file operation reads the marks as it goes.
    if (m_session.busy())
        return;
    // The user says how the file that stays is chosen, starting from the
    // choice of last time; Cancel leaves the marks and the choice alone.
    TfrmKeepChoice dialog(m_session.list(), m_settings.keepChoice, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Written with the other settings when the window closes.
    m_settings.keepChoice = dialog.choice();
    m_session.keepOneOfEach(m_settings.keepChoice);
    marksChanged(0, m_session.list().Count() - 1);
    CountSelectFiles();
}

void TfrmList::setUpFreedSpaceLine()
{
    m_lblFreedSpace = new QLabel;
    m_lblFreedSpace->setObjectName(QStringLiteral("lblFreedSpace"));
    statusBar()->addPermanentWidget(m_lblFreedSpace);
    m_freedSpace = std::make_unique<gravlin::LatestAside>(this);
}

void TfrmList::showFreedSpace()
{
    // The count looks at every marked file on disk (100,000 marks take a
    // good part of a second): it runs aside, on the marks as they are now,
    // and an answer shows only while the marks have not changed since.
    m_lblFreedSpace->setText(gravlin::results_messages::freedByDeletePending());
    m_freedSpace->ask([this, marked = m_session.marked()](const gravlin::Tick &stillWanted) {
        const std::optional<gravlin::FreedSpace> freed = gravlin::countFreedSpace(marked.files(), stillWanted);
        std::function<void()> show;
        if (freed)
            show = [this, bytes = static_cast<double>(freed->bytes)] {
                m_lblFreedSpace->setText(gravlin::results_messages::freedByDelete(bytes));
            };
        return show;
    });
}

bool TfrmList::mayLoseEveryCopy()
{
    const int groups = m_session.contentGroupsLosingEveryCopy();
    if (groups == 0)
        return true;
    return gravlin::askWarning(this, gravlin::results_messages::everyCopyMarked(groups),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void TfrmList::CountSelectFiles()
{
    // The marks may have been changed on the list itself: taken afresh.
    m_session.marksChangedOnList();
    const gravlin::MarkedFiles &marked = m_session.marked();
    showSelectionCounts(marked.count(), marked.bytes());
}

void TfrmList::showSelectionCounts(double count, double bytes)
{
    m_lblSelectNum->setText(gravlin::formatWholeNumber(count));
    m_lblSelectSize->setText(gravlin::formatByteTotal(bytes));
    m_anyMarked = count > 0;
    enableReplaceCommands();
    showFreedSpace();
}

void TfrmList::showFoundTotals(double count, double bytes)
{
    m_lblFindNum->setText(gravlin::formatWholeNumber(count));
    m_lblFindSize->setText(gravlin::formatByteTotal(bytes));
}

void TfrmList::marksChanged(int firstRow, int lastRow)
{
    m_session.marksChangedOnList();
    m_model->marksChanged(firstRow, lastRow);
}

void TfrmList::ResultListSelectCell(const QModelIndex &cell)
{
    if (!cell.isValid() || cell.column() != gravlin::FileListModel::MarkColumn)
        return;
    // A running file operation reads the marks as it goes: the session
    // refuses then.
    const int index = cell.row();
    if (!m_session.toggleMark(index))
        return;
    m_model->marksChanged(index, index);
    // The session keeps the count as marks turn over: a click costs no
    // pass over the list.
    const gravlin::MarkedFiles &marked = m_session.marked();
    showSelectionCounts(marked.count(), marked.bytes());
}

void TfrmList::setAllMarks(bool selected)
{
    if (!m_session.setAllMarks(selected))
        return;
    m_model->marksChanged(0, m_session.list().Count() - 1);
    CountSelectFiles();
}

void TfrmList::ResetSelectClick()
{
    setAllMarks(false);
}

void TfrmList::SetSelectClick()
{
    setAllMarks(true);
}

bool TfrmList::useTrash() const
{
    return m_trash->isChecked();
}

void TfrmList::Timer1Timer()
{
    // The day in the same form as the grid's Date column.
    const QLocale locale;
    const QString timeSeparator = separatorOf(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
    const QTime now = QTime::currentTime();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value % 100, 2, 10, QLatin1Char('0')); };
    m_clock->setText(QStringLiteral("Today = ") + locale.toString(QDate::currentDate(), gravlin::shortDateFormat())
                     + QStringLiteral(" , Time = ") + two(now.hour()) + timeSeparator + two(now.minute()));
}

void TfrmList::spdCanClick()
{
    close();
}

void TfrmList::closeEvent(QCloseEvent *event)
{
    // A file operation works on the list until it has finished.
    if (m_session.busy()) {
        event->ignore();
        return;
    }
    FormCloseQuery();
    event->accept();
    QMainWindow::closeEvent(event);
    if (modalLoop())
        modalLoop()->quit();
}

bool TfrmList::FormCloseQuery()
{
    // Keys the window has no control for (the reader threads) go back as
    // they were read.
    gravlin::ListSettings settings = m_settings;
    const QFont font = m_grid->font();
    settings.fontName = QFontInfo(font).family() == m_settingsFontFamily ? m_settingsFontName
                                                                         : font.family().toStdString();
    settings.fontSize = font.pointSize() > 0 ? font.pointSize() : gravlin::ListSettings{}.fontSize;
    settings.fontBold = font.bold();
    settings.fontItalic = font.italic();
    for (int column = 0; column < kColumnsWithWidth; ++column)
        settings.columnWidths[static_cast<std::size_t>(column)] = m_grid->horizontalHeader()->sectionSize(column);
    // A fitted name column is fitted again next time, to the names shown then.
    if (nameColumnFits())
        settings.columnWidths[gravlin::FileListModel::NameColumn] = gravlin::kFittingWidth;
    settings.useTrash = m_trash->isChecked();
    settings.contentColumnWidth = m_model->showsContent()
        ? m_grid->horizontalHeader()->sectionSize(gravlin::FileListModel::ContentColumn)
        : m_contentWidth;
    const gravlin::SettingsWriteStatus status = gravlin::writeListSettings(gravlin::settingsFilePath(), settings);
    // The window closes all the same; a settings file that cannot be
    // written is reported once a run, not at every close.
    if (!status.ok && !m_settingsFailureReported) {
        m_settingsFailureReported = true;
        gravlin::showError(this, gravlin::settingsWriteFailureText(status.fileName));
    }
    return true;
}

void TfrmList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        spdHelpClick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmList::spdHelpClick()
{
    gravlin::HelpWindow::instance().showContext(gravlin::HelpWindow::ResultListTopic);
}

// ---- Looking at a file before choosing -----------------------------------

void TfrmList::createLookCommands()
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_openFile = new QAction(QString::fromUtf8(gravlin::results_messages::kOpenCommand), this);
    m_openFile->setObjectName(QStringLiteral("OpenFile1"));
    m_openFolder = new QAction(QString::fromUtf8(gravlin::results_messages::kOpenFolderCommand), this);
    m_openFolder->setObjectName(QStringLiteral("OpenFolder1"));
    QAction *first = m_popup->actions().value(0);
    m_popup->insertAction(first, m_openFile);
    m_popup->insertAction(first, m_openFolder);
    m_popup->insertSeparator(first);
    m_openFile->setEnabled(false);
    m_openFolder->setEnabled(false);
    connect(m_openFile, &QAction::triggered, this, &TfrmList::OpenFileClick);
    connect(m_openFolder, &QAction::triggered, this, &TfrmList::OpenFolderClick);
    // Connected before the pop-up shows, so the row is known by then.
    connect(m_grid, &QWidget::customContextMenuRequested, this, &TfrmList::lookRowRequested);
}

void TfrmList::lookRowRequested(const QPoint &at)
{
    // While a work runs, the rows may be about to change under the menu.
    const QModelIndex under = m_grid->indexAt(at);
    const int row = under.isValid() ? under.row() : m_grid->currentIndex().row();
    m_lookRow = !m_session.busy() && row >= 0 && row < m_session.list().Count() ? row : -1;
    m_openFile->setEnabled(m_lookRow >= 0);
    m_openFolder->setEnabled(m_lookRow >= 0);
}

const TAFile *TfrmList::lookFile() const
{
    if (m_session.busy() || m_lookRow < 0 || m_lookRow >= m_session.list().Count())
        return nullptr;
    return &m_session.list().Items(m_lookRow);
}

gravlin::ViewCopies &TfrmList::viewCopies()
{
    if (!m_viewCopies)
        m_viewCopies = std::make_unique<gravlin::ViewCopies>();
    return *m_viewCopies;
}

void TfrmList::OpenFileClick()
{
    const TAFile *file = lookFile();
    if (!file)
        return;
    std::string path = file->Path + file->Name;
    if (gravlin::isArchiveEntry(*file) && !extractForLook(*file, path))
        return;
    openLookPath(path);
}

void TfrmList::OpenFolderClick()
{
    // An entry's folder is the one that holds its archive.
    const TAFile *file = lookFile();
    if (!file)
        return;
    openLookPath(gravlin::isArchiveEntry(*file) ? gravlin::archiveFolder(file->Path) : std::string(file->Path));
}

bool TfrmList::extractForLook(const TAFile &entry, std::string &copy)
{
    // A large entry takes a while: it is taken out beside the windows'
    // thread, the commands off meanwhile. The work reads only its own copy
    // of the entry's names, never the list.
    const std::string archive = entry.Path;
    // An entry whose bytes were compared comes out only from the archive
    // they were compared in.
    const gravlin::ArchiverStatus status = m_session.extractCopy(viewCopies(), entry, copy);
    if (status.ok())
        return true;
    if (status.code() == ESTALE) {
        gravlin::showWarning(this, gravlin::results_messages::archiveChangedSinceCompared(
                                       QString::fromStdString(entry.Name), QFile::decodeName(archive.c_str())));
        return false;
    }
    gravlin::showPlainMessage(this,
                              gravlin::results_messages::entryNotExtracted(QString::fromStdString(entry.Name),
                                                                           QFile::decodeName(archive.c_str())),
                              QString::fromStdString(gravlin::archiver_messages::reasonFor(status.result())));
    return false;
}

void TfrmList::openLookPath(const std::string &path)
{
    if (!openUrl(gravlin::fileUrl(path)))
        gravlin::showWarning(this, gravlin::results_messages::notOpened(QFile::decodeName(path.c_str())));
}

void TfrmList::spdFontClick()
{
    // The dialog is opened on the font the grid really shows: a family the
    // system lacks or an alias ("monospace") is not in the dialog's list.
    QFont shown = m_grid->font();
    shown.setFamilies({QFontInfo(shown).family()});
    shown.setStyleName(styleDrawing(shown.families().constFirst(), shown));
    QFontDialog dialog(shown, this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    // Face, style and size only: the effects (the group of check boxes,
    // whatever its title in the user's language) are not offered. The
    // sample beside them takes no height of its own, so it keeps theirs.
    QGroupBox *effects = nullptr;
    QGroupBox *sample = nullptr;
    for (QGroupBox *box : dialog.findChildren<QGroupBox *>()) {
        if (box->findChild<QCheckBox *>())
            effects = box;
        else if (box->findChild<QLineEdit *>())
            sample = box;
    }
    if (effects) {
        if (sample)
            sample->setMinimumHeight(effects->sizeHint().height());
        effects->hide();
    }
    // What the dialog shows before the user changes anything: the face that
    // draws the grid's font, or the nearest one the family has.
    const QFont opened = dialog.currentFont();
    if (dialog.exec() != QDialog::Accepted)
        return;
    QFont font = dialog.selectedFont();
    // OK without a change keeps the grid's font as it is, bold and italic
    // included: the style's own weight may differ a little from the one
    // asked for, and a family may have no face of the grid's slant.
    if (font.families() == opened.families() && font.styleName() == opened.styleName()
        && font.pointSize() == opened.pointSize())
        return;
    // The grid's font is what the settings keep: family, size, bold, italic.
    font.setStyleName(QString());
    font.setUnderline(false);
    font.setStrikeOut(false);
    setGridFont(font);
}

void TfrmList::spdSortClick()
{
    TfrmSortCondition dialog(this);
    dialog.offerContentKey(m_session.hasContentGroups());
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_progress->ShowMode = gravlin::ProgressMode::Sorting;
    m_progress->show();
    hide();
    // The sort cannot be stopped from here (the progress window offers no
    // abort), but the window keeps breathing while a long list is sorted.
    m_session.sort(dialog.sortItem(), dialog.sortCond() == gravlin::SortOrder::Ascending);
    SetDataTofrmList();
    m_progress->hide();
    show();
}

QFileDialog *TfrmList::saveDialog()
{
    if (!m_saveDialog) {
        m_saveDialog = gravlin::newFileDialog(this);
        m_saveDialog->setObjectName(QStringLiteral("SaveDialog1"));
        m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_saveDialog->setFileMode(QFileDialog::AnyFile);
        m_saveDialog->setDefaultSuffix(QStringLiteral("txt"));
    }
    return m_saveDialog;
}

void TfrmList::spdSaveAsClick()
{
    QFileDialog *dialog = saveDialog();
    const QStringList filters = {QString::fromUtf8(gravlin::results_messages::kTextFileFilter),
                                 QString::fromUtf8(gravlin::results_messages::kCsvFileFilter),
                                 QString::fromUtf8(gravlin::results_messages::kAnyFileFilter)};
    // The last confirmed file type is kept by its position in the list.
    const int lastType = std::max(0, static_cast<int>(dialog->nameFilters().indexOf(dialog->selectedNameFilter())));
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters[std::min(lastType, static_cast<int>(filters.size()) - 1)]);
    dialog->setWindowTitle(QString::fromUtf8(gravlin::results_messages::kSaveListTitle));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString fileName = dialog->selectedFiles().constFirst();
    if (m_session.exportList(QFile::encodeName(fileName).toStdString()))
        gravlin::showInformation(this, gravlin::results_messages::listSaved(fileName));
    else
        gravlin::showError(this, QString::fromUtf8(gravlin::results_messages::kListNotSaved));
}

void TfrmList::disableCompression()
{
    m_compressionEnabled = false;
    m_compress->setEnabled(false);
}

void TfrmList::setStandingWindows(TfrmSearch *progress, TfrmCondition *conditionDialog)
{
    m_progress = progress;
    m_conditionDialog = conditionDialog;
}

void TfrmList::workStarting(gravlin::WorkEffect effect)
{
    // The window is hidden during a search's or a refinement's rules; shown,
    // it must neither draw a list that changes nor start a command on it
    // meanwhile. A hold the window took itself (for a delete or a move,
    // until AfterDelete) stays after the work.
    m_workHeldList = effect == gravlin::WorkEffect::ChangesList && !m_model->listHeld();
    m_workStoppedDrawing = m_workHeldList && isVisible() && m_grid->updatesEnabled();
    if (m_workHeldList)
        m_model->holdList();
    if (m_workStoppedDrawing)
        m_grid->setUpdatesEnabled(false);
    lockCommands(true);
}

void TfrmList::workEnded(gravlin::WorkEffect)
{
    lockCommands(false);
    if (std::exchange(m_workHeldList, false))
        m_model->releaseList();
    if (std::exchange(m_workStoppedDrawing, false))
        m_grid->setUpdatesEnabled(true);
}

int TfrmList::DeleteTrue()
{
    // Dropping the gone entries of a long list takes a while: it runs aside,
    // with the commands off and the grid kept from the list it changes
    // until AfterDelete shows it again.
    holdGrid();
    return m_session.DeleteTrue();
}

void TfrmList::AutoSelect(const gravlin::Condition &condition)
{
    const gravlin::FileTotals selected = m_session.AutoSelect(condition);
    // Every file's flag was written; the grid shows them all anew, and the
    // counts are those of the files just selected.
    marksChanged(0, m_session.list().Count() - 1);
    showSelectionCounts(selected.count, selected.bytes);
}

void TfrmList::spdFindClick()
{
    m_session.clearAbort();
    if (m_conditionDialog->exec() != QDialog::Accepted)
        return;
    const gravlin::Condition condition = m_conditionDialog->condition();

    hide();
    m_progress->ShowMode = gravlin::ProgressMode::Searching;
    m_progress->show();

    // An aborted or failed refinement gives the list back as it was, marks
    // included.
    const gravlin::RunOutcome outcome = m_session.refine(condition);
    const bool complete = outcome == gravlin::RunOutcome::Complete;

    const int left = m_session.list().Count();
    const QString notCompared = m_session.takeContentNotCompared();
    double total = 0;
    // Once pruned, the list is shown whole: an abort pressed during the
    // refill comes too late to undo anything.
    if (complete && left > 0)
        total = fillGrid(false);
    m_progress->hide();

    if (!complete) {
        marksChanged(0, m_session.list().Count() - 1);
        gravlin::showPlainMessage(this, QString::fromUtf8(outcome == gravlin::RunOutcome::Failed
                                                              ? gravlin::selection_messages::kContentFailed
                                                              : gravlin::search_messages::kSearchAborted));
        show();
        CountSelectFiles();
        return;
    }
    m_session.clearAbort();
    // Files left out of the comparison are told once, whatever comes next:
    // the user must not take the groups for complete. The notes belong to
    // this window even while it is hidden: a box of its own would be the
    // last window shown, and closing it would end the program.
    if (!notCompared.isEmpty())
        gravlin::showPlainMessage(this, notCompared);
    if (left == 0) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::search_messages::kNothingFound));
        close();
        return;
    }
    show();
    showFoundTotals(left, total);
    if (condition.autoSelect != gravlin::AutoSelectMode::None)
        AutoSelect(condition);
}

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
            gravlin::showWarning(parent, text, gravlin::fileFailureDetails(outcome));
        else
            gravlin::showPlainMessage(parent, text, gravlin::archiverFailureDetails(outcome));
    };
}

std::string fileSystemName(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

} // namespace

void TfrmList::lockCommands(bool locked)
{
    for (QAction *action : {m_cansel, m_find, m_sort, m_saveAs, m_copy, m_move, m_delete, m_fontAction, m_help,
                            m_trash})
        action->setEnabled(!locked);
    m_compress->setEnabled(!locked && m_compressionEnabled);
    for (QAction *action : m_popup->actions())
        action->setEnabled(!locked);
    enableContentCommands();
}

gravlin::OperationResult TfrmList::runFileOperation(
    FileOperation operation, QWidget *reportParent,
    const std::function<gravlin::OperationResult(const gravlin::FailureReport &, gravlin::OperationProgress *)> &operate)
{
    // A run that lasts shows what it is at, over the window that shows
    // meanwhile; the window goes with this function, before any report.
    gravlin::OperationProgress progress;
    TfrmOperationProgress progressWindow(operation, progress, reportParent);
    return operate(showFailures(operation, reportParent), &progress);
}

void TfrmList::holdGrid()
{
    m_grid->setUpdatesEnabled(false);
    m_model->holdList();
}

void TfrmList::releaseGrid()
{
    if (m_model->listHeld())
        m_model->reload();
    m_grid->setUpdatesEnabled(true);
}

void TfrmList::spdDelClick()
{
    if (!mayLoseEveryCopy())
        return;
    const bool trash = useTrash();
    const QMessageBox::StandardButton answer = gravlin::askWarning(
        this, gravlin::messages::deleteQuestion(trash), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        Del();
        // Every marked entry leaves the list, also one that could not be
        // deleted: it was reported by name. A file left because it or its
        // kept copies changed since the comparison was unmarked and stays.
        DeleteTrue();
        AfterDelete();
    } else if (answer == QMessageBox::No) {
        gravlin::showPlainMessage(this, gravlin::messages::deleteNotDone(trash));
    }
}

void TfrmList::Del()
{
    const bool trash = useTrash();
    m_progress->ShowMode = gravlin::ProgressMode::Deleting;
    m_progress->show();
    hide();
    // The run renames entries of the archives it rewrites: the grid reads
    // nothing of the list until AfterDelete shows it again.
    holdGrid();

    // A failure is shown over the progress window; the progress window
    // offers no abort.
    const gravlin::DeleteMode mode = trash ? gravlin::DeleteMode::Trash : gravlin::DeleteMode::Permanent;
    const gravlin::OperationResult result = runFileOperation(
        FileOperation::Delete, m_progress,
        [&](const gravlin::FailureReport &failed, gravlin::OperationProgress *progress) {
            return m_session.deleteMarked(mode, failed, progress);
        });

    m_progress->hide();
    // Hidden or not, this window owns the report: a box of its own would be
    // the only window shown, and closing it would end the program.
    gravlin::showInformation(this, gravlin::messages::deleteReport(trash, result.count, result.bytes));
    show();
    if (!result.changedLeft.empty())
        gravlin::showWarning(this, gravlin::messages::changedLeftReport(result.changedLeft));
}

void TfrmList::AfterDelete()
{
    // The grid and its counters show what is left, also the empty list
    // behind the note that nothing is.
    const int left = m_session.list().Count();
    const double total = SetDataTofrmList();
    releaseGrid();
    showFoundTotals(left, total);
    if (left > 0)
        return;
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
    // The commands stay locked and marks cannot change meanwhile, but the
    // window stays live and its grid keeps showing the list, which a copy
    // only reads; a copy runs to its end.
    const gravlin::OperationResult result = runFileOperation(
        FileOperation::Copy, this, [&](const gravlin::FailureReport &failed, gravlin::OperationProgress *progress) {
            return m_session.copyMarked(destination, failed, progress);
        });
    gravlin::showInformation(this, gravlin::messages::copyReport(result.count));
}

void TfrmList::spdMoveClick()
{
    if (!mayLoseEveryCopy())
        return;
    std::string destination;
    if (!chooseDestination(QString::fromUtf8(gravlin::messages::kMoveFolderCaption), destination))
        return;
    // As a copy, but the move unmarks a plain file that could not be moved
    // (it stays in the list): the grid reads nothing of the list until the
    // moved files have left it and the list is shown again.
    holdGrid();
    const gravlin::OperationResult result = runFileOperation(
        FileOperation::Move, this, [&](const gravlin::FailureReport &failed, gravlin::OperationProgress *progress) {
            return m_session.moveMarked(destination, failed, progress);
        });
    gravlin::showInformation(this, gravlin::messages::moveReport(result.count));
    if (!result.changedLeft.empty())
        gravlin::showWarning(this, gravlin::messages::changedLeftReport(result.changedLeft));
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
    // An existing archive is asked about first; No opens the dialog again.
    bool chosen = false;
    std::string archive;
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
        return;
    }

    // The run goes aside so that the window stays live; meanwhile nothing
    // else may start or change the marks it reads. A file that did not get
    // into the archive is reported: the user must not take the archive for
    // complete.
    runFileOperation(FileOperation::Compress, this,
                     [&](const gravlin::FailureReport &failed, gravlin::OperationProgress *progress) {
                         return m_session.compressMarked(archive, failed, progress);
                     });
}

bool TfrmList::confirmAddingTo(const std::string &archive)
{
    if (!QFile::exists(QFile::decodeName(QByteArray::fromStdString(archive))))
        return true;   // a new archive
    return gravlin::askQuestion(this, gravlin::messages::addToArchiveQuestion(archive),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void TfrmList::createReplaceCommands()
{
    m_replaceHardLink = new QAction(QString::fromUtf8(gravlin::messages::kHardLinkCommand), this);
    m_replaceHardLink->setObjectName(QStringLiteral("ReplaceHardLink1"));
    m_replaceSharedCopy = new QAction(QString::fromUtf8(gravlin::messages::kSharedCopyCommand), this);
    m_replaceSharedCopy->setObjectName(QStringLiteral("ReplaceSharedCopy1"));
    for (QAction *action : {m_replaceHardLink, m_replaceSharedCopy}) {
        action->setEnabled(false);
        m_ui->menuFile->insertAction(m_compress, action);
    }
    m_popup->addSeparator();
    m_popup->addAction(m_replaceHardLink);
    m_popup->addAction(m_replaceSharedCopy);
    connect(m_replaceHardLink, &QAction::triggered, this, &TfrmList::ReplaceByHardLinkClick);
    connect(m_replaceSharedCopy, &QAction::triggered, this, &TfrmList::ReplaceBySharedCopyClick);
}

void TfrmList::enableReplaceCommands()
{
    if (!m_replaceHardLink)
        return;
    const bool on = !m_session.busy() && m_anyMarked && m_session.hasContentGroups();
    m_replaceHardLink->setEnabled(on);
    m_replaceSharedCopy->setEnabled(on);
}

void TfrmList::createKeptResultCommands()
{
    m_saveResult = new QAction(QString::fromUtf8(gravlin::results_messages::kSaveResultCommand), this);
    m_saveResult->setObjectName(QStringLiteral("SaveResultAs1"));
    m_openResult = new QAction(QString::fromUtf8(gravlin::results_messages::kOpenResultCommand), this);
    m_openResult->setObjectName(QStringLiteral("OpenResult1"));
    m_recompare = new QAction(QString::fromUtf8(gravlin::results_messages::kRecompareCommand), this);
    m_recompare->setObjectName(QStringLiteral("Recompare1"));
    m_recompare->setEnabled(false);
    // After the list's own save, before the commands on the files.
    QAction *before = m_copy;
    m_ui->menuFile->insertAction(before, m_saveResult);
    m_ui->menuFile->insertAction(before, m_openResult);
    m_ui->menuFile->insertAction(before, m_recompare);
    m_ui->menuFile->insertSeparator(before);
    connect(m_saveResult, &QAction::triggered, this, &TfrmList::SaveResultAsClick);
    connect(m_openResult, &QAction::triggered, this, &TfrmList::OpenResultClick);
    connect(m_recompare, &QAction::triggered, this, &TfrmList::RecompareClick);
}

void TfrmList::SaveResultAsClick()
{
    if (m_session.busy())
        return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QString::fromUtf8(gravlin::results_messages::kSaveResultTitle),
                              QString::fromUtf8(gravlin::results_messages::kResultNameLabel), QLineEdit::Normal,
                              QString(), &ok)
            .trimmed();
    if (!ok || name.isEmpty())
        return;
    const std::string path = gravlin::namedSessionPath(name.toStdString());
    const gravlin::SessionOpen saved = m_session.saveCopyAs(path);
    if (saved != gravlin::SessionOpen::Opened)
        gravlin::showPlainMessage(this, gravlin::session_messages::openRefused(saved, path));
}

void TfrmList::OpenResultClick()
{
    if (m_session.busy())
        return;
    const std::vector<std::string> names = gravlin::namedSessions();
    if (names.empty()) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::results_messages::kNoNamedResult));
        return;
    }
    QStringList shown;
    for (const std::string &name : names)
        shown << QString::fromStdString(name);
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(this, QString::fromUtf8(gravlin::results_messages::kOpenResultTitle),
                              QString::fromUtf8(gravlin::results_messages::kResultNameLabel), shown, 0, false, &ok);
    if (!ok || !shown.contains(chosen))
        return;
    const std::string path = gravlin::namedSessionPath(names[static_cast<std::size_t>(shown.indexOf(chosen))]);
    if (!openKeptResult(path, this) && m_session.list().Count() == 0)
        close();
}

bool TfrmList::openKeptResult(const std::string &path, QWidget *boxParent)
{
    m_progress->ShowMode = gravlin::ProgressMode::Opening;
    m_progress->show();
    const gravlin::StoredResult opened = m_session.openStored(path);
    m_progress->hide();
    if (opened.open != gravlin::SessionOpen::Opened) {
        gravlin::showPlainMessage(boxParent, gravlin::session_messages::openRefused(opened.open, path));
        return false;
    }
    if (opened.load != gravlin::SessionLoad::Loaded) {
        gravlin::showPlainMessage(boxParent,
                                  QString::fromUtf8(opened.load == gravlin::SessionLoad::Empty
                                                        ? gravlin::session_messages::kNothingKept
                                                        : gravlin::session_messages::kNotRead));
        return false;
    }
    const double total = fillGrid(false, true);
    showFoundTotals(m_session.list().Count(), total);
    const QString report = gravlin::session_messages::checkReport(opened.check);
    if (!report.isEmpty())
        gravlin::showPlainMessage(boxParent, report);
    if (m_session.list().Count() > 0)
        return true;
    gravlin::showPlainMessage(boxParent, QString::fromUtf8(gravlin::search_messages::kNothingFound));
    return false;
}

void TfrmList::RecompareClick()
{
    if (m_session.busy() || m_session.changedCount() == 0)
        return;
    m_progress->ShowMode = gravlin::ProgressMode::Comparing;
    m_progress->show();
    const gravlin::Recompared recompared = m_session.recompare();
    m_progress->hide();
    const double total = fillGrid(false, true);
    showFoundTotals(m_session.list().Count(), total);
    // Memory or threads that ran out leave every entry as it was, flagged.
    gravlin::showPlainMessage(this, recompared.complete
                                        ? gravlin::session_messages::recompared(recompared.confirmed,
                                                                                recompared.leftGroup)
                                        : QString::fromUtf8(gravlin::selection_messages::kContentFailed));
}

void TfrmList::ReplaceByHardLinkClick()
{
    replaceMarkedFiles(gravlin::ReplaceMode::HardLink);
}

void TfrmList::ReplaceBySharedCopyClick()
{
    replaceMarkedFiles(gravlin::ReplaceMode::SharedCopy);
}

void TfrmList::replaceMarkedFiles(gravlin::ReplaceMode mode)
{
    // A running file operation reads the marks as it goes.
    if (m_session.busy())
        return;
    const int marked = m_session.markedInContentGroups();
    if (marked == 0) {
        gravlin::showPlainMessage(this, QString::fromUtf8(gravlin::messages::kNothingToReplace));
        return;
    }
    if (gravlin::askWarning(this, gravlin::messages::replaceQuestion(mode, marked),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The run unmarks what it replaced: the grid reads nothing of the list
    // and the commands are off until it has ended. It offers no abort.
    const gravlin::ReplaceResult result = m_session.replaceMarkedFiles(mode);
    marksChanged(0, m_session.list().Count() - 1);
    CountSelectFiles();
    const QString report = gravlin::messages::replaceReport(result);
    // A hidden name that stayed is for the user to look at.
    if ((result.replaced == 0 && !result.left.empty()) || !result.strayNames.empty())
        gravlin::showWarning(this, report);
    else
        gravlin::showInformation(this, report);
}
