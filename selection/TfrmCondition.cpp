#include "selection/TfrmCondition.h"

#include <unordered_set>

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QFile>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/display_format.h"
#include "common/help_window.h"
#include "common/message_dialog.h"
#include "common/names.h"
#include "selection/TfSetDate.h"
#include "selection/selection_rules.h"

namespace {

constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kTreeWidth = 230;
constexpr int kTreeHeight = 150;

QString displayPath(const std::string &bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// The current folder above the tree: a long path is shown with its middle
// left out, so both the start and the folder's own name stay readable. The
// label's text is always the whole path.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

QCheckBox *checkBox(const char *name, const QString &caption)
{
    auto *box = new QCheckBox(caption);
    box->setObjectName(QLatin1String(name));
    return box;
}

QComboBox *comparatorBox(const char *name)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(QLatin1String(name));
    box->setEditable(true);
    // A typed text is checked, never added to the items, and never completed.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->addItems({QStringLiteral("="), QStringLiteral(">"), QStringLiteral(">="), QStringLiteral("<"),
                   QStringLiteral("<=")});
    box->setCurrentIndex(0);
    box->setEnabled(false);
    return box;
}

QLineEdit *edit(const char *name)
{
    auto *line = new QLineEdit;
    line->setObjectName(QLatin1String(name));
    line->setAccessibleName(QLatin1String(name));
    line->setEnabled(false);
    return line;
}

QPushButton *button(const char *name, const QString &caption)
{
    auto *push = new QPushButton(caption);
    push->setObjectName(QLatin1String(name));
    return push;
}

} // namespace

TfrmCondition::TfrmCondition(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCondition"));
    setWindowTitle(QStringLiteral("検索条件の指定"));
    // A fixed dialog without buttons in its title bar: it is left by OK,
    // Cancel or the Esc key.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    buildControls();

    connect(m_chkSameName, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_chkSameSize, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_chkSameDate, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_chkFile, &QCheckBox::toggled, this, &TfrmCondition::chkFileClick);
    connect(m_WantFile, &QLineEdit::textChanged, this, &TfrmCondition::chkFileClick);
    connect(m_chkSize, &QCheckBox::toggled, this, &TfrmCondition::chkSizeClick);
    connect(m_condSize, &QComboBox::editTextChanged, this, &TfrmCondition::condSizeChange);
    connect(m_WantSize, &QLineEdit::textChanged, this, &TfrmCondition::WantSizeChange);
    connect(m_chkDate, &QCheckBox::toggled, this, &TfrmCondition::chkDateClick);
    connect(m_condDate, &QComboBox::editTextChanged, this, &TfrmCondition::condDateChange);
    connect(m_WantDate, &QLineEdit::textChanged, this, &TfrmCondition::chkDateClick);
    connect(m_btnDate, &QPushButton::clicked, this, &TfrmCondition::btnDateClick);
    connect(m_bitOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_bitCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_BitBtn1, &QPushButton::clicked, this, &TfrmCondition::BitBtn1Click);
    connect(m_rbNone, &QRadioButton::toggled, this, &TfrmCondition::rbNoneClick);
    connect(m_rbSelect, &QRadioButton::toggled, this, &TfrmCondition::rbNoneClick);
    connect(m_rbOtherSelect, &QRadioButton::toggled, this, &TfrmCondition::rbNoneClick);
    connect(m_FolderTreeViewEx1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmCondition::FolderTreeViewEx1Change);
    connect(m_Button1, &QPushButton::clicked, this, &TfrmCondition::Button1Click);
    connect(m_Button2, &QPushButton::clicked, this, &TfrmCondition::Button2Click);
    connect(m_SelectList, &QListWidget::itemDoubleClicked, this, &TfrmCondition::SelectListDblClick);
    m_SelectList->viewport()->installEventFilter(this);
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &TfrmCondition::BitBtn1Click);

    // The folder controls follow the radio buttons from the start, not only
    // once the dialog has been active.
    rbNoneClick();
    CheckFindButton();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

TfrmCondition::~TfrmCondition() = default;

