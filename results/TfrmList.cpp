#include "results/TfrmList.h"

#include <optional>

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "common/help_window.h"
#include "common/message_dialog.h"
#include "fileops/file_operations.h"
#include "fileops/messages.h"
#include "results/TfrmKeepChoice.h"
#include "results/TfrmOperationProgress.h"
#include "results/TfrmSortCondition.h"
#include "results/destination_dialogs.h"
#include "results/file_list_model.h"
#include "results/grid_columns.h"
#include "results/grid_font.h"
#include "results/grid_hold.h"
#include "results/kept_result_commands.h"
#include "results/list_status_line.h"
#include "results/list_window_settings.h"
#include "results/longest_names.h"
#include "results/look_commands.h"
#include "results/messages.h"
#include "results/preview_pane.h"
#include "results/replace_commands.h"
#include "results/result_grid_view.h"
#include "search/TfrmSearch.h"
#include "selection/TfrmCondition.h"
#include "selection/run_notes.h"
#include "ui_TfrmList.h"

namespace {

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
    m_dialogs = std::make_unique<gravlin::DestinationDialogs>(this);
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
    m_grid->setUpForResults(m_model);
    m_ui->gridLayout->addWidget(m_grid);
    m_columns = std::make_unique<gravlin::GridColumns>(*m_grid, *m_model);
    m_gridHold = std::make_unique<gravlin::GridHold>(*m_grid, *m_model);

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

    // The clock and the space the marks free show in the status line.
    m_status = std::make_unique<gravlin::ListStatusLine>(
        m_session,
        gravlin::ListStatusLine::CountLabels{m_ui->lblFindNum, m_ui->lblFindSize, m_ui->lblSelectNum,
                                             m_ui->lblSelectSize},
        *statusBar(), this);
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
    // The replace commands follow in their own part of the menus.
    createReplaceCommands();
    createKeptResultCommands();
    createPreviewPane();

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
    const gravlin::ListSettings &settings = m_settings.read();
    m_session.content()->settings.threads = settings.contentThreads;
    m_session.setScanThreads(static_cast<unsigned>(settings.searchThreads));
    gravlin::GridFont::apply(*m_grid, m_gridFont.read(settings));
    m_trash->setChecked(settings.useTrash);
    m_showPreview->setChecked(settings.showPreview);
    // Widths are set once the font is, as the fitting ones are measured in it.
    m_columns->read(settings);
    FormResize();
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
    m_columns->spread();
}

