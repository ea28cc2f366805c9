#include "results/TfrmSortCondition.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A radio group of two columns, items filled row by row, the first chosen.
QGroupBox *radioGroup(const QString &name, const QString &caption, const QStringList &items, QButtonGroup *group)
{
    auto *box = new QGroupBox(caption);
    box->setObjectName(name);
    auto *grid = new QGridLayout(box);
    const int rows = (static_cast<int>(items.size()) + 1) / 2;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i]);
        group->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows);
    }
    group->button(0)->setChecked(true);
    return box;
}

} // namespace

TfrmSortCondition::TfrmSortCondition(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSortCondition"));
    setWindowTitle(QStringLiteral("ソート条件の入力"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto *heading = new QLabel(QStringLiteral("ソートの条件を選択して下さい"));
    QFont font = heading->font();
    font.setBold(true);
    font.setUnderline(true);
    heading->setFont(font);

    m_item = new QButtonGroup(this);
    m_cond = new QButtonGroup(this);
    QGroupBox *item = radioGroup(QStringLiteral("SortItem"), QStringLiteral("項目"),
                                 {QStringLiteral("ファイル名"), QStringLiteral("サイズ"), QStringLiteral("日付"),
                                  QStringLiteral("パス")},
                                 m_item);
    QGroupBox *cond = radioGroup(QStringLiteral("SortCond"), QStringLiteral("順番"),
                                 {QStringLiteral("昇順"), QStringLiteral("降順")}, m_cond);

    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"));
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(item);
    layout->addWidget(cond);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

gravlin::SortBy TfrmSortCondition::sortItem() const
{
    return static_cast<gravlin::SortBy>(m_item->checkedId());
}

gravlin::SortOrder TfrmSortCondition::sortCond() const
{
    return static_cast<gravlin::SortOrder>(m_cond->checkedId());
}