void TfrmCondition::buildControls()
{
    m_Label1 = new QLabel(QStringLiteral("検索条件を指定して下さい"));
    m_Label1->setObjectName(QStringLiteral("Label1"));
    QFont heading = m_Label1->font();
    heading.setBold(true);
    m_Label1->setFont(heading);

    // The conditions: the same-value boxes on the left, the wanted name,
    // size and date on the right.
    m_GroupBox2 = new QGroupBox(QStringLiteral("検索条件"));
    m_GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    m_chkSameName = checkBox("chkSameName", QStringLiteral("同一ファイル名"));
    m_chkAndSize = checkBox("chkAndSize", QStringLiteral("＆同一サイズ"));
    m_chkAndSize->setEnabled(false);
    m_chkAndDate = checkBox("chkAndDate", QStringLiteral("＆同一日"));
    m_chkAndDate->setEnabled(false);
    m_chkSameSize = checkBox("chkSameSize", QStringLiteral("同一サイズ"));
    m_chkSameDate = checkBox("chkSameDate", QStringLiteral("同一日"));

    auto *sameColumn = new QVBoxLayout;
    sameColumn->setSpacing(2);
    sameColumn->addWidget(m_chkSameName);
    for (QCheckBox *refinement : {m_chkAndSize, m_chkAndDate}) {
        auto *indented = new QHBoxLayout;
        indented->addSpacing(18);
        indented->addWidget(refinement);
        sameColumn->addLayout(indented);
    }
    sameColumn->addWidget(m_chkSameSize);
    sameColumn->addWidget(m_chkSameDate);
    sameColumn->addStretch();

    m_chkFile = checkBox("chkFile", QStringLiteral("指定ファイル名"));
    m_chkNot = checkBox("chkNot", QStringLiteral("not"));
    m_chkNot->setEnabled(false);
    m_WantFile = edit("WantFile");
    m_chkSize = checkBox("chkSize", QStringLiteral("指定サイズ"));
    m_condSize = comparatorBox("condSize");
    m_WantSize = edit("WantSize");
    m_chkDate = checkBox("chkDate", QStringLiteral("指定日"));
    m_condDate = comparatorBox("condDate");
    m_WantDate = edit("WantDate");
    // Only the date dialog writes the day, in the one format the rules read.
    m_WantDate->setReadOnly(true);
    m_btnDate = button("btnDate", QStringLiteral("…"));
    m_btnDate->setEnabled(false);
    m_btnDate->setAccessibleDescription(QStringLiteral("日付の選択"));
    const int fieldWidth = m_WantSize->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14 + 12;
    m_WantSize->setFixedWidth(fieldWidth);
    m_WantDate->setFixedWidth(fieldWidth);
    m_btnDate->setFixedWidth(m_btnDate->sizeHint().height());

    auto *wantedRows = new QGridLayout;
    wantedRows->setVerticalSpacing(6);
    wantedRows->addWidget(m_chkFile, 0, 0);
    wantedRows->addWidget(m_WantFile, 0, 1, 1, 2);
    wantedRows->addWidget(m_chkNot, 0, 3);
    wantedRows->addWidget(m_chkSize, 1, 0);
    wantedRows->addWidget(m_condSize, 1, 1);
    wantedRows->addWidget(m_WantSize, 1, 2);
    wantedRows->addWidget(m_chkDate, 2, 0);
    wantedRows->addWidget(m_condDate, 2, 1);
    wantedRows->addWidget(m_WantDate, 2, 2);
    wantedRows->addWidget(m_btnDate, 2, 3, Qt::AlignLeft);
    wantedRows->setRowStretch(3, 1);

    auto *conditions = new QHBoxLayout(m_GroupBox2);
    conditions->addLayout(sameColumn);
    conditions->addSpacing(16);
    conditions->addLayout(wantedRows, 1);

    m_bitOK = button("bitOK", QStringLiteral("OK"));
    m_bitOK->setDefault(true);
    m_bitOK->setEnabled(false);
    m_bitCancel = button("bitCancel", QStringLiteral("ｷｬﾝｾﾙ"));
    m_BitBtn1 = button("BitBtn1", QStringLiteral("ヘルプ(&H)"));
    auto *buttons = new QVBoxLayout;
    buttons->addSpacing(8);
    buttons->addWidget(m_bitOK);
    buttons->addWidget(m_bitCancel);
    buttons->addWidget(m_BitBtn1);
    buttons->addStretch();

    auto *upper = new QHBoxLayout;
    upper->addWidget(m_GroupBox2, 1);
    upper->addLayout(buttons);

    // The selection by folder after the search.
    m_GroupBox1 = new QGroupBox(QStringLiteral("ファイル自動選択の指定"));
    m_GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_rbNone = new QRadioButton(QStringLiteral("自動選択しない"));
    m_rbNone->setObjectName(QStringLiteral("rbNone"));
    m_rbNone->setChecked(true);
    m_rbSelect = new QRadioButton(QStringLiteral("指定フォルダ内を選択"));
    m_rbSelect->setObjectName(QStringLiteral("rbSelect"));
    m_rbOtherSelect = new QRadioButton(QStringLiteral("指定フォルダ以外を選択"));
    m_rbOtherSelect->setObjectName(QStringLiteral("rbOtherSelect"));

    m_GroupBox3 = new QGroupBox(QStringLiteral("フォルダ指定"));
    m_GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    m_CurrentSelect = new PathLabel;
    m_CurrentSelect->setObjectName(QStringLiteral("CurrentSelect"));
    // Announced by the folder it shows.
    m_CurrentSelect->setAccessibleDescription(QStringLiteral("CurrentSelect"));
    m_CurrentSelect->setTextFormat(Qt::PlainText);
    m_CurrentSelect->setFixedWidth(kTreeWidth);
    m_Label2 = new QLabel(QStringLiteral("指定フォルダ"));
    m_Label2->setObjectName(QStringLiteral("Label2"));

    // Every folder from the root down, hidden ones too, loaded a level at a
    // time as the user opens it.
    m_FolderTreeViewEx1 = new QTreeView;
    m_FolderTreeViewEx1->setObjectName(QStringLiteral("FolderTreeViewEx1"));
    m_FolderTreeViewEx1->setAccessibleName(QStringLiteral("FolderTreeViewEx1"));
    m_FolderTreeViewEx1->setHeaderHidden(true);
    m_FolderTreeViewEx1->setUniformRowHeights(true);
    m_FolderTreeViewEx1->setIndentation(19);
    m_FolderTreeViewEx1->setFixedSize(kTreeWidth, kTreeHeight);
    m_folders = new QFileSystemModel(this);
    m_folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    m_folders->setReadOnly(true);
    m_folders->setRootPath(QStringLiteral("/"));
    m_FolderTreeViewEx1->setModel(m_folders);
    for (int column = 1; column < m_folders->columnCount(); ++column)
        m_FolderTreeViewEx1->hideColumn(column);
    m_FolderTreeViewEx1->expand(m_folders->index(QStringLiteral("/")));

    m_Button1 = button("Button1", QStringLiteral("→"));
    m_Button1->setToolTip(QStringLiteral("選択"));
    m_Button1->setAccessibleDescription(QStringLiteral("選択"));
    m_Button1->setEnabled(false);
    m_Button2 = button("Button2", QStringLiteral("←"));
    m_Button2->setToolTip(QStringLiteral("非選択"));
    m_Button2->setAccessibleDescription(QStringLiteral("非選択"));
    m_Button2->setEnabled(false);
    for (QPushButton *arrow : {m_Button1, m_Button2})
        arrow->setFixedWidth(arrow->sizeHint().height() + 8);

    m_SelectList = new QListWidget;
    m_SelectList->setObjectName(QStringLiteral("SelectList"));
    m_SelectList->setAccessibleName(QStringLiteral("SelectList"));
    m_SelectList->setFixedSize(kTreeWidth, kTreeHeight);
    m_SelectList->setEnabled(false);
    // The right button empties the list; it opens no menu.
    m_SelectList->setContextMenuPolicy(Qt::PreventContextMenu);
    m_Label2->setBuddy(m_SelectList);

    auto *arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(m_Button1);
    arrows->addSpacing(12);
    arrows->addWidget(m_Button2);
    arrows->addStretch();
    auto *folderGrid = new QGridLayout(m_GroupBox3);
    folderGrid->addWidget(m_CurrentSelect, 0, 0);
    folderGrid->addWidget(m_Label2, 0, 2);
    folderGrid->addWidget(m_FolderTreeViewEx1, 1, 0);
    folderGrid->addLayout(arrows, 1, 1);
    folderGrid->addWidget(m_SelectList, 1, 2);

    auto *radios = new QHBoxLayout;
    radios->addWidget(m_rbNone);
    radios->addWidget(m_rbSelect);
    radios->addWidget(m_rbOtherSelect);
    radios->addStretch();
    auto *autoSelect = new QVBoxLayout(m_GroupBox1);
    autoSelect->addLayout(radios);
    autoSelect->addWidget(m_GroupBox3);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_Label1);
    layout->addLayout(upper);
    layout->addWidget(m_GroupBox1);
    // The size follows the captions in the user's font and never changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