void TfrmList::dropListForSearch()
{
    m_session.list().Clear();
    m_model->listEmptied();
    if (!m_model->listHeld())
        m_grid->renewRowHeader();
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
    m_columns->keepContentWidth();
    m_model->reload();
    contentColumnChanged();
    std::vector<std::string> widest;
    const bool fitNames = m_columns->fitsNames();
    const auto measure = [&] {
        if (fitNames)
            widest = gravlin::longestNames(m_session.list(), gravlin::GridColumns::kNamesMeasured);
    };
    gravlin::ClearedMarks cleared;
    if (keepMarks) {
        cleared.bytes = m_session.listTotal(measure);
        cleared.complete = true;
    } else {
        cleared = m_session.clearMarks(abortable, measure);
    }
    const bool complete = cleared.complete;
    const double total = cleared.bytes;
    if (complete && fitNames) {
        m_columns->namesMeasured(widest);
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

void TfrmList::contentColumnChanged()
{
    m_columns->showContentColumn();
    FormResize();
    enableContentCommands();
}

void TfrmList::enableContentCommands()
{
    m_keepOne->setEnabled(!m_session.busy() && m_session.hasContentGroups());
    enableReplaceCommands();
    if (m_keptResults)
        m_keptResults->enable();
}

void TfrmList::KeepOneOfEachClick()
{
    // A running file operation reads the marks as it goes.
    if (m_session.busy())
        return;
    // The user says how the file that stays is chosen, starting from the
    // choice of last time; Cancel leaves the marks and the choice alone.
    TfrmKeepChoice dialog(m_session.list(), m_settings.settings().keepChoice, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Written with the other settings when the window closes.
    m_settings.settings().keepChoice = dialog.choice();
    m_session.keepOneOfEach(m_settings.settings().keepChoice);
    marksChanged(0, m_session.list().Count() - 1);
    CountSelectFiles();
}

bool TfrmList::mayLoseEveryCopy()
{
    const int groups = m_session.contentGroupsLosingEveryCopy();
    if (groups == 0)
        return true;
    return gravlin::confirmWarning(this, gravlin::results_messages::everyCopyMarked(groups));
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
    m_status->showMarked(count, bytes);
    enableReplaceCommands();
}

void TfrmList::showFoundTotals(double count, double bytes)
{
    m_status->showFound(count, bytes);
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
    m_status->showTime();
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
    gravlin::ListSettings settings = m_settings.settings();
    m_gridFont.write(m_grid->font(), settings);
    m_columns->write(settings);
    settings.useTrash = m_trash->isChecked();
    settings.showPreview = m_showPreview->isChecked();
    m_settings.write(settings, this);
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
    m_look = std::make_unique<gravlin::LookCommands>(m_session, *m_grid, *m_popup, openUrl, this);
    connect(m_look->openFileAction(), &QAction::triggered, this, &TfrmList::OpenFileClick);
    connect(m_look->openFolderAction(), &QAction::triggered, this, &TfrmList::OpenFolderClick);
}

gravlin::ViewCopies &TfrmList::viewCopies()
{
    return m_look->viewCopies();
}

void TfrmList::OpenFileClick()
{
    m_look->openFile();
}

void TfrmList::OpenFolderClick()
{
    m_look->openFolder();
}

void TfrmList::spdFontClick()
{
    if (const std::optional<QFont> font = gravlin::GridFont::choose(m_grid->font(), this))
        gravlin::GridFont::apply(*m_grid, *font);
}

void TfrmList::spdSortClick()
{
    TfrmSortCondition dialog(this);
    dialog.offerContentKey(m_session.hasContentGroups());
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_progress->showIn(gravlin::ProgressMode::Sorting);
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
    return m_dialogs->saveDialog();
}

void TfrmList::spdSaveAsClick()
{
    const std::optional<QString> fileName = m_dialogs->chooseListFile();
    if (!fileName)
        return;
    if (m_session.exportList(QFile::encodeName(*fileName).toStdString()))
        gravlin::showInformation(this, gravlin::results_messages::listSaved(*fileName));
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
    m_gridHold->workStarting(effect, isVisible());
    lockCommands(true);
}

void TfrmList::workEnded(gravlin::WorkEffect effect)
{
    lockCommands(false);
    m_gridHold->workEnded();
    if (effect == gravlin::WorkEffect::ChangesList)
        m_preview->listChanged();
    previewCurrentRow();
}

void TfrmList::createPreviewPane()
{
    m_preview = new gravlin::PreviewPane(m_session, this);
    addDockWidget(Qt::RightDockWidgetArea, m_preview);
    m_preview->hide();
    m_showPreview = new QAction(QString::fromUtf8(gravlin::results_messages::kShowPreviewCommand), this);
    m_showPreview->setObjectName(QStringLiteral("ShowPreview1"));
    m_showPreview->setCheckable(true);
    m_ui->menuOption->addSeparator();
    m_ui->menuOption->addAction(m_showPreview);
    connect(m_showPreview, &QAction::toggled, this, [this](bool shown) {
        m_preview->setVisible(shown);
        // The grid gets narrower or wider at once, and column 5 takes the
        // rest of its new width.
        layout()->activate();
        FormResize();
        previewCurrentRow();
    });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { previewCurrentRow(); });
}

void TfrmList::previewCurrentRow()
{
    if (m_showPreview->isChecked())
        m_preview->showRow(m_grid->currentIndex().row(), m_settings.settings().keepChoice);
}

int TfrmList::DeleteTrue()
{
    // Dropping the gone entries of a long list takes a while: it runs aside,
    // with the commands off and the grid kept from the list it changes
    // until AfterDelete shows it again.
    m_gridHold->hold();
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
    m_progress->showIn(gravlin::ProgressMode::Searching);

    // An aborted or failed refinement gives the list back as it was, marks
    // included.
    const gravlin::RunOutcome outcome = m_session.refine(condition);
    const bool complete = outcome == gravlin::RunOutcome::Complete;

    const int left = m_session.list().Count();
    const QString notCompared = m_session.takeContentNotCompared();
    const QString cacheNote = m_session.takeContentCacheNote();
    double total = 0;
    // Once pruned, the list is shown whole: an abort pressed during the
    // refill comes too late to undo anything.
    if (complete && left > 0)
        total = fillGrid(false);
    m_progress->hide();

    if (!complete) {
        marksChanged(0, m_session.list().Count() - 1);
        gravlin::showRunNotEnded(this, outcome);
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
    if (!cacheNote.isEmpty())
        gravlin::showPlainMessage(this, cacheNote);
    if (left == 0) {
        gravlin::showNothingFound(this);
        close();
        return;
    }
    show();
    showFoundTotals(left, total);
    if (condition.autoSelect != gravlin::AutoSelectMode::None)
        AutoSelect(condition);
}

using gravlin::FileOperation;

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
    m_progress->showIn(gravlin::ProgressMode::Deleting);
    hide();
    // The run renames entries of the archives it rewrites: the grid reads
    // nothing of the list until AfterDelete shows it again.
    m_gridHold->hold();

    // A failure is shown over the progress window; the progress window
    // offers no abort.
    const gravlin::DeleteMode mode = trash ? gravlin::DeleteMode::Trash : gravlin::DeleteMode::Permanent;
    const gravlin::OperationResult result = TfrmOperationProgress::run(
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
    m_gridHold->release();
    showFoundTotals(left, total);
    if (left > 0)
        return;
    gravlin::showPlainMessage(this, gravlin::messages::nothingLeft());
    close();
}

QFileDialog *TfrmList::browseDialog()
{
    return m_dialogs->browseDialog();
}

void TfrmList::spdCopyClick()
{
    std::string destination;
    if (!m_dialogs->chooseDestination(QString::fromUtf8(gravlin::messages::kCopyFolderCaption), destination))
        return;
    // The commands stay locked and marks cannot change meanwhile, but the
    // window stays live and its grid keeps showing the list, which a copy
    // only reads; a copy runs to its end.
    const gravlin::OperationResult result = TfrmOperationProgress::run(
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
    if (!m_dialogs->chooseDestination(QString::fromUtf8(gravlin::messages::kMoveFolderCaption), destination))
        return;
    // As a copy, but the move unmarks a plain file that could not be moved
    // (it stays in the list): the grid reads nothing of the list until the
    // moved files have left it and the list is shown again.
    m_gridHold->hold();
    const gravlin::OperationResult result = TfrmOperationProgress::run(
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
    std::string archive;
    if (!m_dialogs->chooseArchive(archive))
        return;

    // The run goes aside so that the window stays live; meanwhile nothing
    // else may start or change the marks it reads. A file that did not get
    // into the archive is reported: the user must not take the archive for
    // complete.
    TfrmOperationProgress::run(FileOperation::Compress, this,
                     [&](const gravlin::FailureReport &failed, gravlin::OperationProgress *progress) {
                         return m_session.compressMarked(archive, failed, progress);
                     });
}

void TfrmList::createReplaceCommands()
{
    m_replace = std::make_unique<gravlin::ReplaceCommands>(*m_ui->menuFile, m_compress, *m_popup, this);
    connect(m_replace->hardLinkAction(), &QAction::triggered, this, &TfrmList::ReplaceByHardLinkClick);
    connect(m_replace->sharedCopyAction(), &QAction::triggered, this, &TfrmList::ReplaceBySharedCopyClick);
}

void TfrmList::enableReplaceCommands()
{
    if (m_replace)
        m_replace->enable(!m_session.busy() && m_status->anyMarked() && m_session.hasContentGroups());
}

void TfrmList::createKeptResultCommands()
{
    // After the list's own save, before the commands on the files.
    m_keptResults = std::make_unique<gravlin::KeptResultCommands>(m_session, *m_ui->menuFile, m_copy, this);
    connect(m_keptResults->saveAction(), &QAction::triggered, this, &TfrmList::SaveResultAsClick);
    connect(m_keptResults->openAction(), &QAction::triggered, this, &TfrmList::OpenResultClick);
    connect(m_keptResults->recompareAction(), &QAction::triggered, this, &TfrmList::RecompareClick);
}

void TfrmList::SaveResultAsClick()
{
    if (!m_session.busy())
        m_keptResults->saveAs();
}

void TfrmList::OpenResultClick()
{
    if (m_session.busy())
        return;
    const std::string path = m_keptResults->chooseNamed();
    if (!path.empty() && !openKeptResult(path, this) && m_session.list().Count() == 0)
        close();
}

bool TfrmList::openKeptResult(const std::string &path, QWidget *boxParent)
{
    m_progress->showIn(gravlin::ProgressMode::Opening);
    const gravlin::StoredResult opened = m_session.openStored(path);
    m_progress->hide();
    if (!gravlin::KeptResultCommands::opened(opened, path, boxParent))
        return false;
    showKeptList();
    return gravlin::KeptResultCommands::tellChecked(opened.check, m_session.list().Count(), boxParent);
}

void TfrmList::RecompareClick()
{
    if (m_session.busy() || m_session.changedCount() == 0)
        return;
    m_progress->showIn(gravlin::ProgressMode::Comparing);
    const gravlin::Recompared recompared = m_session.recompare();
    m_progress->hide();
    showKeptList();
    m_keptResults->tellRecompared(recompared);
}

void TfrmList::showKeptList()
{
    const double total = fillGrid(false, true);
    showFoundTotals(m_session.list().Count(), total);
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
    if (m_session.busy()
        || !m_replace->ask(mode, m_session.markedInContentGroups(), [this] { return m_session.markedDataSharing(); }))
        return;
    // The run unmarks what it replaced: the grid reads nothing of the list
    // and the commands are off until it has ended. It offers no abort.
    const gravlin::ReplaceResult result = m_session.replaceMarkedFiles(mode);
    marksChanged(0, m_session.list().Count() - 1);
    CountSelectFiles();
    m_replace->tell(result);
}
