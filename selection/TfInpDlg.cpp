#include "selection/TfInpDlg.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "selection/spin_edit_widget.h"

TfInpDlg::TfInpDlg(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fInpDlg"));
    setWindowTitle(QStringLiteral("日付の入力"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    m_GroupBox1 = new QGroupBox(QStringLiteral("年"));
    m_GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_SpinEdit1 = new gravlin::SpinEdit;
    m_SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    m_SpinEdit1->setAccessibleName(QStringLiteral("SpinEdit1"));
    (new QVBoxLayout(m_GroupBox1))->addWidget(m_SpinEdit1);

    m_GroupBox2 = new QGroupBox(QStringLiteral("月"));
    m_GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    m_SpinEdit2 = new gravlin::SpinEdit;
    m_SpinEdit2->setObjectName(QStringLiteral("SpinEdit2"));
    m_SpinEdit2->setAccessibleName(QStringLiteral("SpinEdit2"));
    m_SpinEdit2->setLimits(1, 12);
    (new QVBoxLayout(m_GroupBox2))->addWidget(m_SpinEdit2);

    // Both fields as wide as a year of many digits needs, not as the whole
    // range of the year field would ask for.
    const int fieldWidth = m_SpinEdit1->fontMetrics().horizontalAdvance(QStringLiteral("-0000000")) + 40;
    m_SpinEdit1->setFixedWidth(fieldWidth);
    m_SpinEdit2->setFixedWidth(fieldWidth);

    m_BitBtn1 = new QPushButton(QStringLiteral("OK"));
    m_BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    m_BitBtn1->setDefault(true);
    m_BitBtn2 = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"));
    m_BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(m_BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto *fields = new QHBoxLayout;
    fields->addWidget(m_GroupBox1);
    fields->addWidget(m_GroupBox2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_BitBtn1);
    buttons->addWidget(m_BitBtn2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_SpinEdit1->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

int TfInpDlg::year() const
{
    return m_SpinEdit1->value();
}

int TfInpDlg::month() const
{
    return m_SpinEdit2->value();
}

void TfInpDlg::setYear(int year)
{
    m_SpinEdit1->setValue(year);
}

void TfInpDlg::setMonth(int month)
{
    m_SpinEdit2->setValue(month);
}
