#include "selection/TfrmCondition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>

#include "common/display_format.h"
#include "common/folder_picker.h"
#include "common/help_window.h"
#include "common/message_dialog.h"
#include "common/title_room.h"
#include "selection/TfSetDate.h"
#include "selection/condition_texts.h"
#include "ui_TfrmCondition.h"

using gravlin::displayPath;

TfrmCondition::TfrmCondition(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TfrmCondition>())
{
    m_ui->setupUi(this);
    gravlin::keepTitleWhole(*this);
    // A fixed dialog without buttons in its title bar: it is left by OK,
    // Cancel or the Esc key.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // A typed comparator is checked, never added to the items, and never
    // completed.
    m_ui->condSize->setCompleter(nullptr);
    m_ui->condDate->setCompleter(nullptr);
    // The size and date fields hold fourteen digits in the user's font; the
    // small buttons are as wide as their captions need.
    const int fieldWidth = m_ui->WantSize->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14 + 12;
    m_ui->WantSize->setFixedWidth(fieldWidth);
    m_ui->WantDate->setFixedWidth(fieldWidth);
    m_ui->btnDate->setFixedWidth(m_ui->btnDate->sizeHint().height());
    for (QPushButton *arrow : {m_ui->Button1, m_ui->Button2})
        arrow->setFixedWidth(arrow->sizeHint().height() + 8);

    m_picker = new gravlin::FolderPicker(this, m_ui->FolderTreeViewEx1, m_ui->CurrentSelect, m_ui->SelectList);

    connect(m_ui->chkSameName, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_ui->chkSameSize, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_ui->chkSameDate, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_ui->chkSameContent, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    connect(m_ui->chkSimilar, &QCheckBox::toggled, this, &TfrmCondition::chkSameNameClick);
    m_ui->cbSimilarity->setCurrentIndex(static_cast<int>(gravlin::Similarity::Standard));
    connect(m_ui->chkFile, &QCheckBox::toggled, this, &TfrmCondition::chkFileClick);
    connect(m_ui->WantFile, &QLineEdit::textChanged, this, &TfrmCondition::chkFileClick);
    connect(m_ui->chkSize, &QCheckBox::toggled, this, &TfrmCondition::chkSizeClick);
    connect(m_ui->condSize, &QComboBox::editTextChanged, this, &TfrmCondition::condSizeChange);
    connect(m_ui->WantSize, &QLineEdit::textChanged, this, &TfrmCondition::WantSizeChange);
    connect(m_ui->chkDate, &QCheckBox::toggled, this, &TfrmCondition::chkDateClick);
    connect(m_ui->condDate, &QComboBox::editTextChanged, this, &TfrmCondition::condDateChange);
    connect(m_ui->WantDate, &QLineEdit::textChanged, this, &TfrmCondition::chkDateClick);
    connect(m_ui->btnDate, &QPushButton::clicked, this, &TfrmCondition::btnDateClick);
    connect(m_ui->bitOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->bitCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->BitBtn1, &QPushButton::clicked, this, &TfrmCondition::BitBtn1Click);
    connect(m_ui->rbNone, &QRadioButton::toggled, this, &TfrmCondition::rbNoneClick);
    connect(m_ui->rbSelect, &QRadioButton::toggled, this, &TfrmCondition::rbNoneClick);
    connect(m_ui->rbOtherSelect, &QRadioButton::toggled, this, &TfrmCondition::rbNoneClick);
    connect(m_ui->FolderTreeViewEx1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmCondition::FolderTreeViewEx1Change);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TfrmCondition::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &TfrmCondition::Button2Click);
    connect(m_ui->SelectList, &QListWidget::itemDoubleClicked, this, &TfrmCondition::SelectListDblClick);
    m_ui->SelectList->viewport()->installEventFilter(this);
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

gravlin::Condition TfrmCondition::condition() const
{
    gravlin::Condition c;
    c.sameName = m_ui->chkSameName->isChecked();
    c.andSameSize = m_ui->chkAndSize->isChecked();
    c.andSameDate = m_ui->chkAndDate->isChecked();
    c.sameSize = m_ui->chkSameSize->isChecked();
    c.sameDate = m_ui->chkSameDate->isChecked();
    c.sameContent = m_ui->chkSameContent->isChecked();
    c.andSameContent = m_ui->chkAndContent->isChecked();
    c.similarPictures = m_ui->chkSimilar->isChecked();
    c.similarity = similarity();
    c.wantedName = m_ui->chkFile->isChecked();
    c.namePattern = m_ui->WantFile->text();
    c.notMatching = m_ui->chkNot->isChecked();
    c.wantedSize = m_ui->chkSize->isChecked();
    // The fields' texts are read here, once; the rules get their values.
    c.sizeComparator = gravlin::comparatorFor(m_ui->condSize->currentText());
    if (const std::optional<int32_t> size = gravlin::readSizeText(m_ui->WantSize->text()))
        c.sizeBytes = *size;
    c.wantedDate = m_ui->chkDate->isChecked();
    c.dateComparator = gravlin::comparatorFor(m_ui->condDate->currentText());
    c.day = gravlin::readWantedDay(m_ui->WantDate->text());
    if (m_ui->rbSelect->isChecked())
        c.autoSelect = gravlin::AutoSelectMode::InsideFolders;
    else if (m_ui->rbOtherSelect->isChecked())
        c.autoSelect = gravlin::AutoSelectMode::OutsideFolders;
    else
        c.autoSelect = gravlin::AutoSelectMode::None;
    for (const std::string &folder : selectedFolders())
        c.folders << displayPath(folder);
    return c;
}

std::vector<std::string> TfrmCondition::selectedFolders() const
{
    return m_picker->folders();
}

const std::string &TfrmCondition::currentFolder() const
{
    return m_picker->currentFolder();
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
    if (watched == m_ui->SelectList->viewport() && event->type() == QEvent::MouseButtonRelease)
        SelectListMouseUp(static_cast<QMouseEvent *>(event)->button());
    return QDialog::eventFilter(watched, event);
}

void TfrmCondition::FormShow()
{
    // Each use starts with no condition; the folder choice, the radio
    // buttons and the refinements of the same-name rule are kept. Each
    // control that this changes runs its own handler, so the dependent
    // controls and OK end disabled.
    for (QCheckBox *box : {m_ui->chkSameName, m_ui->chkSameSize, m_ui->chkSameDate, m_ui->chkSameContent, m_ui->chkSimilar,
                           m_ui->chkFile, m_ui->chkDate, m_ui->chkSize, m_ui->chkNot})
        box->setChecked(false);
    for (QLineEdit *field : {m_ui->WantFile, m_ui->WantDate, m_ui->WantSize})
        field->clear();
    m_ui->condDate->setEditText(m_ui->condDate->itemText(0));
    m_ui->condSize->setEditText(m_ui->condSize->itemText(0));
}

void TfrmCondition::FormActivate()
{
    rbNoneClick();
}

void TfrmCondition::CheckFindButton()
{
    // OK only while the condition can keep a file; the refinements, the
    // comparators and the folder choice alone keep none.
    const bool findable = m_ui->chkSameName->isChecked() || m_ui->chkSameSize->isChecked() || m_ui->chkSameDate->isChecked()
                          || m_ui->chkSameContent->isChecked() || m_ui->chkSimilar->isChecked()
                          || (m_ui->chkFile->isChecked() && !m_ui->WantFile->text().isEmpty())
                          || (m_ui->chkDate->isChecked() && !m_ui->WantDate->text().isEmpty())
                          || (m_ui->chkSize->isChecked() && !m_ui->WantSize->text().isEmpty());
    m_ui->bitOK->setEnabled(findable);
}

void TfrmCondition::chkSameNameClick()
{
    const bool on = m_ui->chkSameName->isChecked();
    m_ui->chkAndSize->setEnabled(on);
    m_ui->chkAndDate->setEnabled(on);
    m_ui->chkAndContent->setEnabled(on);
    m_ui->cbSimilarity->setEnabled(m_ui->chkSimilar->isChecked());
    CheckFindButton();
}

gravlin::Similarity TfrmCondition::similarity() const
{
    const int at = m_ui->cbSimilarity->currentIndex();
    return at < 0 ? gravlin::Similarity::Standard : static_cast<gravlin::Similarity>(at);
}

void TfrmCondition::setSimilarity(gravlin::Similarity similarity)
{
    m_ui->cbSimilarity->setCurrentIndex(static_cast<int>(similarity));
}

void TfrmCondition::chkFileClick()
{
    const bool on = m_ui->chkFile->isChecked();
    m_ui->WantFile->setEnabled(on);
    m_ui->chkNot->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::chkSizeClick()
{
    const bool on = m_ui->chkSize->isChecked();
    m_ui->condSize->setEnabled(on);
    m_ui->WantSize->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::chkDateClick()
{
    const bool on = m_ui->chkDate->isChecked();
    m_ui->condDate->setEnabled(on);
    m_ui->btnDate->setEnabled(on);
    m_ui->WantDate->setEnabled(on);
    CheckFindButton();
}

void TfrmCondition::WantSizeChange()
{
    // The field holds integer text or nothing, so the size rule never meets
    // a text it cannot read. Anything else goes at once, without a word.
    if (!m_ui->WantSize->text().isEmpty() && !gravlin::readSizeText(m_ui->WantSize->text()))
        m_ui->WantSize->clear();
    chkSizeClick();
}

void TfrmCondition::condSizeChange()
{
    if (!gravlin::comparatorFor(m_ui->condSize->currentText()))
        m_ui->condSize->setEditText(m_ui->condSize->itemText(0));
}

void TfrmCondition::condDateChange()
{
    if (!gravlin::comparatorFor(m_ui->condDate->currentText()))
        m_ui->condDate->setEditText(m_ui->condDate->itemText(0));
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
    m_ui->WantDate->setText(QLocale().toString(dialog.date(), gravlin::shortDateFormat()));
}

void TfrmCondition::rbNoneClick()
{
    const bool byFolder = !m_ui->rbNone->isChecked();
    m_ui->FolderTreeViewEx1->setEnabled(byFolder);
    m_ui->Button1->setEnabled(byFolder);
    m_ui->Button2->setEnabled(byFolder);
    m_ui->SelectList->setEnabled(byFolder);
}

void TfrmCondition::FolderTreeViewEx1Change()
{
    m_picker->followTree();
    m_ui->CurrentSelect->setToolTip(m_ui->CurrentSelect->text());
}

void TfrmCondition::selectFolderInTree(const QString &path)
{
    m_picker->selectFolderInTree(path);
}

void TfrmCondition::Button1Click()
{
    // Until the tree has reported a folder there is nothing to add: an empty
    // entry would turn into the root folder.
    if (currentFolder().empty())
        return;
    std::string folder = currentFolder();
    if (folder != "/")
        folder += '/';
    m_picker->addSorted(folder);
    // The same folder in other letter case is one entry.
    if (m_ui->SelectList->count() >= 2)
        m_picker->removeDuplicates();
}

void TfrmCondition::Button2Click()
{
    m_picker->removeSelected();
}

void TfrmCondition::SelectListDblClick()
{
    m_picker->showSelected();
}

void TfrmCondition::SelectListMouseUp(Qt::MouseButton button)
{
    // The right button clears the whole list at once, without asking.
    if (button == Qt::RightButton)
        m_ui->SelectList->clear();
}

void TfrmCondition::BitBtn1Click()
{
    gravlin::HelpWindow::instance().showContext(gravlin::HelpWindow::ConditionTopic);
}
