/*
 * Builds the year and month form once in the constructor; the accessors then read and write the
 * two fields directly, so no second copy can disagree.
 */
#include "selection/TfInpDlg.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "common/title_room.h"
#include "selection/spin_edit_widget.h"
#include "ui_TfInpDlg.h"

TfInpDlg::TfInpDlg(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TfInpDlg>())
{
    // Creates the widgets, so it comes before every use of them below.
    m_ui->setupUi(this);
    gravlin::keepTitleWhole(*this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_ui->SpinEdit2->setLimits(1, 12);

    // Both fields as wide as a year of many digits needs, not as the whole
    // range of the year field would ask for.
    const int fieldWidth = m_ui->SpinEdit1->fontMetrics().horizontalAdvance(QStringLiteral("-0000000")) + 40;
    m_ui->SpinEdit1->setFixedWidth(fieldWidth);
    m_ui->SpinEdit2->setFixedWidth(fieldWidth);

    connect(m_ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    m_ui->SpinEdit1->setFocus();

    // Half the size hint is taken from the screen's centre: centre (959, 539) and a 300 by 200
    // hint give (809, 439).
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

// Defined here because deleting m_ui needs the complete Ui::TfInpDlg, which the header only
// declares.
TfInpDlg::~TfInpDlg() = default;

int TfInpDlg::year() const
{
    return m_ui->SpinEdit1->value();
}

int TfInpDlg::month() const
{
    return m_ui->SpinEdit2->value();
}

void TfInpDlg::setYear(int year)
{
    m_ui->SpinEdit1->setValue(year);
}

void TfInpDlg::setMonth(int month)
{
    m_ui->SpinEdit2->setValue(month);
}