gravlin::Condition TfrmCondition::condition() const
{
    gravlin::Condition c;
    c.sameName = m_chkSameName->isChecked();
    c.andSameSize = m_chkAndSize->isChecked();
    c.andSameDate = m_chkAndDate->isChecked();
    c.sameSize = m_chkSameSize->isChecked();
    c.sameDate = m_chkSameDate->isChecked();
    c.wantedName = m_chkFile->isChecked();
    c.namePattern = m_WantFile->text();
    c.notMatching = m_chkNot->isChecked();
    c.wantedSize = m_chkSize->isChecked();
    c.sizeComparator = m_condSize->currentText();
    c.sizeText = m_WantSize->text();
    c.wantedDate = m_chkDate->isChecked();
    c.dateComparator = m_condDate->currentText();
    c.dateText = m_WantDate->text();
    if (m_rbSelect->isChecked())
        c.autoSelect = gravlin::AutoSelectMode::InsideFolders;
    else if (m_rbOtherSelect->isChecked())
        c.autoSelect = gravlin::AutoSelectMode::OutsideFolders;
    else
        c.autoSelect = gravlin::AutoSelectMode::None;
    for (const std::string &folder : selectedFolders())
        c.folders << displayPath(folder);
    return c;
}

std::vector<std::string> TfrmCondition::selectedFolders() const
{
    std::vector<std::string> folders;
    for (int row = 0; row < m_SelectList->count(); ++row)
        folders.push_back(m_SelectList->item(row)->data(kFolderRole).toByteArray().toStdString());
    return folders;
}

