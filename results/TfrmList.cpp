#include "results/TfrmList.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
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

#include "app/file_dialog.h"
#include "app/help_window.h"
#include "app/message_dialog.h"
#include "app/standing_forms.h"
#include "results/TfrmSortCondition.h"
#include "results/file_list_model.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "search/TfrmSearch.h"
#include "common/display_format.h"
#include "common/event_pump.h"
#include "ui_TfrmList.h"

namespace {

constexpr int kColumnsWithWidth = 5;
constexpr int kGridMargin = 8;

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
    m_model = new gravlin::FileListModel(FileList, this);
    m_grid = new gravlin::ResultGridView;
    m_grid->setObjectName(QStringLiteral("ResultList"));
    m_grid->setAccessibleName(QStringLiteral("ResultList"));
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
    connect(m_trash, &QAction::triggered, this, &TfrmList::TrashClick);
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

    FormCreate();
}

TfrmList::~TfrmList() = default;

void TfrmList::FormCreate()
{
    const gravlin::ListSettings settings = gravlin::readListSettings(gravlin::settingsFilePath());
    QFont font = gridFontNamed(settings.fontName);
    font.setPointSize(settings.fontSize > 0 ? settings.fontSize : 10);
    font.setBold(settings.fontBold);
    font.setItalic(settings.fontItalic);
    setGridFont(font);
    m_settingsFontName = settings.fontName;
    m_settingsFontFamily = QFontInfo(font).family();
    m_trash->setChecked(settings.useTrash);
    // Widths are set once the font is, as the fitting ones are measured in it.
    for (int column = 0; column < kColumnsWithWidth; ++column) {
        int width = settings.columnWidths[static_cast<std::size_t>(column)];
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
    QHeaderView *header = m_grid->horizontalHeader();
    int used = 0;
    for (int column = 0; column < kColumnsWithWidth; ++column)
        used += header->sectionSize(column);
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

double TfrmList::fillGrid(bool abortable)
{
    static const bool never = false;
    const gravlin::Tick tick = gravlin::eventPumpTick(abortable ? AbortSearch : never);
    double total = 0;
    bool complete = true;
    for (TAFile &file : FileList) {
        file.Selected = false;
        total += static_cast<double>(file.Size);
        if (!tick()) {
            complete = false;
            break;
        }
    }
    // The grid always shows the list as it is now.
    m_model->reload();
    if (complete)
        CountSelectFiles();
    return total;
}

void TfrmList::CountSelectFiles()
{
    double count = 0;
    double total = 0;
    for (const TAFile &file : FileList) {
        if (file.Selected) {
            count += 1;
            total += static_cast<double>(file.Size);
        }
    }
    m_lblSelectNum->setText(gravlin::formatWholeNumber(count));
    m_lblSelectSize->setText(gravlin::formatByteTotal(total));
}

void TfrmList::showFoundTotals(double count, double bytes)
{
    m_lblFindNum->setText(gravlin::formatWholeNumber(count));
    m_lblFindSize->setText(gravlin::formatByteTotal(bytes));
}

void TfrmList::marksChanged(int firstRow, int lastRow)
{
    m_model->marksChanged(firstRow, lastRow);
}

void TfrmList::ResultListSelectCell(const QModelIndex &cell)
{
    if (!cell.isValid() || cell.column() != gravlin::FileListModel::MarkColumn || cell.row() >= FileList.Count())
        return;
    // A running file operation reads the marks as it goes.
    if (m_busy)
        return;
    const int index = cell.row();
    if (FileList.IsSelected(index))
        FileList.Unselect(index);
    else
        FileList.Select(index);
    m_model->marksChanged(index, index);
    CountSelectFiles();
}

void TfrmList::setAllMarks(bool selected)
{
    for (TAFile &file : FileList)
        file.Selected = selected;
    m_model->marksChanged(0, FileList.Count() - 1);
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

void TfrmList::TrashClick()
{
    // The action's own check state has already been inverted by the click.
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
    if (m_busy) {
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
    gravlin::ListSettings settings;
    const QFont font = m_grid->font();
    settings.fontName = QFontInfo(font).family() == m_settingsFontFamily ? m_settingsFontName
                                                                         : font.family().toStdString();
    settings.fontSize = font.pointSize() > 0 ? font.pointSize() : 10;
    settings.fontBold = font.bold();
    settings.fontItalic = font.italic();
    for (int column = 0; column < kColumnsWithWidth; ++column)
        settings.columnWidths[static_cast<std::size_t>(column)] = m_grid->horizontalHeader()->sectionSize(column);
    settings.useTrash = m_trash->isChecked();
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

void TfrmList::spdFontClick()
{
    // The dialog is opened on the font the grid really shows: a family the
    // system lacks or an alias ("monospace") is not in the dialog's list.
    QFont shown = m_grid->font();
    shown.setFamilies({QFontInfo(shown).family()});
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
    if (dialog.exec() != QDialog::Accepted)
        return;
    QFont font = dialog.selectedFont();
    font.setUnderline(false);
    font.setStrikeOut(false);
    setGridFont(font);
}

void TfrmList::spdSortClick()
{
    TfrmSortCondition dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    frmSearch->ShowMode = 3;
    frmSearch->show();
    hide();
    FileList.SortKey = dialog.sortItem();
    FileList.Ascending = dialog.sortCond() == 0;
    FileList.Sort();
    SetDataTofrmList();
    frmSearch->hide();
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
    const QStringList filters = {QStringLiteral("テキスト・ファイル(*.txt)"), QStringLiteral("カンマ区切り(*.csv)"),
                                 QStringLiteral("全てのファイル(*.*)")};
    // The last confirmed file type is kept by its position in the list.
    const int lastType = std::max(0, static_cast<int>(dialog->nameFilters().indexOf(dialog->selectedNameFilter())));
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters[std::min(lastType, static_cast<int>(filters.size()) - 1)]);
    dialog->setWindowTitle(QStringLiteral("名前を付けて保存"));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString fileName = dialog->selectedFiles().constFirst();
    if (FileList.SaveToFile(QFile::encodeName(fileName).toStdString()))
        gravlin::showInformation(this, QStringLiteral("検索結果を、以下のファイルに出力しました\nファイル名：") + fileName);
    else
        gravlin::showError(this, QStringLiteral("ファイル・エラー\n検索結果をファイルに出力することがきませんでした"));
}

void TfrmList::disableCompression()
{
    m_compressionEnabled = false;
    m_compress->setEnabled(false);
}
