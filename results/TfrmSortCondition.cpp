/*
 * Two exclusive button groups hold the answer, one for the sort key and one for the direction. The
 * constructor gives each button the enum value as its group id, so the getters need no mapping of
 * their own and just cast the checked id back. offerContentKey() can withdraw one key and moves
 * the choice off it first.
 */
#include "results/TfrmSortCondition.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QScreen>

#include "common/title_room.h"
#include "ui_TfrmSortCondition.h"

TfrmSortCondition::TfrmSortCondition(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TfrmSortCondition>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    gravlin::keepTitleWhole(*this);

    // Each choice's id in its group is the value it stands for.
    const auto idOf = [](auto value) { return static_cast<int>(value); };
    m_item = new QButtonGroup(this);
    m_item->addButton(m_ui->rbName, idOf(gravlin::SortBy::Name));
    m_item->addButton(m_ui->rbSize, idOf(gravlin::SortBy::Size));
    m_item->addButton(m_ui->rbDate, idOf(gravlin::SortBy::Date));
    m_item->addButton(m_ui->rbPath, idOf(gravlin::SortBy::Path));
    m_item->addButton(m_ui->rbContent, idOf(gravlin::SortBy::Content));
    m_cond = new QButtonGroup(this);
    m_cond->addButton(m_ui->rbAscending, idOf(gravlin::SortOrder::Ascending));
    m_cond->addButton(m_ui->rbDescending, idOf(gravlin::SortOrder::Descending));

    connect(m_ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The window has no final size yet, so its size hint is halved: a centre of (960, 520) and a
    // hint of 300 x 200 put the corner at (810, 420).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

TfrmSortCondition::~TfrmSortCondition() = default;

void TfrmSortCondition::offerContentKey(bool offered)
{
    // A disabled button stays checked, and sortItem() would still return the content key; checking
    // the name button first unchecks it through the group.
    if (!offered && m_ui->rbContent->isChecked())
        m_ui->rbName->setChecked(true);
    m_ui->rbContent->setEnabled(offered);
}

gravlin::SortBy TfrmSortCondition::sortItem() const
{
    // checkedId() is -1 while no button is checked, which is no SortBy value.
    return static_cast<gravlin::SortBy>(m_item->checkedId());
}

gravlin::SortOrder TfrmSortCondition::sortCond() const
{
    return static_cast<gravlin::SortOrder>(m_cond->checkedId());
}