void TfrmCondition::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmCondition::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

bool TfrmCondition::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_SelectList->viewport() && event->type() == QEvent::MouseButtonRelease)
        SelectListMouseUp(static_cast<QMouseEvent *>(event)->button());
    return QDialog::eventFilter(watched, event);
}

void TfrmCondition::FormShow()
{
    // Each use starts with no condition; the folder choice, the radio
    // buttons and the two refinements of the same-name rule are kept. Each
    // control that this changes runs its own handler, so the dependent
    // controls and OK end disabled.
    for (QCheckBox *box : {m_chkSameName, m_chkSameSize, m_chkSameDate, m_chkFile, m_chkDate, m_chkSize, m_chkNot})
        box->setChecked(false);
    for (QLineEdit *field : {m_WantFile, m_WantDate, m_WantSize})
        field->clear();
    m_condDate->setEditText(m_condDate->itemText(0));
    m_condSize->setEditText(m_condSize->itemText(0));
}

void TfrmCondition::FormActivate()
{
    rbNoneClick();
}

void TfrmCondition::CheckFindButton()
{
    // OK only while the condition can keep a file; the refinements, the
    // comparators and the folder choice alone keep none.
    const bool findable = m_chkSameName->isChecked() || m_chkSameSize->isChecked() || m_chkSameDate->isChecked()
                          || (m_chkFile->isChecked() && !m_WantFile->text().isEmpty())
                          || (m_chkDate->isChecked() && !m_WantDate->text().isEmpty())
                          || (m_chkSize->isChecked() && !m_WantSize->text().isEmpty());
    m_bitOK->setEnabled(findable);
}

