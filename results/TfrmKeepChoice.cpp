/*
 * Lets the user order and check the criteria, list reference folders and see what the choice would
 * mark. The two list widgets are the only store of the choice: it is read back from their rows
 * whenever it is needed, for the caller as well as for the live line. Each edit made through the
 * dialog ends in a new preview, which is worked out on a copy of the file list away from the
 * widgets.
 */
#include "results/TfrmKeepChoice.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/file_dialog.h"
#include "common/latest_aside.h"
#include "common/title_room.h"
#include "results/messages.h"
#include "selection/content_rules.h"
#include "selection/freed_space.h"

namespace {

namespace messages = gravlin::results_messages;

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// Without autoDefault off, Enter pressed on one of these buttons would click it; this way it goes
// to the dialog's default button.
QPushButton *button(const char *text, const char *object)
{
    auto *b = new QPushButton(utf8(text));
    b->setObjectName(QString::fromLatin1(object));
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Defined here because the header only declares LatestAside, and unique_ptr needs the whole type
// to delete it.
TfrmKeepChoice::~TfrmKeepChoice() = default;

// The list is kept by reference and read again at every preview, so it must outlive the dialog.
// Signals are connected only after the widgets are filled, and the first preview comes last, once
// the label and its worker exist.
TfrmKeepChoice::TfrmKeepChoice(const TFile &list, const gravlin::KeepChoice &initial, QWidget *parent)
    : QDialog(parent)
    , m_list(list)
{
    setObjectName(QStringLiteral("frmKeepChoice"));
    setWindowTitle(utf8(messages::kKeepChoiceTitle));

    auto *explained = new QLabel(utf8(messages::kKeepChoiceExplained));
    explained->setWordWrap(true);

    // The chosen criteria first, in their order; the rest as offered.
    m_criteria = new QListWidget;
    m_criteria->setObjectName(QStringLiteral("Criteria"));
    m_criteria->setAccessibleName(utf8(messages::kKeepChoiceTitle));
    std::vector<gravlin::KeepCriterion> order = initial.criteria;
    std::vector<gravlin::KeepCriterion> offered(std::begin(gravlin::kAllKeepCriteria), std::end(gravlin::kAllKeepCriteria));
    if (list.SimilarGroups)
        offered.insert(offered.end(), std::begin(gravlin::kPictureKeepCriteria), std::end(gravlin::kPictureKeepCriteria));
    // With B chosen and A, B, C offered, the rows become B, A, C. A criterion in the initial
    // choice stays in the list even when this list would not offer it.
    for (const gravlin::KeepCriterion criterion : offered) {
        if (std::find(order.begin(), order.end(), criterion) == order.end())
            order.push_back(criterion);
    }
    for (const gravlin::KeepCriterion criterion : order) {
        auto *item = new QListWidgetItem(messages::keepCriterionText(criterion), m_criteria);
        // The criterion travels with its item, so a row can move without any table beside it;
        // choice() reads it back from here.
        item->setData(Qt::UserRole, static_cast<int>(criterion));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool chosen = std::find(initial.criteria.begin(), initial.criteria.end(), criterion) != initial.criteria.end();
        item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
    // Gives the move buttons a row to act on from the start; moveCurrent does nothing without one.
    m_criteria->setCurrentRow(0);
    // Wide enough for its longest criterion, check box included: a cut
    // criterion would hide what it chooses.
    m_criteria->setMinimumWidth(m_criteria->sizeHintForColumn(0) + 2 * m_criteria->frameWidth()
                                + m_criteria->verticalScrollBar()->sizeHint().width());
    QPushButton *up = button(messages::kMoveUp, "MoveUp");
    QPushButton *down = button(messages::kMoveDown, "MoveDown");
    auto *upDown = new QVBoxLayout;
    upDown->addWidget(up);
    upDown->addWidget(down);
    upDown->addStretch();
    auto *criteriaRow = new QHBoxLayout;
    criteriaRow->addWidget(m_criteria, 1);
    criteriaRow->addLayout(upDown);

    m_folders = new QListWidget;
    m_folders->setObjectName(QStringLiteral("ReferenceFolders"));
    m_folders->setAccessibleName(utf8(messages::kReferenceFolders));
    for (const std::string &folder : initial.referenceFolders)
        m_folders->addItem(QFile::decodeName(QByteArray::fromStdString(folder)));
    QPushButton *add = button(messages::kAddFolder, "AddFolder");
    QPushButton *remove = button(messages::kRemoveFolder, "RemoveFolder");
    auto *addRemove = new QVBoxLayout;
    addRemove->addWidget(add);
    addRemove->addWidget(remove);
    addRemove->addStretch();
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folders, 1);
    folderRow->addLayout(addRemove);

    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("Preview"));
    m_previewAside = std::make_unique<gravlin::LatestAside>(this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("Buttons"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explained);
    layout->addLayout(criteriaRow, 2);
    layout->addWidget(new QLabel(utf8(messages::kReferenceFolders)));
    layout->addLayout(folderRow, 1);
    layout->addWidget(m_preview);
    layout->addWidget(buttons);
    gravlin::keepTitleWhole(*this);
    // A fixed size, as every dialog of the program: a resizable one got
    // the window manager's resize grip drawn along its bottom edge. Every
    // criterion shows, without a scroll bar; the folders get four rows.
    const int row = m_criteria->sizeHintForRow(0);
    m_criteria->setFixedHeight(row * m_criteria->count() + 2 * m_criteria->frameWidth());
    // Uses the row height of the criteria, since a folder list that is still empty has no row to
    // measure.
    m_folders->setFixedHeight(row * 4 + 2 * m_folders->frameWidth());
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(up, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(add, &QPushButton::clicked, this, &TfrmKeepChoice::chooseFolder);
    connect(remove, &QPushButton::clicked, this, [this] {
        // Deleting an item also takes it out of its list widget; with no current item this deletes
        // a null pointer, which does nothing.
        delete m_folders->currentItem();
        updatePreview();
    });
    // Connected after the filling above, because setting data or a check state on an item already
    // in the list emits this signal too, and the preview could not run yet.
    connect(m_criteria, &QListWidget::itemChanged, this, [this] { updatePreview(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    updatePreview();
}

// Row order is the order of the criteria, and unchecked rows are skipped. Moving an unchecked row
// therefore changes nothing in the result.
gravlin::KeepChoice TfrmKeepChoice::choice() const
{
    gravlin::KeepChoice choice;
    for (int row = 0; row < m_criteria->count(); ++row) {
        const QListWidgetItem *item = m_criteria->item(row);
        if (item->checkState() == Qt::Checked)
            choice.criteria.push_back(static_cast<gravlin::KeepCriterion>(item->data(Qt::UserRole).toInt()));
    }
    // encodeName undoes the decodeName used when the folders were shown, as the choice holds
    // file-system bytes.
    for (int row = 0; row < m_folders->count(); ++row)
        choice.referenceFolders.push_back(QFile::encodeName(m_folders->item(row)->text()).toStdString());
    return choice;
}

void TfrmKeepChoice::addReferenceFolder(const QString &folder)
{
    // The comparison is of the text alone: "/data" and "/data/" count as two folders.
    if (folder.isEmpty() || !m_folders->findItems(folder, Qt::MatchExactly).isEmpty())
        return;
    m_folders->addItem(folder);
    updatePreview();
}

QString TfrmKeepChoice::previewText() const
{
    return m_preview->text();
}

void TfrmKeepChoice::moveCurrent(int by)
{
    const int row = m_criteria->currentRow();
    const int to = row + by;
    // The row is tested as well as the target: with no current row, moving down gives -1 + 1 = 0,
    // which would pass as a valid target.
    if (row < 0 || to < 0 || to >= m_criteria->count())
        return;
    // takeItem hands the item over to us and insertItem gives it back to the widget, with its
    // check state and criterion intact.
    QListWidgetItem *item = m_criteria->takeItem(row);
    m_criteria->insertItem(to, item);
    // The moved criterion stays current, so repeated clicks carry the same one further. Taking and
    // inserting do not emit itemChanged, hence the explicit preview after it.
    m_criteria->setCurrentRow(to);
    updatePreview();
}

void TfrmKeepChoice::chooseFolder()
{
    QFileDialog *dialog = gravlin::newFolderDialog(this);
    dialog->setWindowTitle(utf8(messages::kChooseReferenceFolder));
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        addReferenceFolder(dialog->selectedFiles().first());
    // Reached after either answer, so a cancelled dialog is released as well.
    dialog->deleteLater();
}

void TfrmKeepChoice::updatePreview()
{
    // The choice applied to a copy of the list: the list itself changes only
    // when the window that asked takes the choice. The copy is made here,
    // the rest (the choice over every group, an lstat per mark) is worked
    // out aside; only the newest choice's line is shown.
    m_preview->setText(messages::keepPreviewPending());
    // Both captures are evaluated here, before the work starts, so the work reads neither the
    // widgets nor m_list. The copy sits behind a shared_ptr because the lambda's own members are
    // const while it runs, and the marks have to be written.
    m_previewAside->ask([this, trial = std::make_shared<TFile>(m_list),
                         choice = choice()](const gravlin::Tick &stillWanted) -> std::function<void()> {
        const int marked = gravlin::keepOneOfEachContent(*trial, choice);
        // Asked between the two passes, so an outdated choice does not start the file lookups;
        // during them countFreedSpace asks for itself and answers with nothing when it was
        // stopped.
        if (!stillWanted())
            return {};
        const std::optional<gravlin::FreedSpace> freed =
            gravlin::countFreedSpace(gravlin::markedFiles(*trial), stillWanted);
        if (!freed)
            return {};
        // The label is touched only in this function handed back, not in the work itself. It
        // carries just the two numbers, so it does not keep the copied list alive.
        return [this, marked, bytes = static_cast<double>(freed->bytes)] {
            m_preview->setText(messages::keepPreview(marked, bytes));
        };
    });
}
