#include "results/TfrmSortCondition.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QScreen>

#include "ui_TfrmSortCondition.h"

TfrmSortCondition::TfrmSortCondition(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TfrmSortCondition>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The choices by their index: 0 name, 1 size, 2 date, 3 path, 4 content
    // group; 0 ascending, 1 descending.
    m_item = new QButtonGroup(this);
    m_item->addButton(m_ui->rbName, 0);
    m_item->addButton(m_ui->rbSize, 1);
    m_item->addButton(m_ui->rbDate, 2);
    m_item->addButton(m_ui->rbPath, 3);
    m_item->addButton(m_ui->rbContent, 4);
    m_cond = new QButtonGroup(this);
    m_cond->addButton(m_ui->rbAscending, 0);
    m_cond->addButton(m_ui->rbDescending, 1);

    connect(m_ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

TfrmSortCondition::~TfrmSortCondition() = default;

void TfrmSortCondition::offerContentKey(bool offered)
{
    if (!offered && m_ui->rbContent->isChecked())
        m_ui->rbName->setChecked(true);
    m_ui->rbContent->setEnabled(offered);
}

gravlin::SortBy TfrmSortCondition::sortItem() const
{
    return static_cast<gravlin::SortBy>(m_item->checkedId());
}

gravlin::SortOrder TfrmSortCondition::sortCond() const
{
    return static_cast<gravlin::SortOrder>(m_cond->checkedId());
}