void TfrmCondition::chkSameNameClick()
{
    const bool on = m_chkSameName->isChecked();
    m_chkAndSize->setEnabled(on);
    m_chkAndDate->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::chkFileClick()
{
    const bool on = m_chkFile->isChecked();
    m_WantFile->setEnabled(on);
    m_chkNot->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::chkSizeClick()
{
    const bool on = m_chkSize->isChecked();
    m_condSize->setEnabled(on);
    m_WantSize->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::chkDateClick()
{
    const bool on = m_chkDate->isChecked();
    m_condDate->setEnabled(on);
    m_btnDate->setEnabled(on);
    m_WantDate->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::WantSizeChange()
{
    // The field holds integer text or nothing, so the size rule never meets
    // a text it cannot read. Anything else goes at once, without a word.
    if (!m_WantSize->text().isEmpty() && !gravlin::readSizeText(m_WantSize->text()))
        m_WantSize->clear();
    chkSizeClick();
}

void TfrmCondition::condSizeChange()
{
    if (gravlin::comparatorIndex(m_condSize->currentText()) < 0)
        m_condSize->setEditText(m_condSize->itemText(0));
}

void TfrmCondition::condDateChange()
{
    if (gravlin::comparatorIndex(m_condDate->currentText()) < 0)
        m_condDate->setEditText(m_condDate->itemText(0));
}

void TfrmCondition::btnDateClick()
{
    // The calendar opens on today, whatever day the field holds.
    TfSetDate dialog(this);
    const QDate today = QDate::currentDate();
    dialog.setYear(today.year());
    dialog.setMonth(today.month());
    dialog.setDay(today.day());
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_WantDate->setText(QLocale().toString(dialog.date(), gravlin::shortDateFormat()));
}

void TfrmCondition::rbNoneClick()
{
    const bool byFolder = !m_rbNone->isChecked();
    m_FolderTreeViewEx1->setEnabled(byFolder);
    m_Button1->setEnabled(byFolder);
    m_Button2->setEnabled(byFolder);
    m_SelectList->setEnabled(byFolder);
}

void TfrmCondition::FolderTreeViewEx1Change()
{
    // A tree item without a folder keeps the last folder shown.
    const QModelIndex current = m_FolderTreeViewEx1->currentIndex();
    if (current.isValid()) {
        const QString path = m_folders->filePath(current);
        if (!path.isEmpty())
            m_currentFolder = QFile::encodeName(path).toStdString();
    }
    m_CurrentSelect->setText(displayPath(m_currentFolder));
    m_CurrentSelect->setToolTip(m_CurrentSelect->text());
}

void TfrmCondition::selectFolderInTree(const QString &path)
{
    const QModelIndex index = m_folders->index(path);
    m_FolderTreeViewEx1->setCurrentIndex(index);
    m_FolderTreeViewEx1->scrollTo(index);
}

void TfrmCondition::addFolderSorted(const std::string &folder)
{
    // Alphabetical without regard to case, by the user's locale, as a sorted
    // list box keeps it; an entry goes after those that sort equal to it.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QString text = displayPath(folder);
    int row = 0;
    while (row < m_SelectList->count() && collator.compare(m_SelectList->item(row)->text(), text) <= 0)
        ++row;
    auto *item = new QListWidgetItem(text);
    item->setData(kFolderRole, QByteArray::fromStdString(folder));
    m_SelectList->insertItem(row, item);
}

void TfrmCondition::removeDuplicateFolders()
{
    // An entry goes when an earlier one names the same folder, letters a-z
    // and A-Z alike; the first of each kind stays where it is.
    std::unordered_set<std::string> seen;
    for (int row = 0; row < m_SelectList->count();) {
        const std::string folder = m_SelectList->item(row)->data(kFolderRole).toByteArray().toStdString();
        if (seen.insert(gravlin::foldedAscii(folder)).second)
            ++row;
        else
            delete m_SelectList->takeItem(row);
    }
}

void TfrmCondition::Button1Click()
{
    // Until the tree has reported a folder there is nothing to add: an empty
    // entry would turn into the root folder.
    if (m_currentFolder.empty())
        return;
    std::string folder = m_currentFolder;
    if (folder != "/")
        folder += '/';
    addFolderSorted(folder);
    if (m_SelectList->count() >= 2)
        removeDuplicateFolders();
}

void TfrmCondition::Button2Click()
{
    QListWidgetItem *item = m_SelectList->currentItem();
    if (item && item->isSelected())
        delete item;
}

void TfrmCondition::SelectListDblClick()
{
    const QListWidgetItem *item = m_SelectList->currentItem();
    if (!item || !item->isSelected())
        return;
    gravlin::showPlainMessage(this, item->text());
}

void TfrmCondition::SelectListMouseUp(Qt::MouseButton button)
{
    // The right button clears the whole list at once, without asking.
    if (button == Qt::RightButton)
        m_SelectList->clear();
}

void TfrmCondition::BitBtn1Click()
{
    gravlin::HelpWindow::instance().showContext(gravlin::HelpWindow::ConditionTopic);
}
